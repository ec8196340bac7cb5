/*
 * Holds one window's zoom state as observable values and works out the scroll that keeps a point
 * still when the scale changes. zoom reads the viewport and offset that were last set, so both
 * must be current before it is called. Its answer goes out as a scrollTo request; offset itself is
 * left alone.
 */
#include "Dravik/Model/Demo/DemoZoom.h"

#include <algorithm>
#include <cmath>

namespace dravik {

DemoZoom::DemoZoom(quarn::MainQueue& queue)
    : queue_(queue), targets_({}, queue), shown_(std::nullopt, queue), scale_(minimumScale, queue),
      viewport_({}, queue), offset_({}, queue), scrollTo_(std::nullopt, queue) {}

void DemoZoom::requireMain(const char* where) const {
    quarn::requireMainThread(queue_, where);
}

void DemoZoom::setTargets(std::vector<std::string> targets) {
    requireMain("DemoZoom::setTargets");
    targets_.setIfChanged(std::move(targets));
    auto shown = shown_.get();
    if (!shown) return;
    auto list = targets_.get();
    // Closing goes through setShown, so the scale is reset along with it.
    if (std::find(list.begin(), list.end(), *shown) == list.end()) setShown(std::nullopt);
}

void DemoZoom::setShown(std::optional<std::string> shown) {
    requireMain("DemoZoom::setShown");
    // Setting the item already shown changes nothing and keeps its scale.
    if (shown_.setIfChanged(std::move(shown))) scale_.setIfChanged(minimumScale);
}

void DemoZoom::setScale(double scale) {
    requireMain("DemoZoom::setScale");
    scale_.setIfChanged(scale);
}

void DemoZoom::setViewport(ZoomRect viewport) {
    requireMain("DemoZoom::setViewport");
    viewport_.setIfChanged(viewport);
}

void DemoZoom::setOffset(ZoomPoint offset) {
    requireMain("DemoZoom::setOffset");
    offset_.setIfChanged(offset);
}

void DemoZoom::setScrollTo(std::optional<ZoomPoint> request) {
    requireMain("DemoZoom::setScrollTo");
    scrollTo_.setIfChanged(request);
}

void DemoZoom::zoom(double factor, std::optional<ZoomPoint> anchor) {
    requireMain("DemoZoom::zoom");
    double old = scale_.get();
    double product = factor * old;
    double clamped =
        std::isnan(product) ? minimumScale : std::min(std::max(product, minimumScale), maximumScale);
    setScale(clamped);
    double now = scale_.get();
    if (now == old) return;

    auto area = viewport_.get();
    // A given anchor is in window coordinates and is moved into the zoom area's own; the middle
    // already is.
    auto a = anchor ? ZoomPoint{anchor->x - area.x, anchor->y - area.y}
                    : ZoomPoint{area.width * 0.5, area.height * 0.5};
    double ratio = now / old;
    auto start = offset_.get();
    // Not-a-number fails the comparison and becomes 0 as well.
    auto floorAtZero = [](double value) { return value >= 0 ? value : 0.0; };
    // The content under the anchor grows by the ratio. From scale 1 to 2, anchor 100 and offset 50
    // give 2 × 150 - 100 = 200.
    setScrollTo(
        ZoomPoint{floorAtZero(ratio * (a.x + start.x) - a.x), floorAtZero(ratio * (a.y + start.y) - a.y)});
}

} // namespace dravik
