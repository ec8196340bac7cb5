/*
 * Shows a scenario's badge and titles at the left and rows of pills at the right: place and
 * network, engines, and the package's principles. The network pill follows the model, and the
 * engine pills follow the run's calls through showEngines(). New pills and resizes both end in
 * shareWidth(), which divides the width by fixing that of the subtitle. It measures the badge, the
 * titles and the pill rows, so these must exist before it runs.
 */
#include "Dravik/UI/Demo/DemoHeader.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The flow's symbol, white, on a rounded square of the tint's gradient.
class FlowBadge : public QWidget {
  public:
    static constexpr int side = 58;

    FlowBadge(std::string symbol, QColor tint, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), tint_(tint) {
        setFixedSize(side, side);
        SymbolIcon::markSymbol(this, symbol_);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs diagonally, from a lighter tint at the top left to the tint itself at the bottom
        // right.
        QLinearGradient gradient(0, 0, side, side);
        gradient.setColorAt(0, tint_.lighter(125));
        gradient.setColorAt(1, tint_);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 15, 15);
        painter.fillPath(path, gradient);
        constexpr int symbolSize = 28;
        // Centres the symbol: (58 - 28) / 2 leaves 15 on each side. The pixmap is requested for
        // the screen's pixel ratio, so it stays sharp on dense displays.
        painter.drawPixmap(QRect((side - symbolSize) / 2, (side - symbolSize) / 2, symbolSize, symbolSize),
                           SymbolIcon::pixmap(symbol_, symbolSize, Qt::white, devicePixelRatioF()));
    }

  private:
    std::string symbol_;
    QColor tint_;
};

// The leading stretch pushes the pills to the right edge. It is an item of the layout without a
// widget, so code that walks a row must expect a null widget.
QHBoxLayout* pillRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    return row;
}

// Title "A" with detail "B" gives "A · B"; an empty detail leaves "A" without the separator.
QString engineText(const quarn::EngineLabel& label) {
    QString text = qtext(label.title);
    if (!label.detail.empty()) text += QStringLiteral(" · ") + qtext(label.detail);
    return text;
}

} // namespace

DemoHeader::DemoHeader(const AppModel& model, const vel::Scenario& scenario,
                       const std::optional<vel::VelPackage>& package, std::shared_ptr<vel::RunState> state,
                       QColor tint, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), tint_(tint) {
    setObjectName("demoHeader");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);
    badge_ = new FlowBadge(std::string(flowSymbolName(scenario.flow)), tint_, this);
    row->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    // The package's name is optional, so shareWidth() tests for the label before measuring it.
    if (package) {
        package_ = textLabel(qtext(package->title), TextStyle::callout, Theme::readable(tint_),
                             QFont::DemiBold, this);
        titles->addWidget(package_);
    }
    title_ = textLabel(qtext(scenario.title), Theme::font(TextStyle::largeTitle, QFont::Bold), Theme::label(),
                       this);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(30);
    title_->setFont(titleFont);
    titles->addWidget(title_);
    subtitle_ =
        textLabel(qtext(scenario.subtitle), TextStyle::title3, Theme::secondaryLabel(), QFont::Normal, this);
    // Wrapping lets the subtitle grow in height when shareWidth() gives it less than its one-line
    // width.
    subtitle_->setWordWrap(true);
    titles->addWidget(subtitle_);
    row->addLayout(titles);
    row->addStretch(1);

    auto* pills = new QVBoxLayout;
    pills_ = pills;
    pills->setSpacing(6);
    auto* where = pillRow();
    where->addWidget(new Pill(onDevice, "lock.shield.fill", Theme::color(SystemColor::green), true, this));
    // Created empty; its text, symbol and colour come from the online state followed below.
    network_ = new Pill({}, std::nullopt, tint_, false, this);
    where->addWidget(network_);
    pills->addLayout(where);
    engines_ = pillRow();
    pills->addLayout(engines_);
    if (package && package->principles && !package->principles->empty()) {
        auto* principles = pillRow();
        for (const auto& principle : *package->principles) {
            auto* pill = new Pill(qtext(principle), "checkmark.seal", Theme::secondaryLabel(), false, this);
            principles->addWidget(pill);
            principles_.push_back(pill);
        }
        pills->addLayout(principles);
    }
    row->addLayout(pills);

    // Offline gets the same green, filled look as the on-device pill, while online stays neutral.
    follow<bool>(this, model.online(), [this](const bool& online) {
        if (online)
            network_->setLook(onlineText, "wifi", Theme::secondaryLabel(), false);
        else
            network_->setLook(offlineText, "wifi.slash", Theme::color(SystemColor::green), true);
    });
    // Draws the engines already known, then again whenever the calls change.
    showEngines();
    keepWhileAlive(this, state_->calls().subscribe([this](const auto&) { showEngines(); }));
}

// Collects the pills from the layout itself, which is the only list of them. The stretch at the
// front has no widget, so the cast gives null and it is skipped.
std::vector<Pill*> DemoHeader::enginePills() const {
    std::vector<Pill*> pills;
    for (int i = 0; i < engines_->count(); ++i) {
        if (auto* pill = dynamic_cast<Pill*>(engines_->itemAt(i)->widget())) pills.push_back(pill);
    }
    return pills;
}

void DemoHeader::showEngines() {
    auto labels = state_->engineLabels();
    auto pills = enginePills();
    // The log only grows: new engines add pills at the end; a shorter list (never expected) starts over.
    if (pills.size() > labels.size()) {
        // Deleting a widget also takes it out of its layout, so the row is left with its stretch
        // alone.
        for (auto* pill : pills)
            delete pill;
        pills.clear();
    }
    // Starts after the pills already there: with two pills and three labels, only labels[2] gets a
    // new one. Existing pills are not rewritten.
    for (size_t i = pills.size(); i < labels.size(); ++i)
        engines_->addWidget(
            new Pill(engineText(labels[i]), std::string(engineSymbolName(labels[i])), tint_, false, this));
    shareWidth();
}

void DemoHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    shareWidth();
}

// The pills keep their whole text (an engine's name and its credit) before the subtitle keeps one line:
// where both do not fit, the subtitle wraps, never narrower than the title above it; only then do pills
// shorten.
void DemoHeader::shareWidth() {
    // Measured from the pills themselves: the rows' own hints lag behind pills just added.
    int pills = 0;
    // Finds the widest row, as the rows stand one above the other and the column needs the width
    // of the widest.
    for (int index = 0; index < pills_->count(); ++index) {
        auto* row = pills_->itemAt(index)->layout();
        if (!row) continue;
        int width = 0;
        int shown = 0;
        for (int item = 0; item < row->count(); ++item) {
            QWidget* widget = row->itemAt(item)->widget();
            // A pill just added shows on the next turn; only one hidden on purpose is left out.
            if (!widget || (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                continue;
            width += widget->sizeHint().width();
            ++shown;
        }
        // Gaps lie only between shown pills: three pills of 100 with a spacing of 6 need 312.
        if (shown > 1) width += (shown - 1) * row->spacing();
        pills = std::max(pills, width);
    }
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // What is left for the titles. A header 1000 wide with margins of 24, the badge of 58, two
    // gaps of 16 and pills of 400 leaves 462.
    const int room = width() - margins.left() - margins.right() - badge_->width() - 2 * spacing - pills;
    // The subtitle's width on one line, with one pixel of slack against rounding.
    const int natural = QFontMetrics(subtitle_->font()).horizontalAdvance(subtitle_->text()) + 1;
    int narrowest = title_->sizeHint().width();
    if (package_) narrowest = std::max(narrowest, package_->sizeHint().width());
    // With a natural width of 600 and a narrowest of 300, a room of 700 gives 600, 462 gives 462,
    // and 200 gives 300, which is where the pills start to shorten. The min keeps a subtitle
    // shorter than the title at its own natural width.
    const int wanted = room >= natural ? natural : std::max(std::min(natural, narrowest), room);
    // Fixing the width invalidates the layout, so it is skipped when nothing changes; otherwise
    // each resize would ask for another layout pass.
    if (subtitle_->minimumWidth() != wanted || subtitle_->maximumWidth() != wanted)
        subtitle_->setFixedWidth(wanted);
}

} // namespace dravik
