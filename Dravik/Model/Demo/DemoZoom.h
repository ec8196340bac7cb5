#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"

namespace dravik {

// A point in the window's content coordinates (origin top-left, y downwards), in points.
struct ZoomPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ZoomPoint&) const = default;
};

struct ZoomRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ZoomRect&) const = default;
};

// The presenter zoom of one demo window: the registered targets, the one shown enlarged, its factor, the
// zoom area and its scrolling. Each property is observed on its own; a write equal to the present value is
// silent. After every write of `targets` or `shown` their rules run: a changed `shown` puts `scale` back to
// 1.0, and `targets` that no longer hold `shown` close the zoom. Confined to the main thread of its queue.
class DemoZoom {
  public:
    static constexpr double minimumScale = 1.0;
    static constexpr double maximumScale = 4.0;

    explicit DemoZoom(quarn::MainQueue& queue = quarn::MainQueue::shared());
    DemoZoom(const DemoZoom&) = delete;
    DemoZoom& operator=(const DemoZoom&) = delete;

    // Ids of the registered zoom items in the order the zoom layer received them; duplicates stay.
    const quarn::Observable<std::vector<std::string>>& targets() const { return targets_; }
    // The item shown enlarged; none hides the zoom.
    const quarn::Observable<std::optional<std::string>>& shown() const { return shown_; }
    const quarn::Observable<double>& scale() const { return scale_; }
    // The zoom area's frame in the window's content coordinates.
    const quarn::Observable<ZoomRect>& viewport() const { return viewport_; }
    // The zoom area's scroll offset: the top-left of the visible part of the enlarged content.
    const quarn::Observable<ZoomPoint>& offset() const { return offset_; }
    // A scroll the zoom layer is asked for; the layer takes it and writes none back.
    const quarn::Observable<std::optional<ZoomPoint>>& scrollTo() const { return scrollTo_; }

    void setTargets(std::vector<std::string> targets);
    void setShown(std::optional<std::string> shown);
    // Stored as given: callers other than `zoom` store exactly 1.0.
    void setScale(double scale);
    void setViewport(ZoomRect viewport);
    void setOffset(ZoomPoint offset);
    void setScrollTo(std::optional<ZoomPoint> request);

    // Multiplies `scale` by `factor`, kept within 1.0 to 4.0 (not a number gives 1.0), and, when the scale
    // changed, asks for the scroll that keeps `anchor` (the middle of the zoom area when none) still.
    void zoom(double factor, std::optional<ZoomPoint> anchor = std::nullopt);

  private:
    void requireMain(const char* where) const;

    quarn::MainQueue& queue_;
    quarn::Observable<std::vector<std::string>> targets_;
    quarn::Observable<std::optional<std::string>> shown_;
    quarn::Observable<double> scale_;
    quarn::Observable<ZoomRect> viewport_;
    quarn::Observable<ZoomPoint> offset_;
    quarn::Observable<std::optional<ZoomPoint>> scrollTo_;
};

} // namespace dravik
