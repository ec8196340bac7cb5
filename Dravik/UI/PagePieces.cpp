/*
 * Paints and styles small building blocks for pages: gradient icon tiles, text limited to a number
 * of lines, and push button looks. For the text, `lines` is the one place that wraps and shortens;
 * both the height calculation and the painting go through it, so the reserved height matches what
 * is drawn. The button functions work by setting a style sheet, which replaces the button's
 * previous one.
 */
#include "Dravik/UI/PagePieces.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>

#include "Dravik/UI/SymbolIcon.h"
#include "Dravik/UI/Theme.h"

namespace dravik {

QColor gradientEnd(const QColor& tint) {
    QColor hsv = tint.toHsv();
    // Only the value is scaled, so hue, saturation and alpha stay as they are: a value of 0.5
    // becomes 0.4.
    return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), hsv.valueF() * 0.8f, hsv.alphaF());
}

IconTile::IconTile(std::string symbol, QColor tint, int side, double cornerRadius, int symbolSize,
                   QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(std::move(tint)), side_(side),
      cornerRadius_(cornerRadius), symbolSize_(symbolSize) {
    setFixedSize(side, side);
    SymbolIcon::markSymbol(this, symbol_);
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, tint_);
    gradient.setColorAt(1, gradientEnd(tint_));
    painter.fillPath(path, gradient);
    QPixmap icon = SymbolIcon::pixmap(symbol_, symbolSize_, Qt::white, devicePixelRatioF());
    // The offset is in logical pixels, whatever the device pixel ratio: a 24 pixel symbol on a 48
    // pixel tile starts at 12, 12.
    painter.drawPixmap(QPoint((width() - symbolSize_) / 2, (height() - symbolSize_) / 2), icon);
}

ClampedText::ClampedText(QString text, QFont font, QColor color, int maxLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)),
      maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setProperty("text", text_);
}

// Empty text or a width of zero or less gives no lines, and so a height of 0 in `heightForWidth`.
QStringList ClampedText::lines(int width) const {
    QStringList out;
    if (text_.isEmpty() || width <= 0) return out;
    QTextLayout layout(text_, font_);
    QTextOption option;
    // A single word wider than the line is broken inside the word instead of running past the
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QFontMetrics metrics(font_);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // This is the last permitted line, so it takes all the remaining text and not just what
        // the layout put on it. With a limit of 2 this happens once `out` holds one line.
        // `simplified` turns line breaks in the rest into spaces, and `elidedText` returns the
        // rest unchanged if it fits. A limit of 0 never matches, which leaves the text unlimited.
        if (out.size() + 1 == maxLines_) {
            QString rest = text_.mid(line.textStart()).simplified();
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

int ClampedText::heightForWidth(int width) const {
    return static_cast<int>(lines(width).size()) * QFontMetrics(font_).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    QFontMetrics metrics(font_);
    // Short text asks for its own width; longer text asks for 320 and the height it needs when
    // wrapped there.
    int width = std::min(metrics.horizontalAdvance(text_), 320);
    return {width, heightForWidth(std::max(width, 1))};
}

QSize ClampedText::minimumSizeHint() const {
    return {0, QFontMetrics(font_).lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_);
    QFontMetrics metrics(font_);
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

void makeProminent(QPushButton* button, const QColor& tint, bool large) {
    QColor faded = tint;
    faded.setAlphaF(0.4f);
    // The `arg` call with three strings fills %1 to %3 in one pass and leaves %4 for the padding,
    // which is 8 when large and 4 otherwise.
    button->setStyleSheet(
        QString("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                " padding: %4px 16px; font-weight: 600; }"
                "QPushButton:pressed { background: %2; }"
                "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.8); }")
            .arg(tint.name(QColor::HexArgb), tint.darker(120).name(QColor::HexArgb),
                 faded.name(QColor::HexArgb))
            .arg(large ? 8 : 4));
    button->setProperty("prominent", true);
}

void makeBordered(QPushButton* button, bool large) {
    button->setStyleSheet(QString("QPushButton { padding: %1px 14px; }").arg(large ? 8 : 4));
    button->setProperty("prominent", false);
}

void makeBorderless(QPushButton* button) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { border: none; color: %1; padding: 2px 4px; }")
                              .arg(Theme::accent().name(QColor::HexRgb)));
}

} // namespace dravik
