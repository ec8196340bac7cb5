/*
 * Fills the widget's rectangle with one colour, its corners rounded by a radius fixed at
 * construction; a different colour schedules a repaint.
 */
#include "Dravik/UI/Components/RoundedGround.h"

#include <QPainter>
#include <QPainterPath>

namespace dravik {

RoundedGround::RoundedGround(QColor color, double radius, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), radius_(radius) {}

void RoundedGround::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

// Children are painted afterwards and so appear on top.
void RoundedGround::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, color_);
}

} // namespace dravik
