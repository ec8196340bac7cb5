#include "Dravik/UI/Components/StartHint.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

StartHint::StartHint(std::string icon, QString text, QColor tint, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addStretch(1);
    QColor faded = tint;
    faded.setAlphaF(static_cast<float>(symbolOpacity * tint.alphaF()));
    auto* symbol = new QLabel;
    symbol->setPixmap(SymbolIcon::pixmap(icon_, symbolSize, faded, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    SymbolIcon::markSymbol(symbol, icon_);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    text_ = new QLabel(std::move(text));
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

} // namespace dravik
