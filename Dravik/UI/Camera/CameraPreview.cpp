/*
 * Holds a shared frame and paints it over a rounded black ground. A new frame just schedules a
 * repaint; the target rectangle is worked out from the current widget size at each paint, so a
 * resize needs no extra handling.
 */
#include "Dravik/UI/Camera/CameraPreview.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace dravik {

CameraPreview::CameraPreview(QWidget* parent) : QWidget(parent) {
    // The corners outside the rounded clip are not painted, so Qt must still draw what lies behind
    // them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CameraPreview::setFrame(std::shared_ptr<const quarn::Image> frame) {
    // Compares pointers, not pixels: the same frame handed in again causes no repaint.
    if (frame == frame_) return;
    frame_ = std::move(frame);
    update();
}

QRectF CameraPreview::frameRect() const {
    if (!frame_ || !frame_->isValid()) return {};
    // A 1280 by 720 frame in an 800 by 600 view becomes 800 by 450 and starts at y = 75.
    const QSizeF fitted = QSizeF(frame_->width, frame_->height).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void CameraPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), Qt::black);
    const QRectF target = frameRect();
    if (target.isEmpty()) return;
    // The frame's own pixels, borrowed for this paint: the shared frame never changes.
    const QImage picture(frame_->rgba.data(), frame_->width, frame_->height,
                         static_cast<qsizetype>(frame_->bytesPerRow()), QImage::Format_RGBA8888);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
}

} // namespace dravik
