/*
 * Draws a level as a capsule over a faint track. setLevel() stores the value and asks for a
 * repaint; paintEvent() then derives the fill's width from the level and the current width and
 * hands it to paintFill(), which is static so that an owner can draw the same fill on its own
 * surface.
 */
#include "Dravik/UI/Components/LevelMeter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Dravik/Model/Components/ScreenKitRules.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

LevelMeter::LevelMeter(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(trackHeight);
}

void LevelMeter::setLevel(double level) {
    if (level_ == level) return;
    level_ = level;
    update();
    // The part past the track is the owner's to draw.
    if (parentWidget()) parentWidget()->update();
}

double LevelMeter::fillWidth() const {
    return meterFillWidth(level_, width());
}

void LevelMeter::paintFill(QPainter& painter, const QRectF& track, double fillWidth, const QColor& tint) {
    const QRectF fill(track.left(), track.top(), fillWidth, track.height());
    QPainterPath capsule;
    // Qt caps the radius at half the width: a fill 8 wide on a track 14 high gets 4 across and 7
    // down, an oval.
    capsule.addRoundedRect(fill, track.height() / 2, track.height() / 2);
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    QColor start = tint;
    start.setAlphaF(0.7f);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, tint);
    painter.fillPath(capsule, gradient);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor ground = Theme::secondaryLabel();
    ground.setAlphaF(0.15f);
    painter.fillPath(capsule, ground);
    // The painter is clipped to this widget, so a fill wider than the track is cut off here.
    paintFill(painter, track, fillWidth(), tint_);
}

} // namespace dravik
