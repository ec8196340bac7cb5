/*
 * Turns wheel movement into a bounded zoom scale and finds the scroll that keeps the pointed-at
 * spot still. A wheel delta becomes a ratio in factor, zoomed applies it to the old scale, and
 * anchoredScroll lays the pages out at both scales to carry the spot over. fitScale inverts the
 * width rule of pages, leaving its rounding aside. Nothing is kept between calls.
 */
#include "Dravik/Model/Components/PdfZoom.h"

#include <algorithm>
#include <cmath>

namespace dravik::PdfZoom {

double factor(double deltaY, bool precise) {
    if (!std::isfinite(deltaY) || deltaY == 0) return 1;
    // The exponential makes deltas add up: events of 10 and 20 zoom exactly as far as one of 30.
    if (precise) return std::exp(deltaY * 0.01);
    return deltaY > 0 ? notchFactor : 1 / notchFactor;
}

double zoomed(double old, double factor, double fit, double maximum) {
    return std::min(std::max(old * factor, fit), maximum);
}

std::vector<PageRect> Layout::pages(const std::vector<PointSize>& sizes, double scale,
                                    int viewportWidth) const {
    std::vector<PageRect> rects;
    rects.reserve(sizes.size());
    int widest = 0;
    for (const auto& size : sizes) {
        PageRect rect;
        rect.width = static_cast<int>(std::lround(size.width * resolution * scale));
        rect.height = static_cast<int>(std::lround(size.height * resolution * scale));
        widest = std::max(widest, rect.width);
        rects.push_back(rect);
    }
    const int contentWidth = widest + marginLeft + marginRight;
    int y = marginTop;
    // Placing needs a second pass, because x depends on the widest page, known only after all are
    // measured.
    for (auto& rect : rects) {
        rect.x = (std::max(contentWidth, viewportWidth) - rect.width) / 2;
        rect.y = y;
        y += rect.height + spacing;
    }
    return rects;
}

double Layout::fitScale(const std::vector<PointSize>& sizes, int viewportWidth) const {
    double widest = 0;
    for (const auto& size : sizes)
        widest = std::max(widest, size.width);
    const int room = viewportWidth - marginLeft - marginRight;
    if (!(widest > 0) || room <= 0 || !(resolution > 0)) return 0;
    // With the default layout, a 600-point page in an 812-pixel viewport gives 800 / (600 × 4/3) =
    // 1.
    return room / (widest * resolution);
}

Scroll anchoredScroll(const Layout& layout, const std::vector<Layout::PointSize>& sizes, double oldScale,
                      double newScale, int viewportWidthBefore, int viewportWidthAfter, double pointerX,
                      double pointerY, double scrollX, double scrollY) {
    const double contentX = pointerX + scrollX;
    const double contentY = pointerY + scrollY;
    const auto before = layout.pages(sizes, oldScale, viewportWidthBefore);
    if (before.empty() || !(oldScale > 0)) return {scrollX, scrollY};
    // The page under the pointer, or the last one that starts above it.
    size_t page = 0;
    for (size_t index = 0; index < before.size(); ++index) {
        // A point in the gap below a page stays with that page; one above the first page keeps
        // index 0.
        if (before[index].y <= contentY) page = index;
    }
    const auto after = layout.pages(sizes, newScale, viewportWidthAfter);
    const auto& old = before[page];
    const auto& now = after[page];
    // The point in page pixels at the old scale, carried over by the pages' own growth.
    const double ratioX = old.width > 0 ? double(now.width) / old.width : newScale / oldScale;
    const double ratioY = old.height > 0 ? double(now.height) / old.height : newScale / oldScale;
    // The ratio comes from rounded page sizes, so page edges land on page edges. A page at y 6
    // growing from 100 to 200 pixels moves content y 56 to 6 + 50 × 2 = 106.
    const double newX = now.x + (contentX - old.x) * ratioX;
    const double newY = now.y + (contentY - old.y) * ratioY;
    return {newX - pointerX, newY - pointerY};
}

} // namespace dravik::PdfZoom
