#pragma once

#include <cstdint>
#include <vector>

#include "QuarnAI/Image/Image.h"

namespace quarn {

// A box in pixels: left and top inside, right and bottom just outside.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool containsCentreOf(const PixelBox& other) const {
        const int x2 = other.left + other.right;
        const int y2 = other.top + other.bottom;
        return x2 >= 2 * left && x2 < 2 * right && y2 >= 2 * top && y2 < 2 * bottom;
    }
    PixelBox united(const PixelBox& other) const;
    bool operator==(const PixelBox&) const = default;
};

// The 8-bit grey page that recognition works on: transparent pixels laid over white, as on paper.
struct GrayPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    static GrayPage of(const Image& image);
    Image toImage() const;
    // Paints the box (clipped to the page) white.
    void whiten(const PixelBox& box);
};

} // namespace quarn
