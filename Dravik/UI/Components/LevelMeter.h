#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace dravik {

// The microphone's level: a 14-point capsule track in the secondary colour at 15 %, and over it from the
// leading edge a capsule filled with a gradient of the tint, max(8, W × level) wide (meterFillWidth). The
// level is not clamped: above 1 the fill is wider than the track, and an owner that leaves room (MicBar)
// draws the rest past the track's end. Main thread.
class LevelMeter : public QWidget {
  public:
    explicit LevelMeter(QColor tint, QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return level_; }
    // The fill's width on the present track.
    double fillWidth() const;

    QSize sizeHint() const override { return {160, trackHeight}; }
    QSize minimumSizeHint() const override { return {24, trackHeight}; }

    static constexpr int trackHeight = 14;

    // Paints the fill of `fillWidth` points from the track's leading edge (for the part past the track).
    static void paintFill(QPainter& painter, const QRectF& track, double fillWidth, const QColor& tint);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    double level_ = 0;
};

} // namespace dravik
