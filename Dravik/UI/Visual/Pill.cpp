#include "Dravik/UI/Visual/Pill.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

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

} // namespace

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
    QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor ground = tint_;
    if (!filled_) ground.setAlphaF(0.12f * tint_.alphaF());
    painter.fillPath(path, ground);

    QColor content = filled_ ? QColor(255, 255, 255) : tint_;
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
    QRect textRect(x, 0, width() - x - pillHorizontalInset + 1, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text_, Qt::ElideRight, textRect.width()));
}

} // namespace dravik
