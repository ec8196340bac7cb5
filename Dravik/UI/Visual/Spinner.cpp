/*
 * Turns a wheel of twelve fading spokes by advancing a phase on a timer that runs between the show
 * and hide events. Each 80 ms tick moves the phase one spoke and repaints, so a full turn takes
 * about 960 ms.
 */
#include "Dravik/UI/Visual/Spinner.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent), size_(size), color_(Theme::secondaryLabel()), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    timer_->setInterval(80);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 12;
        update();
    });
}

void Spinner::setColor(QColor color) {
    color_ = color;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    timer_->start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    double radius = size_ / 2.0;
    QColor spoke = color_;
    for (int i = 0; i < 12; ++i) {
        // The spoke at the phase is darkest; the ones behind it fade.
        int age = (phase_ - i + 12) % 12;
        // Opacity falls from 1.0 at age 0 to about 0.22 at age 11, so the oldest spoke stays
        // faintly visible.
        spoke.setAlphaF(static_cast<float>(1.0 - age / 12.0 * 0.85));
        painter.setPen(QPen(spoke, std::max(1.5, size_ / 9.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        // Twelve turns of 30 degrees complete the circle.
        painter.rotate(30);
    }
}

} // namespace dravik
