#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

namespace dravik {

// A picture fitted into the space it is given with its aspect ratio kept, with labelled coloured frames
// over it, the whole clipped to rounded corners. Painted; main thread.
class BoxedImage : public QWidget {
  public:
    // A frame over the picture: `rect` in fractions of the picture's width and height, origin top left.
    struct Box {
        QRectF rect;
        QColor color;
        QString label;
    };

    BoxedImage(QImage image, std::vector<Box> boxes, QWidget* parent = nullptr);

    void setImage(QImage image);
    void setBoxes(std::vector<Box> boxes);
    // The frames' pen; `borderWidth` unless set (thin frames keep small text under them readable).
    void setLineWidth(double width);
    double lineWidth() const { return lineWidth_; }
    // Frames drawn just outside their boxes, off the text they hold (a scan's small print, each line
    // boxed), instead of inside them.
    void setFramesOutside(bool outside);
    bool framesOutside() const { return framesOutside_; }
    const QImage& image() const { return image_; }
    const std::vector<Box>& boxes() const { return boxes_; }

    // Where the picture is drawn in this widget, and the frame of a box over it.
    QRectF shownImageRect() const;
    QRectF frameRect(size_t index) const;

    // `image` scaled to fit `space`, centred in it; empty for an empty image.
    static QRectF fitted(const QSizeF& image, const QRectF& space);
    // The frame of a normalised rectangle over a picture shown at `shown`.
    static QRectF frame(const QRectF& shown, const QRectF& normalised);
    // Where a frame's label of `size` goes: raised over its top left corner; at the picture's right edge
    // moved left into the frame, and at its top moved down, so that a frame at an edge keeps its whole label.
    static QRectF labelRect(const QRectF& frame, const QSizeF& size, const QRectF& shown);

    static constexpr double borderWidth = 3;
    static constexpr double frameCornerRadius = 4;
    static constexpr double labelCornerRadius = 3;
    static constexpr int labelHorizontalPadding = 5;
    static constexpr int labelVerticalPadding = 2;
    static constexpr double labelRaise = 20;
    static constexpr double clipCornerRadius = 12;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, 40}; }
    bool hasHeightForWidth() const override { return !image_.isNull(); }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Keeps the "drawnArea" property (what a corner button over the picture follows) on the picture.
    void publishDrawnArea();

    QImage image_;
    std::vector<Box> boxes_;
    double lineWidth_ = borderWidth;
    bool framesOutside_ = false;
};

} // namespace dravik
