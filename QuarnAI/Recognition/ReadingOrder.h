#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "QuarnAI/Image/NormalizedRect.h"

namespace quarn::ReadingOrder {

// Boxes whose vertical centres lie within this fraction of the page height count as one visual row.
inline constexpr double rowTolerance = 0.006;

// Higher on the page first; within one visual row, further left first.
inline bool before(const NormalizedRect& a, const NormalizedRect& b) {
    const double distance = std::abs(a.midY() - b.midY());
    if (distance > rowTolerance) return a.midY() < b.midY();
    return a.minX() < b.minX();
}

// A stable merge sort by `before` on each item's box. The comparison is not transitive (a chain of
// boxes, each within the tolerance of the next, may span more), which the standard sorts do not allow;
// a plain merge never reads out of bounds whatever the comparison answers.
template <typename T, typename BoxOf> void sort(std::vector<T>& items, BoxOf boxOf) {
    std::vector<T> scratch;
    scratch.reserve(items.size());
    for (size_t width = 1; width < items.size(); width *= 2) {
        scratch.clear();
        for (size_t start = 0; start < items.size(); start += 2 * width) {
            const size_t middle = std::min(start + width, items.size());
            const size_t end = std::min(start + 2 * width, items.size());
            size_t left = start;
            size_t right = middle;
            while (left < middle && right < end) {
                // Take from the right only when it strictly comes first, so equals keep their order.
                if (before(boxOf(items[right]), boxOf(items[left]))) {
                    scratch.push_back(std::move(items[right++]));
                } else {
                    scratch.push_back(std::move(items[left++]));
                }
            }
            while (left < middle)
                scratch.push_back(std::move(items[left++]));
            while (right < end)
                scratch.push_back(std::move(items[right++]));
        }
        items.swap(scratch);
    }
}

} // namespace quarn::ReadingOrder
