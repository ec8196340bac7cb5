/*
 * Sets a symbol in front of a line of text and draws it as tall as the text font's ascent. Both
 * child labels are made once in the constructor; without a symbol the icon label is hidden, not
 * removed. A new symbol or symbol colour leads to one redraw, which takes its size from the text
 * label's font.
 */
#include "Dravik/UI/Visual/SymbolLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

SymbolLabel::SymbolLabel(QString text, std::optional<std::string> symbol, QFont font, QColor textColor,
                         QColor symbolColor, QWidget* parent)
    : QWidget(parent), symbolColor_(std::move(symbolColor)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFont(font);
    text_ = new QLabel(std::move(text), this);
    text_->setFont(font);
    text_->setTextFormat(Qt::PlainText);
    setTextColor(text_, textColor);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row_ = row;
    // Comes last because the redraw reads the font of `text_` and shows or hides `icon_`.
    setSymbol(std::move(symbol));
}

void SymbolLabel::setWrapping() {
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text takes the row (a wrapped label's own width hint is far narrower), with the symbol at the top.
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row_->setStretchFactor(text_, 1);
    row_->setAlignment(text_, Qt::AlignTop);
    row_->setAlignment(icon_, Qt::AlignTop);
    // Item 2 is the constructor's trailing stretch; with the same factor of 1 it would take a
    // share of the width meant for the text. `takeAt` passes ownership to the caller, hence the
    // delete. On a second call item 2 is gone and the row stays as it is.
    if (QLayoutItem* stretch = row_->itemAt(2); stretch && stretch->spacerItem()) delete row_->takeAt(2);
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
}

QString SymbolLabel::text() const {
    return text_->text();
}

void SymbolLabel::setSymbol(std::optional<std::string> symbol) {
    symbol_ = std::move(symbol);
    refreshIcon();
}

void SymbolLabel::setColors(const QColor& textColor, const QColor& symbolColor) {
    setTextColor(text_, textColor);
    // The text colour is applied on each call, but an equal symbol colour skips drawing the pixmap
    // again.
    if (symbolColor_ == symbolColor) return;
    symbolColor_ = symbolColor;
    refreshIcon();
}

void SymbolLabel::refreshIcon() {
    // Written even without a symbol, so that an earlier name doesn't linger in the property.
    setProperty("symbol", symbol_ ? QString::fromStdString(*symbol_) : QString());
    icon_->setVisible(symbol_.has_value());
    if (!symbol_) {
        icon_->clear();
        return;
    }
    int size = QFontMetrics(text_->font()).ascent();
    icon_->setPixmap(SymbolIcon::pixmap(*symbol_, size, symbolColor_, devicePixelRatioF()));
    icon_->setFixedSize(size, size);
}

SectionTitle::SectionTitle(QString text, std::optional<std::string> symbol, QWidget* parent)
    : SymbolLabel(std::move(text), std::move(symbol), Theme::font(TextStyle::headline), Theme::label(),
                  Theme::secondaryLabel(), parent) {}

} // namespace dravik
