/*
 * Turns colour images into one grey byte per pixel and back, and paints boxes white on such a
 * page. Pixels lie row after row without padding, which the flat index and the row offsets both
 * rely on.
 */
#include "QuarnAI/Recognition/GrayPage.h"

#include <algorithm>

namespace quarn {

PixelBox PixelBox::united(const PixelBox& other) const {
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

GrayPage GrayPage::of(const Image& image) {
    GrayPage page{image.width, image.height,
                  std::vector<uint8_t>(static_cast<size_t>(image.width) * image.height)};
    for (size_t pixel = 0; pixel < page.pixels.size(); ++pixel) {
        const uint8_t* rgba = &image.rgba[pixel * 4];
        // Rec. 601 luma in fixed point, then over white by alpha.
        const int luma = (rgba[0] * 299 + rgba[1] * 587 + rgba[2] * 114 + 500) / 1000;
        // Adding 127 rounds to the nearest value. Black at alpha 255 gives 127 / 255 = 0; at alpha
        // 0 it gives 65152 / 255 = 255, white.
        page.pixels[pixel] = static_cast<uint8_t>((luma * rgba[3] + 255 * (255 - rgba[3]) + 127) / 255);
    }
    return page;
}

Image GrayPage::toImage() const {
    Image image{width, height, std::vector<uint8_t>(pixels.size() * 4)};
    for (size_t pixel = 0; pixel < pixels.size(); ++pixel) {
        std::fill_n(&image.rgba[pixel * 4], 3, pixels[pixel]);
        image.rgba[pixel * 4 + 3] = 255;
    }
    return image;
}

void GrayPage::whiten(const PixelBox& box) {
    // Clamping keeps each fill inside its row: left -5 and right 3 paint columns 0 to 2.
    const int left = std::clamp(box.left, 0, width);
    const int right = std::clamp(box.right, 0, width);
    const int top = std::clamp(box.top, 0, height);
    const int bottom = std::clamp(box.bottom, 0, height);
    for (int y = top; y < bottom; ++y)
        std::fill(pixels.begin() + static_cast<size_t>(y) * width + left,
                  pixels.begin() + static_cast<size_t>(y) * width + right, uint8_t{255});
}

} // namespace quarn
