/*
 * Enforces the size limits for pictures, fills one-colour pictures within them and checks existing
 * pictures for size and opacity.
 */
#include "QuarnAI/Image/Image.h"

namespace quarn {

bool Image::allowedSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return false;
    // The side limits come first and keep this product at 900 million or less, far inside int64_t.
    return width * height <= maxPixels;
}

std::optional<Image> Image::filled(int width, int height, uint32_t rgbaColour) {
    if (!allowedSize(width, height)) return std::nullopt;
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    // The colour is packed as 0xRRGGBBAA: 0xff000080 becomes the bytes ff, 00, 00, 80, a
    // half-transparent red.
    const uint8_t channels[4] = {uint8_t(rgbaColour >> 24), uint8_t(rgbaColour >> 16),
                                 uint8_t(rgbaColour >> 8), uint8_t(rgbaColour)};
    for (size_t offset = 0; offset < image.rgba.size(); offset += 4) {
        for (int channel = 0; channel < 4; ++channel)
            image.rgba[offset + channel] = channels[channel];
    }
    return image;
}

bool Image::isValid() const {
    return allowedSize(width, height) && rgba.size() == bytesPerRow() * static_cast<size_t>(height);
}

bool Image::isOpaque() const {
    for (size_t offset = 3; offset < rgba.size(); offset += 4) {
        if (rgba[offset] != 255) return false;
    }
    return true;
}

} // namespace quarn
