/*
 * Builds and paints the pieces of the translation screen: the route badge, the menu card with its
 * dishes, the card of a saved document and the dashed hint for the saving step. TranslateLook
 * supplies wording, icons and the grouping of lines into dishes, and Theme supplies fonts and
 * colours, so the constructors mainly arrange them. Each card creates its labels once, keeps
 * pointers to those it reads or changes later, and leaves their deletion to Qt's parent ownership.
 * Every card paints its own rounded shape, over which Qt then draws the child widgets.
 */
#include "Dravik/UI/Screens/TranslationPieces.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Dravik/Model/Screens/TranslateLook.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Shell/Workspace.h"

namespace dravik {

namespace {

QLabel* wrappingLabel(const QString& text, TextStyle style, const QColor& color,
                      QFont::Weight weight = QFont::Normal) {
    auto* label = textLabel(text, style, color, weight);
    label->setWordWrap(true);
    return label;
}

// Returned as a path so that one shape can be filled, stroked or both. The same radius serves both
// axes, which keeps the corners circular.
QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// Made without a parent, the badge belongs to the caller until a layout adopts it, as the card's
// heading does.
Pill* routeBadge(quarn::TranslationRoute route, QWidget* parent) {
    const auto badge = TranslateLook::routeBadge(route);
    return new Pill(qtext(badge.text), std::nullopt, Theme::color(badge.color), false, parent);
}

MenuCard::MenuCard(const QString& title, std::optional<quarn::TranslationRoute> route,
                   const std::vector<std::string>& lines, const std::vector<std::optional<int64_t>>& prices,
                   QColor /*tint*/, QWidget* parent)
    : QWidget(parent) {
    // Its own bounds, whatever its texts ask: a word longer than the card never widens the board.
    setMinimumWidth(narrowestWidth);
    // With the minimum above, the width stays between 180 and 300.
    setMaximumWidth(cardWidth);
    // Vertically the preferred height is also the upper limit, so spare height in the row does not
    // stretch the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->addWidget(textLabel(title, TextStyle::title3, Theme::label(), QFont::Bold));
    heading->addStretch(1);
    // Without a route badge_ stays null, so callers of badge() have to test it.
    if (route) {
        badge_ = routeBadge(*route);
        heading->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    // The title and badge get the card as their parent here, when their layout joins the card's
    // own.
    column->addLayout(heading);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    // A plain line frame is drawn in the palette's WindowText, so that role has to carry the
    // separator colour.
    QPalette palette = divider->palette();
    palette.setColor(QPalette::WindowText, Theme::separator());
    divider->setPalette(palette);
    column->addWidget(divider);
    for (const auto& dish : TranslateLook::dishes(lines, prices)) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(2);
        auto* top = new QHBoxLayout;
        auto* name = wrappingLabel(qtext(dish.name), TextStyle::headline, Theme::label(), QFont::DemiBold);
        // The stretch gives the name all the width the price leaves, which pushes the price to the
        // trailing edge and lets a long name wrap.
        top->addWidget(name, 1);
        QFont priceFont = Theme::font(TextStyle::callout);
        priceFont.setFamily(Theme::monospaceFontFamily);
        // A dish without a price still gets a label, empty and hidden, so that prices_ has an
        // entry for it.
        auto* price = textLabel(qtext(dish.price.value_or("")), priceFont, Theme::label());
        price->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        price->setVisible(dish.price.has_value());
        top->addWidget(price, 0, Qt::AlignVCenter);
        rows->addLayout(top);
        auto* text = wrappingLabel(qtext(dish.text), TextStyle::caption, Theme::secondaryLabel());
        rows->addWidget(text);
        column->addLayout(rows);
        // One entry goes into each vector per dish, so an index means the same dish in all three;
        // dishTexts relies on it.
        names_.push_back(name);
        prices_.push_back(price);
        texts_.push_back(text);
    }
    // Made hidden for every card, so setNote works at any time. It stands after the dishes, or
    // right under the divider when there are none.
    note_ = wrappingLabel({}, TextStyle::callout, Theme::secondaryLabel());
    note_->setObjectName("menuCardNote");
    note_->setVisible(false);
    column->addWidget(note_);
    column->addStretch(1);
}

// An empty text hides the line again, so it takes no room in the column.
void MenuCard::setNote(const QString& text) {
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

QStringList MenuCard::dishTexts() const {
    QStringList texts;
    // Three strings per dish, so dish i starts at 3 * i: two dishes give six strings, the second
    // from index 3. isVisibleTo asks whether the price would show if the card did, so the answer
    // is right even before the card is on screen.
    for (size_t index = 0; index < names_.size(); ++index) {
        texts << names_[index]->text()
              << (prices_[index]->isVisibleTo(this) ? prices_[index]->text() : QString())
              << texts_[index]->text();
    }
    return texts;
}

void MenuCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), cornerRadius), Theme::secondaryBackground());
}

// The click handlers hold a copy of the path but only the address of the workspace, which
// therefore has to outlive this card.
SavedTranslation::SavedTranslation(std::filesystem::path file, const std::string& detail, QColor tint,
                                   Workspace& workspace, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(16);
    auto* icon = new QLabel;
    // Reads tint_, since the parameter has already been moved into it.
    icon->setPixmap(SymbolIcon::pixmap(TranslateLook::savedIcon, 34, tint_, devicePixelRatioF()));
    SymbolIcon::markSymbol(icon, TranslateLook::savedIcon);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Only the last part of the path is named: a file at "menus/board.pdf" is titled with
    // "board.pdf".
    title_ = wrappingLabel(qtext(TranslateLook::savedTitle(file.filename().string())), TextStyle::title3,
                           Theme::label(), QFont::DemiBold);
    detail_ = wrappingLabel(qtext(detail), TextStyle::body, Theme::secondaryLabel());
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    open_ = new PageButton("열기", PageButton::Style::prominent, tint_, false);
    reveal_ = new PageButton("파일 관리자에서 보기", PageButton::Style::bordered, tint_, false);
    row->addWidget(open_, 0, Qt::AlignVCenter);
    row->addWidget(reveal_, 0, Qt::AlignVCenter);
    // Neither reports how the workspace answered.
    connect(open_, &QPushButton::clicked, this, [place = &workspace, file] { (void)place->open(file); });
    connect(reveal_, &QPushButton::clicked, this, [place = &workspace, file] { place->reveal(file); });
}

QString SavedTranslation::title() const {
    return title_->text();
}

QString SavedTranslation::detail() const {
    return detail_->text();
}

void SavedTranslation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    // Set on a copy, since paintEvent runs again and tint_ has to keep its own alpha.
    fill.setAlphaF(0.08f);
    QColor stroke = tint_;
    stroke.setAlphaF(0.25f);
    // Stroked on its inner edge: the path lies half a pen inside the bounds.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(QRectF(rect()), 14), fill);
    painter.setPen(QPen(stroke, 1));
    // The radius shrinks by the same half pixel as the bounds, keeping both curves concentric. In
    // a card 200 wide the path runs from 0.5 to 199.5, and the pen covers 0 to 200.
    painter.drawPath(roundedPath(bounds, 13.5));
}

// `menu` chooses both the icon and the wording, so the two agree.
SaveNext::SaveNext(const std::string& step, bool menu, QColor tint, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)), icon_(TranslateLook::saveNextIcon(menu)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    auto* label =
        new SymbolLabel(qtext(TranslateLook::saveNextText(step, menu)), icon_, Theme::font(TextStyle::title3),
                        Theme::secondaryLabel(), Theme::secondaryLabel());
    label->setWrapping();
    // The label stays owned by the SymbolLabel; this pointer only serves text().
    text_ = label->textLabel();
    row->addWidget(label, 1);
}

QString SaveNext::text() const {
    return text_->text();
}

void SaveNext::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor stroke = tint_;
    stroke.setAlphaF(0.5f);
    // Qt counts dash lengths in pen widths, so the pattern below holds 4 and about 2.67, which
    // come out as 6 and 4 pixels.
    constexpr double width = 1.5;
    QPen pen(stroke, width);
    // Dashes 6 long with gaps of 4, in units of the pen's width.
    pen.setDashPattern({6 / width, 4 / width});
    painter.setPen(pen);
    // Half the pen is 0.75, so the path moves in by that much and its radius becomes 13.25,
    // leaving the whole stroke inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawPath(roundedPath(bounds, 14 - width / 2));
}

} // namespace dravik
