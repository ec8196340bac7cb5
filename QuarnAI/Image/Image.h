#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarn {

// A decoded picture: 8-bit RGBA pixels, row by row from the top, alpha straight (not premultiplied). A
// plain value that any thread may read; the helpers never change an image but make new ones.
struct Image {
    // Larger pictures are refused before their pixels are allocated, so a hostile header cannot claim
    // gigabytes: 64 million pixels (256 MB of RGBA) and no side over 30,000 pixels.
    static constexpr int64_t maxPixels = 64LL * 1000 * 1000;
    static constexpr int64_t maxSide = 30'000;

    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    // Whether a picture of this size may be made at all.
    static bool allowedSize(int64_t width, int64_t height);
    // A picture of one colour; nothing when the size is not allowed.
    static std::optional<Image> filled(int width, int height, uint32_t rgbaColour = 0xffffffff);

    size_t bytesPerRow() const { return static_cast<size_t>(width) * 4; }
    const uint8_t* pixel(int x, int y) const {
        return rgba.data() + y * bytesPerRow() + static_cast<size_t>(x) * 4;
    }
    uint8_t* pixel(int x, int y) { return rgba.data() + y * bytesPerRow() + static_cast<size_t>(x) * 4; }
    // A size that is allowed and pixels that fill it exactly.
    bool isValid() const;
    // True when no pixel is even partly transparent.
    bool isOpaque() const;

    bool operator==(const Image&) const = default;
};

} // namespace quarn
