/*
 * Paints a picture with labelled boxes given in fractions of it, so the same boxes fit at whatever
 * size the widget has. The geometry starts from the fitted picture rectangle: painting, the frame
 * lookup and the published area all derive from it. A new picture or widget size publishes that
 * area again, while new boxes or line settings just repaint.
 */
#include "Dravik/UI/Components/BoxedImage.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <cmath>

#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

BoxedImage::BoxedImage(QImage image, std::vector<Box> boxes, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), boxes_(std::move(boxes)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BoxedImage::setImage(QImage image) {
    image_ = std::move(image);
    // Another picture can change the size hint and, with no resize event, the drawn area too, so
    // both are announced here.
    updateGeometry();
    publishDrawnArea();
    update();
}

void BoxedImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    publishDrawnArea();
}

void BoxedImage::publishDrawnArea() {
    // toAlignedRect rounds outwards to whole pixels, so the published area covers fractional
    // edges.
    Zoomable::publishDrawnArea(this, shownImageRect().toAlignedRect());
}

void BoxedImage::setBoxes(std::vector<Box> boxes) {
    boxes_ = std::move(boxes);
    update();
}

void BoxedImage::setFramesOutside(bool outside) {
    if (framesOutside_ == outside) return;
    framesOutside_ = outside;
    update();
}

void BoxedImage::setLineWidth(double width) {
    lineWidth_ = width;
    update();
}

QRectF BoxedImage::fitted(const QSizeF& image, const QRectF& space) {
    if (image.isEmpty() || space.isEmpty()) return {};
    // The tighter direction decides: a 400 by 200 picture in a 300 by 300 space scales by 0.75 to
    // 300 by 150, leaving 75 above and below.
    const double scale = std::min(space.width() / image.width(), space.height() / image.height());
    const QSizeF shown = image * scale;
    return {space.center() - QPointF(shown.width() / 2, shown.height() / 2), shown};
}

QRectF BoxedImage::frame(const QRectF& shown, const QRectF& normalised) {
    // Over a picture shown at x = 100 and 400 wide, a box with x 0.5 and width 0.25 starts at 300
    // and is 100 wide. Fractions outside 0 to 1 are not clamped here.
    return {shown.x() + normalised.x() * shown.width(), shown.y() + normalised.y() * shown.height(),
            normalised.width() * shown.width(), normalised.height() * shown.height()};
}

QRectF BoxedImage::shownImageRect() const {
    return fitted(QSizeF(image_.size()), QRectF(rect()));
}

QRectF BoxedImage::frameRect(size_t index) const {
    // An index past the end gives an empty rectangle.
    if (index >= boxes_.size()) return {};
    return frame(shownImageRect(), boxes_[index].rect);
}

QSize BoxedImage::sizeHint() const {
    return image_.isNull() ? QSize(200, 150) : image_.size();
}

int BoxedImage::heightForWidth(int width) const {
    if (image_.isNull() || image_.width() == 0) return 0;
    // Rounded up so that the picture keeps the full width: 300 by 200 at width 100 needs 66.7, so
    // 67 is asked.
    return static_cast<int>(std::ceil(static_cast<double>(width) * image_.height() / image_.width()));
}

QRectF BoxedImage::labelRect(const QRectF& frame, const QSizeF& size, const QRectF& shown) {
    QRectF tag(frame.topLeft() - QPointF(0, labelRaise), size);
    if (tag.right() > shown.right()) {
        // Inside its own frame, below the raised labels of the frames beside it.
        tag.moveRight(shown.right());
        tag.moveTop(frame.top());
    }
    // Checked after the right edge, so a label wider than the picture starts at its left edge and
    // loses its end, not its beginning.
    if (tag.left() < shown.left()) tag.moveLeft(shown.left());
    // With the picture's top at 0, a frame at y = 5 puts its label at -15, which is brought down
    // to 0.
    if (tag.top() < shown.top()) tag.moveTop(shown.top());
    return tag;
}

void BoxedImage::paintEvent(QPaintEvent*) {
    const QRectF shown = shownImageRect();
    if (shown.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(shown, clipCornerRadius, clipCornerRadius);
    // The clip stays on for the boxes too, so frames and labels do not show outside the picture.
    painter.setClipPath(clip);
    painter.drawImage(shown, image_);

    const QFont font = Theme::font(TextStyle::caption, QFont::Bold);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (const auto& box : boxes_) {
        const QRectF frame = BoxedImage::frame(shown, box.rect);
        // A box from a model's answer may hold anything; one that is not a finite rectangle is not drawn.
        if (!std::isfinite(frame.x()) || !std::isfinite(frame.y()) || !std::isfinite(frame.width()) ||
            !std::isfinite(frame.height()))
            continue;
        // The border lies inside the frame, or a pixel off it outside.
        const double inset = framesOutside_ ? -(lineWidth_ / 2 + 1) : lineWidth_ / 2;
        QPainterPath border;
        // The pen is centred on the path, hence the half width in the inset. A 3 wide pen moves in
        // by 1.5 to touch the frame from inside, or out by 2.5 to leave one pixel free.
        border.addRoundedRect(frame.adjusted(inset, inset, -inset, -inset), frameCornerRadius,
                              frameCornerRadius);
        painter.setPen(QPen(box.color, lineWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
        if (box.label.isEmpty()) continue;
        const QSizeF text(metrics.horizontalAdvance(box.label), metrics.height());
        const QRectF tag =
            labelRect(frame, text + QSizeF(2 * labelHorizontalPadding, 2 * labelVerticalPadding), shown);
        QPainterPath ground;
        ground.addRoundedRect(tag, labelCornerRadius, labelCornerRadius);
        painter.fillPath(ground, box.color);
        painter.setPen(Qt::white);
        painter.drawText(tag, Qt::AlignCenter | Qt::TextSingleLine, box.label);
    }
}

} // namespace dravik
