/*
 * Builds one scenario's card and keeps its readiness-dependent parts current. The constructor lays
 * out the fixed parts once, then calls setReadiness, which may be called again at any time to
 * refresh the chip and restyle, disable or hide the last button. Clicks leave through the stored
 * callbacks, and an empty callback is ignored. The last button's click handler looks up the stored
 * readiness when it runs, so one connection serves both the demo and the preparation action.
 */
#include "Dravik/UI/Pages/ScenarioCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Prepare/ReadinessChip.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The flow's symbol in the tint on a faint square of it.
class FlowTile : public QWidget {
  public:
    FlowTile(std::string symbol, QColor tint, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), tint_(std::move(tint)) {
        setFixedSize(34, 34);
        // Reads the member, because the parameter was already moved from in the initializer list.
        SymbolIcon::markSymbol(this, symbol_);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        QColor ground = tint_;
        ground.setAlphaF(0.12f);
        painter.fillPath(path, ground);
        // The symbol is centred by halving what is left of the tile: a size of 20 in the 34 pixel
        // tile gives an offset of 7 on both axes.
        int size = Theme::pixelSize(TextStyle::title3) + 3;
        painter.drawPixmap(QPoint((width() - size) / 2, (height() - size) / 2),
                           SymbolIcon::pixmap(symbol_, size, tint_, devicePixelRatioF()));
    }

  private:
    std::string symbol_;
    QColor tint_;
};

// A feature chip: the text in the caption font on a faint capsule.
class FeatureChip : public QLabel {
  public:
    FeatureChip(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName("scenario.chip");
        // Catalog text is shown literally; a "<" in it must not switch the label to rich text.
        setTextFormat(Qt::PlainText);
        setFont(Theme::font(TextStyle::caption));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
        setPalette(palette);
        // The margins count towards the label's size hint, so the capsule gets room around the
        // text without a layout.
        setContentsMargins(7, 3, 7, 3);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel opens its own on the same widget;
            // two active painters on one widget are not allowed.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            // The half-pixel inset keeps the antialiased edge inside the widget. A chip of 60 by
            // 20 gets a capsule of 59 by 19 with radius 9.5, so its ends are half circles.
            QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            QColor ground = Theme::quaternaryLabel();
            // Scales the colour's own alpha instead of replacing it: 0.2 becomes 0.1.
            ground.setAlphaF(ground.alphaF() * 0.5f);
            painter.fillPath(path, ground);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

ScenarioCard::ScenarioCard(vel::Scenario scenario, std::optional<long long> index, QColor tint,
                           const vel::ScenarioReadiness& readiness, Actions actions, QWidget* parent)
    : QWidget(parent), scenario_(std::move(scenario)), tint_(std::move(tint)), actions_(std::move(actions)) {
    setObjectName("scenario.card");
    setProperty("scenarioID", qtext(scenario_.id));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on the width because texts and chips wrap; layouts around the card then
    // ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->addWidget(new FlowTile(std::string(flowSymbolName(scenario_.flow)), tint_, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // Without an index no label is made and number_ stays null, which number() passes on.
    if (index) {
        QFont numberFont = Theme::font(TextStyle::caption, QFont::Bold);
        number_ = textLabel(qtext(cardNumberText(*index)), numberFont, tint_, this);
        number_->setObjectName("scenario.number");
        titleRow->addWidget(number_, 0, Qt::AlignVCenter);
    }
    auto* title = textLabel(qtext(scenario_.title), TextStyle::headline, Theme::label(), QFont::Normal, this);
    title->setObjectName("scenario.title");
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto* subtitle = new ClampedText(qtext(scenario_.subtitle), Theme::font(TextStyle::callout),
                                     Theme::secondaryLabel(), 2, this);
    subtitle->setObjectName("scenario.subtitle");
    texts->addWidget(subtitle);
    head->addLayout(texts, 1);
    column->addLayout(head);

    // The chips are children of this row, and chips() collects the labels below it, so a label
    // added here for another purpose would be counted as a chip.
    chipRow_ = new QWidget(this);
    auto* flow = new FlowLayout(6, chipRow_);
    for (const auto& show : featureChips(scenario_.shows))
        flow->addWidget(new FeatureChip(qtext(show), chipRow_));
    column->addWidget(chipRow_);

    auto* actionRow = new QHBoxLayout;
    chip_ = new ReadinessChip(readiness, this);
    chip_->setObjectName("scenario.readiness");
    actionRow->addWidget(chip_, 0, Qt::AlignVCenter);
    actionRow->addStretch(1);
    open_ = new PageButton("자세히", PageButton::Style::borderless, tint_, false, this);
    open_->setObjectName("scenario.open");
    QObject::connect(open_, &QPushButton::clicked, this, [this] {
        if (actions_.onOpen) actions_.onOpen();
    });
    actionRow->addWidget(open_, 0, Qt::AlignVCenter);
    // Created without text or symbol; setReadiness at the end of the constructor fills it in or
    // hides it.
    last_ = new PageButton({}, PageButton::Style::bordered, tint_, false, this);
    last_->setObjectName("scenario.action");
    QObject::connect(last_, &QPushButton::clicked, this, [this] {
        auto button = cardLastButton(readiness_);
        if (!button) return;
        // A reference to the chosen member, so the callback isn't copied. An action other than
        // demo counts as preparation.
        auto& action = button->action == CardButton::Action::demo ? actions_.onDemo : actions_.onPrepare;
        if (action) action();
    });
    actionRow->addWidget(last_, 0, Qt::AlignVCenter);
    column->addLayout(actionRow);
    // Must come last: it dereferences chip_ and last_, and it is what first fills readiness_,
    // which the click handler reads.
    setReadiness(readiness);
}

// Without a button for this readiness the last button is hidden and keeps its old text and look;
// the next readiness that has one sets all of them again.
void ScenarioCard::setReadiness(const vel::ScenarioReadiness& readiness) {
    readiness_ = readiness;
    chip_->setReadiness(readiness);
    auto button = cardLastButton(readiness);
    last_->setVisible(button.has_value());
    if (!button) return;
    last_->setText(qtext(button->title));
    last_->setEnabled(button->enabled);
    last_->setLook(button->prominent ? PageButton::Style::prominent : PageButton::Style::bordered,
                   button->symbol);
}

QPushButton* ScenarioCard::lastButton() const {
    // isHidden tells the button's own state, while isVisible would also be false whenever the card
    // itself isn't on screen yet.
    return last_->isHidden() ? nullptr : last_;
}

std::vector<QLabel*> ScenarioCard::chips() const {
    std::vector<QLabel*> found;
    for (QLabel* label : chipRow_->findChildren<QLabel*>())
        found.push_back(label);
    return found;
}

int ScenarioCard::heightForWidth(int width) const {
    // The layout takes its margins off first: at a width of 300 the contents are measured at 272.
    return layout()->heightForWidth(width);
}

void ScenarioCard::paintEvent(QPaintEvent*) {
    paintCardFrame(this, Card::cornerRadius);
}

void ScenarioCard::mouseDoubleClickEvent(QMouseEvent* event) {
    // Other mouse buttons, and a card without an onOpen callback, get the default handling.
    if (event->button() == Qt::LeftButton && actions_.onOpen) {
        actions_.onOpen();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace dravik
