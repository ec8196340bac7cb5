#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "QuarnAI/Image/Image.h"

// Camera frames as the capture device hands them over, turned into pictures. Stateless; any thread.
namespace dravik::CameraFrames {

enum class PixelFormat {
    // Packed 4:2:2, Y0 U Y1 V for every two pixels, BT.601 studio range.
    yuyv,
    // One JPEG picture per frame.
    mjpeg,
};

struct Layout {
    PixelFormat format = PixelFormat::yuyv;
    int width = 0;
    int height = 0;
    // Bytes from the start of one row to the next (YUYV only); at least the row's own bytes.
    size_t bytesPerLine = 0;
};

// Nothing when the bytes do not hold a whole frame of that size.
std::optional<quarn::Image> fromYUYV(std::span<const uint8_t> bytes, int width, int height,
                                     size_t bytesPerLine);
// Nothing for a broken, truncated or oversized JPEG: such a frame is dropped.
std::optional<quarn::Image> fromMJPEG(std::span<const uint8_t> bytes);
std::optional<quarn::Image> decode(const Layout& layout, std::span<const uint8_t> bytes);

} // namespace dravik::CameraFrames
