/*
 * Draws the small widgets that the package pages share: a gradient icon tile, text clamped to a
 * number of lines, and a button with three looks. They paint themselves with QPainter and take
 * fonts and colours from the theme or their constructor. In the text and the button, size hints
 * and painting go through the same helpers, so the space asked for matches what is drawn.
 */
#include "Dravik/UI/Pages/PagePieces.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

// Scales only the HSV value: 0.9 becomes 0.72, while hue, saturation and alpha stay. A grey has
// hue -1, which fromHsvF accepts.
QColor gradientEnd(const QColor& tint) {
    QColor hsv = tint.toHsv();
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
    // Centring uses logical sizes, while the pixmap is requested for the device's pixel ratio. A
    // 30-pixel symbol on a 64-pixel tile starts at 17.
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

// Sizing and painting both take their lines from here, so they break the text at the same places.
// Empty text or a width of zero or less gives no lines and leaves the cache alone.
QStringList ClampedText::lines(int width) const {
    if (width == cachedWidth_) return cachedLines_;
    QStringList out;
    if (text_.isEmpty() || width <= 0) return out;
    QTextLayout layout(text_, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QFontMetrics metrics(font_);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last permitted line takes the whole remaining text, not just what fits, so
        // elidedText can tell whether to add the ellipsis. With a limit of 3 this happens once two
        // lines are stored; a remainder that fits comes back uncut.
        if (out.size() + 1 == maxLines_) {
            QString rest = text_.mid(line.textStart()).simplified();
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Width alone is a sufficient key because text, font and line limit have no setters. Adding
    // one would mean resetting cachedWidth_ as well.
    cachedWidth_ = width;
    cachedLines_ = out;
    return out;
}

int ClampedText::heightForWidth(int width) const {
    return static_cast<int>(lines(width).size()) * QFontMetrics(font_).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    QFontMetrics metrics(font_);
    // Short text asks for its natural width; longer text is capped at 320 pixels and wraps. Empty
    // text has width 0, and the height is then computed for 1, giving 0.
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

PageButton::PageButton(QString text, Style style, QColor tint, bool large, QWidget* parent)
    : QPushButton(std::move(text), parent), style_(style), tint_(std::move(tint)), large_(large) {
    // In a dialog an auto-default button can be pressed by Enter; this one is left out of that.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PageButton::setLook(Style style, std::optional<std::string> symbol) {
    style_ = style;
    symbol_ = std::move(symbol);
    if (symbol_) {
        SymbolIcon::markSymbol(this, *symbol_);
    } else {
        // An invalid QVariant removes the dynamic property, so no earlier symbol name lingers.
        setProperty("symbol", QVariant());
    }
    // The symbol and the style both affect sizeHint, so the layout has to ask again; update alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

QFont PageButton::buttonFont() const {
    return Theme::font(TextStyle::body, style_ == Style::prominent ? QFont::DemiBold : QFont::Normal);
}

int PageButton::iconSize() const {
    return large_ ? 16 : 14;
}

QSize PageButton::sizeHint() const {
    QFontMetrics metrics(buttonFont());
    // For a large bordered button with a symbol, 60 pixels of text give 60 + 16 + 5 for the
    // content and 2 × 16 of padding, 113 in total. Text is measured in buttonFont because the
    // prominent style's heavier weight is wider.
    int width = metrics.horizontalAdvance(text());
    if (symbol_) width += iconSize() + 5;
    int horizontal = style_ == Style::borderless ? 4 : (large_ ? 16 : 12);
    int vertical = style_ == Style::borderless ? 2 : (large_ ? 8 : 4);
    return {width + 2 * horizontal, std::max(metrics.height(), iconSize()) + 2 * vertical};
}

void PageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 7, 7);
    QColor content;
    QVariant textGround;
    switch (style_) {
    case Style::prominent: {
        const QColor filled = Theme::groundUnderWhite(tint_);
        QColor ground = isDown() ? filled.darker(120) : filled;
        if (!isEnabled()) ground.setAlphaF(0.4f);
        painter.fillPath(path, ground);
        content = QColor(255, 255, 255, isEnabled() ? 255 : 204);
        textGround = ground;
        break;
    }
    case Style::bordered: {
        painter.fillPath(path, isDown() ? Theme::secondaryBackground().darker(108) : QColor(255, 255, 255));
        QColor border = Theme::separator();
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
        content = isEnabled() ? Theme::label() : Theme::tertiaryLabel();
        break;
    }
    case Style::borderless:
        content = isEnabled() ? Theme::textColor(Theme::accent()) : Theme::tertiaryLabel();
        if (isDown()) content = content.darker(130);
        break;
    }
    // The screen check reads the colours this button drew its text in.
    setProperty("drawnTextColor", content);
    // Only the prominent style sets a ground. For the other two the variant stays invalid, which
    // clears the value a former style may have left.
    setProperty("drawnTextGround", textGround);
    QFont font = buttonFont();
    QFontMetrics metrics(font);
    int textWidth = metrics.horizontalAdvance(text());
    int total = textWidth + (symbol_ ? iconSize() + 5 : 0);
    // Symbol, gap and text are centred as one block, using the same 5-pixel gap that sizeHint
    // reserves.
    int x = (width() - total) / 2;
    if (symbol_) {
        painter.drawPixmap(QPoint(x, (height() - iconSize()) / 2),
                           SymbolIcon::pixmap(*symbol_, iconSize(), content, devicePixelRatioF()));
        x += iconSize() + 5;
    }
    painter.setFont(font);
    painter.setPen(content);
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus() && style_ != Style::borderless) {
        QColor ring = Theme::accent();
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 keeps the 2-pixel pen inside the widget, where it would otherwise be
        // clipped. Borderless buttons have no frame and get no ring.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

} // namespace dravik
