#pragma once

#include <vector>

namespace dravik {

// The PDF preview's zoom rules: Ctrl with the wheel zooms around the pointer, between the scale at which the
// pages fit the view and a fixed maximum. Any thread.
namespace PdfZoom {

// Most the preview enlarges a page: five times its printed size.
inline constexpr double maximumScale = 5.0;
// Smaller changes (at a bound) leave scale and scroll alone; the event is still taken.
inline constexpr double minimumChange = 0.001;
// One wheel notch zooms by this factor.
inline constexpr double notchFactor = 1.15;

// The factor of one wheel event with vertical delta `deltaY`: e^(deltaY × 0.01) for precise (pixel) deltas,
// else 1.15 for a notch up and 1 / 1.15 for a notch down. 1 for a zero or not-finite delta.
double factor(double deltaY, bool precise);
// min(max(old × factor, fit), maximum): the lower bound first, so a fit above the maximum gives the maximum.
double zoomed(double old, double factor, double fit, double maximum = maximumScale);

// A page's place in the view's scrolled content, in pixels.
struct PageRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PageRect&) const = default;
};

// How the view lays its pages out: one column, centred in the wider of the content and the viewport,
// `spacing` pixels apart, inside the margins; a page of w × h points is round(w × resolution × scale)
// pixels wide (resolution: pixels per point at scale 1).
struct Layout {
    double resolution = 96.0 / 72.0;
    int marginLeft = 6;
    int marginTop = 6;
    int marginRight = 6;
    int marginBottom = 6;
    int spacing = 3;

    struct PointSize {
        double width = 0;
        double height = 0;
    };
    std::vector<PageRect> pages(const std::vector<PointSize>& sizes, double scale, int viewportWidth) const;
    // The scale at which the widest page fills the viewport's width between the margins; 0 when nothing fits
    // (no pages, a viewport no wider than the margins).
    double fitScale(const std::vector<PointSize>& sizes, int viewportWidth) const;
};

// Where the content must scroll to keep the document point under the pointer in place after the scale went
// from `oldScale` to `newScale`: the pointer at `pointerX`, `pointerY` in the viewport, the content scrolled
// by `scrollX`, `scrollY`. The point is taken relative to the page under it (or the nearest page), so fixed
// margins and spacing do not drift.
struct Scroll {
    double x = 0;
    double y = 0;
};
Scroll anchoredScroll(const Layout& layout, const std::vector<Layout::PointSize>& sizes, double oldScale,
                      double newScale, int viewportWidthBefore, int viewportWidthAfter, double pointerX,
                      double pointerY, double scrollX, double scrollY);

} // namespace PdfZoom

} // namespace dravik
