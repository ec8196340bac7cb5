#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace dravik {

// One free-hand stroke: the pointer positions in the pad's points (origin top left, y down) as they came,
// and the pen's colour and width when the stroke began.
struct Stroke {
    QUuid id = QUuid::createUuid();
    std::vector<QPointF> points;
    QColor color;
    double width = 3;
};

// The stroke rule: each stroke in order, a move to its first point and lines to the rest, with round caps
// and joins and a miter limit of 10. A stroke of one point is a round dot of its width; one of none, nothing.
void paintStrokes(QPainter& painter, const std::vector<Stroke>& strokes);

// The owner's picture of a pad shown at `width` × `height` points: the background scaled to fit and centred
// (white bands around it), else white, and the strokes over it, rendered at scale 2.0 into
// ceil(2 × width) × ceil(2 × height) pixels. Nothing for a size that is not positive or too large.
std::optional<QImage> renderStrokes(const QImage& background, const std::vector<Stroke>& strokes,
                                    double width, double height);

// A surface to draw on with mouse or pen, over an optional background picture (fitted, else white), with
// rounded corners (radius 12) and a hairline border. Strokes are drawn by the stroke rule; what is already
// drawn is kept as a picture (the stroke parts meet with round caps, the same as round joins for the
// opaque pens the screens use), so a repaint costs the new points only. The strokes belong to the owner: the
// pad appends to the owner's list and calls onChange after every change. A press starts a stroke at once with
// the pad's present colour and width; moving extends the last stroke of the list (nothing if the owner
// emptied it); the release calls onEnd, once per drag. A disabled pad takes no input. The pad has no size of
// its own. Main thread.
//
//   std::vector<Stroke> strokes_;  // the screen's
//   auto* pad = new DrawingPad(&strokes_);
//   pad->onEnd = [this] { refreshSaveButton(); };
class DrawingPad : public QWidget {
  public:
    explicit DrawingPad(std::vector<Stroke>* strokes, QWidget* parent = nullptr);

    // The list the pad writes to; the owner keeps it alive as long as the pad.
    void setStrokes(std::vector<Stroke>* strokes);
    void setBackground(QImage background);
    const QImage& background() const { return background_; }
    // For strokes begun from now on.
    void setPen(QColor color, double width);
    // The size of the pad's own points; the pad may be shown smaller or larger, scaled evenly to its width,
    // and its strokes stay in these points. Without it a point is a pixel of the widget.
    void setPointSize(QSizeF size);
    QSizeF pointSize() const { return pointSize_; }
    // Widget pixels per pad point.
    double scale() const;
    QColor color() const { return color_; }
    double penWidth() const { return width_; }
    // True while a drag is under way.
    bool isActive() const { return active_; }

    std::function<void()> onChange;
    std::function<void()> onEnd;

    static constexpr double cornerRadius = 12;
    static constexpr size_t cacheStep = 128;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // What the raster cache already holds of one stroke.
    struct Cached {
        QUuid id;
        size_t points = 0;
        QColor color;
        double width = 0;
        QPointF last;
    };

    void changed();
    bool cacheFits() const;
    void rebuildCache();
    void extendCache();

    std::vector<Stroke>* strokes_;
    // The background and the strokes drawn so far, so that a repaint during a long drag draws only the new
    // points: parts are added once their stroke has grown by `cacheStep` points.
    QImage cache_;
    std::vector<Cached> cached_;
    QImage background_;
    QSizeF pointSize_;
    QColor color_ = Qt::black;
    double width_ = 3;
    bool active_ = false;
};

} // namespace dravik
