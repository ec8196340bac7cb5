/*
 * Turns mouse drags into strokes in the owner's list and paints them over a background. Press and
 * move store points in pad units and ask for a repaint; paintEvent then checks the raster cache
 * against the list, rebuilds it if it no longer matches, extends it by the points worth keeping
 * and draws the remaining tail live. cached_ records how many points of each stroke cache_ holds,
 * and both start afresh in rebuildCache. renderStrokes uses the same background and stroke
 * painting for a picture that needs no widget.
 */
#include "Dravik/UI/Components/DrawingPad.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Dravik/Model/Components/ScreenKitRules.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The background fitted into the frame, or white.
void paintBackground(QPainter& painter, const QImage& background, double width, double height) {
    painter.fillRect(QRectF(0, 0, width, height), Qt::white);
    if (background.isNull()) return;
    auto fitted = fittedRect(background.width(), background.height(), width, height);
    if (!fitted) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(fitted->x, fitted->y, fitted->width, fitted->height), background);
    painter.restore();
}

} // namespace

void paintStrokes(QPainter& painter, const std::vector<Stroke>& strokes) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const Stroke& stroke : strokes) {
        if (stroke.points.empty()) continue;
        if (stroke.points.size() == 1) {
            // A click is a stroke of one point: a dot of the pen's width, so a stored signature shows ink.
            painter.setPen(Qt::NoPen);
            painter.setBrush(stroke.color);
            painter.drawEllipse(stroke.points.front(), stroke.width / 2, stroke.width / 2);
            painter.setBrush(Qt::NoBrush);
            continue;
        }
        QPen pen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        // A polyline is the path of a move and straight lines.
        painter.drawPolyline(stroke.points.data(), static_cast<int>(stroke.points.size()));
    }
    painter.restore();
}

std::optional<QImage> renderStrokes(const QImage& background, const std::vector<Stroke>& strokes,
                                    double width, double height) {
    constexpr double scale = 2.0;
    auto pixels = renderPixelSize(width, height, scale);
    if (!pixels) return std::nullopt;
    QImage image(pixels->width, pixels->height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::white);
    QPainter painter(&image);
    // Strokes and background keep their coordinates in points; a point at (10, 20) lands on pixel
    // (20, 40).
    painter.scale(scale, scale);
    paintBackground(painter, background, width, height);
    paintStrokes(painter, strokes);
    // The painter must let go of the image before it is handed to the result.
    painter.end();
    return image;
}

DrawingPad::DrawingPad(std::vector<Stroke>* strokes, QWidget* parent) : QWidget(parent), strokes_(strokes) {
    setObjectName("drawingPad");
    // Qt does not erase the widget before painting, so paintEvent has to fill every pixel itself,
    // the corners outside the rounded shape included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

// The cache is not dropped here: the next paint compares it with the new list and rebuilds it if
// the strokes differ.
void DrawingPad::setStrokes(std::vector<Stroke>* strokes) {
    strokes_ = strokes;
    update();
}

void DrawingPad::setBackground(QImage background) {
    background_ = std::move(background);
    // cacheFits does not look at the background, so a new one has to drop the picture here.
    cache_ = QImage();
    update();
}

void DrawingPad::setPen(QColor color, double width) {
    color_ = std::move(color);
    width_ = width;
}

void DrawingPad::setPointSize(QSizeF size) {
    if (size == pointSize_) return;
    pointSize_ = size;
    // The strokes in the picture were drawn at the old scale, which cacheFits does not compare.
    cache_ = QImage();
    update();
}

// Only the width counts. A pad 400 points wide shown 200 pixels wide gives 0.5, so a press at
// pixel 100 is stored as point 200.
double DrawingPad::scale() const {
    if (pointSize_.width() <= 0 || width() <= 0) return 1.0;
    return width() / pointSize_.width();
}

bool DrawingPad::cacheFits() const {
    const qreal ratio = devicePixelRatioF();
    // The picture is held in device pixels: a 300 × 200 widget at ratio 1.5 needs 450 × 300. A
    // resize or a move to another screen therefore ends in a rebuild.
    if (cache_.isNull() || cache_.size() != size() * ratio || cache_.devicePixelRatio() != ratio)
        return false;
    // Ink cannot be taken out of the picture, so a list shorter than what was drawn needs a new
    // one.
    if (!strokes_ || strokes_->size() < cached_.size()) return false;
    for (size_t index = 0; index < cached_.size(); ++index) {
        const Stroke& stroke = (*strokes_)[index];
        const Cached& held = cached_[index];
        if (stroke.id != held.id || stroke.color != held.color || stroke.width != held.width ||
            stroke.points.size() < held.points)
            return false;
        // Checking the last held point is enough as long as strokes only grow at their end, as the
        // pad's own do.
        if (held.points > 0 && stroke.points[held.points - 1] != held.last) return false;
    }
    return true;
}

void DrawingPad::rebuildCache() {
    const qreal ratio = devicePixelRatioF();
    cache_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    cache_.setDevicePixelRatio(ratio);
    cached_.clear();
    // A widget without area gives a null image. cached_ is empty by then, so paintEvent counts no
    // point as drawn and paints everything live.
    if (cache_.isNull()) return;
    QPainter painter(&cache_);
    paintBackground(painter, background_, width(), height());
}

void DrawingPad::extendCache() {
    if (!strokes_ || cache_.isNull()) return;
    QPainter painter(&cache_);
    painter.scale(scale(), scale());
    for (size_t index = 0; index < strokes_->size(); ++index) {
        const Stroke& stroke = (*strokes_)[index];
        // Strokes are visited in order and cached_ is never longer than the list here, so a
        // missing entry is always the next one to append.
        if (index == cached_.size()) cached_.push_back({stroke.id, 0, stroke.color, stroke.width, {}});
        Cached& held = cached_[index];
        // The last stroke of a drag keeps growing: its newest part stays live until it is long enough.
        const bool growing = active_ && index + 1 == strokes_->size();
        const size_t count = stroke.points.size();
        // With a step of 128, a growing stroke of 127 points stays live and one of 128 goes into
        // the picture; after that the next part waits for point 256. Once the drag is over, the
        // next paint adds whatever is left.
        if (count <= held.points || (growing && count - held.points < cacheStep)) continue;
        // A part starts at the last point already drawn, or a gap would show between the two: with
        // 128 points held it begins at index 127.
        const size_t from = held.points > 0 ? held.points - 1 : 0;
        Stroke part{stroke.id,
                    {stroke.points.begin() + static_cast<std::ptrdiff_t>(from), stroke.points.end()},
                    stroke.color,
                    stroke.width};
        paintStrokes(painter, {part});
        held.points = count;
        held.last = stroke.points.back();
    }
}

void DrawingPad::paintEvent(QPaintEvent*) {
    // The check comes first because extendCache trusts cached_ and only adds to the picture.
    if (!cacheFits()) rebuildCache();
    extendCache();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().window());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.save();
    painter.setClipPath(shape);
    if (cache_.isNull()) {
        paintBackground(painter, background_, width(), height());
    } else {
        painter.drawImage(QPointF(0, 0), cache_);
    }
    // The parts not in the picture yet.
    painter.scale(scale(), scale());
    if (strokes_) {
        for (size_t index = 0; index < strokes_->size(); ++index) {
            const Stroke& stroke = (*strokes_)[index];
            // A stroke without an entry has nothing in the picture and is drawn from its first
            // point.
            const size_t held = index < cached_.size() ? cached_[index].points : 0;
            if (stroke.points.size() <= held) continue;
            const size_t from = held > 0 ? held - 1 : 0;
            Stroke part{stroke.id,
                        {stroke.points.begin() + static_cast<std::ptrdiff_t>(from), stroke.points.end()},
                        stroke.color,
                        stroke.width};
            paintStrokes(painter, {part});
        }
    }
    painter.restore();
    // The border inside the edge.
    QPainterPath border;
    // A one-pixel pen is centred on its path; moved in by 0.5 it covers the outermost pixel, where
    // on the edge itself half would be cut off.
    border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.setPen(QPen(Theme::separator(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
}

void DrawingPad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !strokes_) return QWidget::mousePressEvent(event);
    event->accept();
    // A second left press during a drag is swallowed, so the running stroke is not split.
    if (active_) return;
    active_ = true;
    Stroke stroke;
    stroke.points.push_back(event->position() / scale());
    stroke.color = color_;
    stroke.width = width_;
    strokes_->push_back(std::move(stroke));
    changed();
}

void DrawingPad::mouseMoveEvent(QMouseEvent* event) {
    if (!active_ || !strokes_) return QWidget::mouseMoveEvent(event);
    event->accept();
    // The owner may have cleared the list during the drag: the rest of the drag adds nothing.
    if (strokes_->empty()) return;
    strokes_->back().points.push_back(event->position() / scale());
    changed();
}

void DrawingPad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !active_) return QWidget::mouseReleaseEvent(event);
    event->accept();
    // Cleared before the callback, so isActive() already reads false inside onEnd and no member is
    // touched after it.
    active_ = false;
    // Last: the owner may act on the finished stroke, even replace the pad.
    if (onEnd) onEnd();
}

void DrawingPad::changeEvent(QEvent* event) {
    // Disabled in the middle of a drag: the drag is over, without an end to report.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) active_ = false;
    QWidget::changeEvent(event);
}

void DrawingPad::changed() {
    update();
    if (onChange) onChange();
}

} // namespace dravik
