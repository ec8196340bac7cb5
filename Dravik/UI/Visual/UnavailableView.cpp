/*
 * Builds a placeholder once, in the constructor: a symbol rendered to a pixmap, a title and a
 * description stacked in one column. The two labels hold the texts themselves, and the getters
 * read them back from there, so no second copy has to be kept in step.
 */
#include "Dravik/UI/Visual/UnavailableView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

QLabel* unavailableText(const QString& text, QFont font, QColor color, QWidget* parent) {
    auto* label = textLabel(text, font, color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

UnavailableView::UnavailableView(QString title, std::string symbol, QString description, QWidget* parent)
    : QWidget(parent) {
    SymbolIcon::markSymbol(this, symbol);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the equal one at the end share the spare height, which keeps the column
    // centred vertically.
    column->addStretch(1);
    auto* icon = new QLabel(this);
    constexpr int iconSize = 40;
    icon->setPixmap(SymbolIcon::pixmap(symbol, iconSize, Theme::tertiaryLabel(), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addSpacing(4);
    title_ = unavailableText(title, Theme::font(TextStyle::title2, QFont::DemiBold), Theme::label(), this);
    column->addWidget(title_);
    description_ = unavailableText(description, Theme::font(TextStyle::body), Theme::secondaryLabel(), this);
    // An empty description is hidden so that it takes no height; its label still exists, so
    // description() needs no null check.
    description_->setVisible(!description.isEmpty());
    column->addWidget(description_);
    column->addStretch(1);
}

QString UnavailableView::title() const {
    return title_->text();
}

QString UnavailableView::description() const {
    return description_->text();
}

} // namespace dravik
