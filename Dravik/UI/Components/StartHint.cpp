/*
 * Centres a symbol over a word-wrapped sentence by putting a stretch above and below them. The
 * symbol is a pixmap made from icon_ and tint_, drawn at construction and again when setMessage
 * brings another icon.
 */
#include "Dravik/UI/Components/StartHint.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

StartHint::StartHint(std::string icon, QString text, QColor tint, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addStretch(1);
    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignCenter);
    // Needs symbol_, icon_ and tint_ to be set already.
    drawSymbol();
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    text_ = new QLabel(std::move(text));
    // Markup in the message is shown as typed.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text_->setFont(Theme::font(TextStyle::title2));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
    text_->setPalette(palette);
    column->addWidget(text_);
    column->addStretch(1);
}

QString StartHint::text() const {
    return text_->text();
}

void StartHint::setMessage(const std::string& icon, const QString& text) {
    if (text_->text() != text) text_->setText(text);
    if (icon == icon_) return;
    icon_ = icon;
    drawSymbol();
}

void StartHint::drawSymbol() {
    QColor faded = tint_;
    // Multiplied, so a translucent tint stays translucent: alpha 0.5 becomes 0.35.
    faded.setAlphaF(static_cast<float>(symbolOpacity * tint_.alphaF()));
    symbol_->setPixmap(SymbolIcon::pixmap(icon_, symbolSize, faded, devicePixelRatioF()));
    SymbolIcon::markSymbol(symbol_, icon_);
}

} // namespace dravik
