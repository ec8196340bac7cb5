/*
 * Turns raw camera buffers into images: `decode` picks the converter by the layout's pixel format,
 * and a buffer that fails the checks gives nullopt instead of a partial image. YUYV is converted
 * here in integer arithmetic, while JPEG data goes to the image codec.
 */
#include "Dravik/UI/Camera/CameraFrames.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "QuarnAI/Image/ImageCodec.h"

namespace dravik::CameraFrames {

namespace {

uint8_t clampToByte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// BT.601 studio range to full-range RGB in 8.8 fixed point, so that every build gives the same bytes.
void writeRGB(uint8_t* pixel, int y, int u, int v) {
    // Adding 128 before the shift rounds to nearest. With u = v = 128, y = 235 gives (298 * 219 +
    // 128) >> 8 = 255 and y = 16 gives 0; values outside that range overshoot, hence the clamp.
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    pixel[0] = clampToByte((c + 409 * e + 128) >> 8);
    pixel[1] = clampToByte((c - 100 * d - 208 * e + 128) >> 8);
    pixel[2] = clampToByte((c + 516 * d + 128) >> 8);
    pixel[3] = 255;
}

} // namespace

std::optional<quarn::Image> fromYUYV(std::span<const uint8_t> bytes, int width, int height,
                                     size_t bytesPerLine) {
    if (width <= 0 || height <= 0 || !quarn::Image::allowedSize(width, height)) return std::nullopt;
    // An odd width still takes a whole pair for its last pixel.
    const size_t rowBytes = static_cast<size_t>(width + 1) / 2 * 4;
    if (bytesPerLine < rowBytes) return std::nullopt;
    // The last row may lack its padding: width 4, height 2 and 16 bytes per line need 16 + 8 = 24
    // bytes, not 32. Height is at least 1 here, so the subtraction cannot wrap.
    if (bytes.size() < bytesPerLine * (static_cast<size_t>(height) - 1) + rowBytes) return std::nullopt;
    quarn::Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int row = 0; row < height; ++row) {
        const uint8_t* source = bytes.data() + static_cast<size_t>(row) * bytesPerLine;
        for (int x = 0; x < width; x += 2, source += 4) {
            // Four bytes hold Y0, U, Y1, V: two pixels with their own brightness and one shared
            // colour.
            writeRGB(image.pixel(x, row), source[0], source[1], source[3]);
            if (x + 1 < width) writeRGB(image.pixel(x + 1, row), source[2], source[1], source[3]);
        }
    }
    return image;
}

std::optional<quarn::Image> fromMJPEG(std::span<const uint8_t> bytes) {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!quarn::ImageCodec::looksLikeJPEG(data)) return std::nullopt;
    return quarn::ImageCodec::decodeJPEG(data);
}

std::optional<quarn::Image> decode(const Layout& layout, std::span<const uint8_t> bytes) {
    switch (layout.format) {
    case PixelFormat::yuyv:
        return fromYUYV(bytes, layout.width, layout.height, layout.bytesPerLine);
    case PixelFormat::mjpeg:
        return fromMJPEG(bytes);
    }
    // Reached only by a format value outside the two cases.
    return std::nullopt;
}

} // namespace dravik::CameraFrames
