/*
 * Paints a rounded label with an optional icon, and works out a text colour that stands out from
 * its tinted fill. setLook stores the look and requests a new layout and repaint; sizeHint and
 * paintEvent then read the same font, insets and icon size, so the painted content fits the hinted
 * size. paintEvent gets its content colour from ink, which for an unfilled pill measures contrast
 * against the opaque blend that ground computes.
 */
#include "Dravik/UI/Visual/Pill.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr int pillHorizontalInset = 8;
constexpr int pillVerticalInset = 3;
constexpr int pillSpacing = 4;

QFont pillFont() {
    return Theme::font(TextStyle::caption, QFont::Medium);
}

int pillIconSize() {
    return QFontMetrics(pillFont()).height() - 2;
}

// WCAG relative luminance: each sRGB channel is made linear, then weighted by the eye's
// sensitivity, giving 0 for black and 1 for white.
double relativeLuminance(const QColor& color) {
    auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrastRatio(const QColor& one, const QColor& other) {
    const double first = relativeLuminance(one);
    const double second = relativeLuminance(other);
    // The lighter colour goes on top, so argument order does not matter; the result runs from 1 to
    // 21 (1.05 / 0.05).
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace

QColor Pill::ground(const QColor& background) const {
    QColor fill = tint_;
    if (!filled_) fill.setAlphaF(0.12f * tint_.alphaF());
    const double alpha = fill.alphaF();
    auto mix = [alpha](int over, int under) {
        // Source-over blending: a channel of 0 at alpha 0.12 over 255 gives 255 × 0.88 = 224.4,
        // stored as 224.
        return static_cast<int>(std::lround(over * alpha + under * (1 - alpha)));
    };
    return QColor(mix(fill.red(), background.red()), mix(fill.green(), background.green()),
                  mix(fill.blue(), background.blue()));
}

QColor Pill::ink(const QColor& background) const {
    if (filled_) return QColor(255, 255, 255);
    const QColor under = ground(background);
    QColor ink = tint_;
    ink.setAlpha(255);
    // Each step divides the brightness by 1.12. The cap of 24 steps ends the loop even when 4.5 is
    // not reached.
    for (int step = 0; step < 24 && contrastRatio(ink, under) < 4.5; ++step)
        ink = ink.darker(112);
    return ink;
}

Pill::Pill(QString text, std::optional<std::string> symbol, QColor tint, bool filled, QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLook(std::move(text), std::move(symbol), std::move(tint), filled);
}

void Pill::setLook(QString text, std::optional<std::string> symbol, QColor tint, bool filled) {
    text_ = std::move(text);
    symbol_ = std::move(symbol);
    tint_ = std::move(tint);
    filled_ = filled;
    setProperty("text", text_);
    setProperty("symbol", symbol_ ? QString::fromStdString(*symbol_) : QString());
    updateGeometry();
    update();
}

QSize Pill::sizeHint() const {
    QFontMetrics metrics(pillFont());
    int width = metrics.horizontalAdvance(text_);
    if (symbol_) width += pillIconSize() + pillSpacing;
    return {width + 2 * pillHorizontalInset, metrics.height() + 2 * pillVerticalInset};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inside the edge, so the smoothed outline is not clipped.
    QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor ground = tint_;
    if (!filled_) ground.setAlphaF(0.12f * tint_.alphaF());
    painter.fillPath(path, ground);

    QColor content = ink(Theme::windowBackground());
    QFont font = pillFont();
    QFontMetrics metrics(font);
    int x = pillHorizontalInset;
    if (symbol_) {
        int size = pillIconSize();
        QPixmap icon = SymbolIcon::pixmap(*symbol_, size, content, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, (height() - size) / 2), icon);
        x += size + pillSpacing;
    }
    painter.setFont(font);
    painter.setPen(content);
    // The extra pixel leaves slack: at the hinted width the text has its own advance plus 1, so it
    // is not elided there.
    QRect textRect(x, 0, width() - x - pillHorizontalInset + 1, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text_, Qt::ElideRight, textRect.width()));
}

} // namespace dravik
