#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Demo/Zoomable.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace dravik {

class ZoomScope;

// The presenter zoom over a scope's area (the flow screen and the side panel): while `DemoZoom::shown`
// names a registered part, it dims the area and shows a second instance of the first part with that id,
// laid out anew at the zoom area's size × `scale` inside a scroll area, with a bar of buttons, the
// percentage and a hint. Pinch, drag and clicks work on it; it keeps `viewport` and `offset` up to date
// and carries out scroll requests. Empty (hidden, taking no clicks) otherwise. A child of the area and a
// zoom barrier: parts inside the copy belong to no scope. Main thread.
class ZoomLayer : public QWidget {
  public:
    explicit ZoomLayer(ZoomScope& scope);
    ~ZoomLayer() override;

    // The part shown, its copy, the zoom area and the bar's pieces; none while nothing is shown.
    const Zoomable* shownPart() const { return shownPart_; }
    QWidget* copy() const { return copy_; }
    QScrollArea* zoomArea() const { return area_; }
    // The frame the copy is laid out in: the zoom area's size × `scale`.
    QWidget* contentFrame() const { return frame_; }
    QAbstractButton* minusButton() const { return minus_; }
    QAbstractButton* percentButton() const { return percent_; }
    QAbstractButton* plusButton() const { return plus_; }
    QLabel* hint() const { return hint_; }

    // The pinch and the drag as the gestures report them: the magnification since the pinch began, the
    // translation since the drag began.
    void pinchChanged(double magnification);
    void pinchEnded();
    void dragChanged(QPointF translation);
    void dragEnded();
    // A click that nothing inside took: the zoom closes.
    void closeZoom();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void shownChanged(const std::optional<std::string>& shown);
    void sync();
    void appear();
    void disappear();
    void dropCopy();
    void applyScale();
    void writeViewport();
    void takeScrollRequest();
    void scrollTo(ZoomPoint point);
    void fade(double to);

    ZoomScope& scope_;
    DemoZoom& zoom_;
    QScrollArea* area_ = nullptr;
    QWidget* frame_ = nullptr;
    QAbstractButton* minus_ = nullptr;
    QAbstractButton* percent_ = nullptr;
    QAbstractButton* plus_ = nullptr;
    QLabel* hint_ = nullptr;
    QPointer<QWidget> copy_;
    QPointer<Zoomable> shownPart_;
    std::optional<std::string> lastShown_;
    std::optional<double> pinchStart_;
    double pinchMagnification_ = 1.0;
    std::optional<ZoomPoint> dragStart_;
    bool backdropPressed_ = false;
    bool leaving_ = false;
    QVariantAnimation* fade_ = nullptr;
};

} // namespace dravik
