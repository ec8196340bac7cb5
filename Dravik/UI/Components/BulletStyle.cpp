/*
 * Builds a row of a symbol beside a wrapping title, both hung from the top, so the symbol stays
 * with the first line however many lines the title takes.
 */
#include "Dravik/UI/Components/BulletStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik::BulletStyle {

QWidget* label(const QString& title, std::string_view symbol, const QFont& titleFont,
               const QColor& titleColor, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setProperty("text", title);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The symbol's bottom stands on the title's first baseline, then rises: its box ends there.
    auto* icon = new QLabel;
    icon->setPixmap(SymbolIcon::pixmap(symbol, iconSize, Theme::secondaryLabel(), row->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // The ascent less the raise puts the box's bottom that far above the first baseline; with a
    // small font iconSize is the least height, so the symbol is not cut.
    icon->setFixedSize(iconSize, std::max(iconSize, QFontMetrics(titleFont).ascent() - raise));
    SymbolIcon::markSymbol(icon, symbol);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(title);
    text->setFont(titleFont);
    text->setWordWrap(true);
    // Keeps Qt from reading markup in the title, which is shown character for character.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(text, titleColor);
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

} // namespace dravik::BulletStyle
