/*
 * Draws text one character at a time, giving digits a common cell width and other characters their
 * own. sizeHint and paintEvent both take the widths from advance, so the space asked for matches
 * what is drawn. A new text updates the layout as well as the picture, since the size is fixed to
 * the hint.
 */
#include "Dravik/UI/Components/EqualDigitsText.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace dravik {

EqualDigitsText::EqualDigitsText(QFont font, QColor color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EqualDigitsText::setText(const QString& text) {
    // Set before the comparison, so the property exists even when the first text is empty and
    // equals the initial one.
    setProperty("text", text);
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize EqualDigitsText::sizeHint() const {
    double width = 0;
    for (QChar character : text_)
        width += advance(character);
    // Rounded up so that the last character is not cut: a width of 41.2 asks for 42.
    return {static_cast<int>(std::ceil(width)), QFontMetrics(font()).height()};
}

void EqualDigitsText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    const QFontMetricsF metrics(font());
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    double x = 0;
    for (QChar character : text_) {
        const double cell = advance(character);
        // Each digit centred in its cell.
        const double inset = (cell - metrics.horizontalAdvance(character)) / 2;
        painter.drawText(QPointF(x + inset, baseline), QString(character));
        x += cell;
    }
}

double EqualDigitsText::advance(QChar character) const {
    const QFontMetricsF metrics(font());
    if (!character.isDigit()) return metrics.horizontalAdvance(character);
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

} // namespace dravik
