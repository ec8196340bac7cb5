/*
 * Loads, scales, crops and writes pictures on top of ImageCodec. File contents and bytes in memory
 * share one decoding path, imageFrom. crop enlarges small parts through scale, and jpegData
 * shrinks large pictures through it before encoding. The in-memory functions return nothing for
 * images or sizes they cannot use, while on the file side a failed decode or encode becomes a
 * QuarnError with a message for the user.
 */
#include "QuarnAI/Image/ImageHelpers.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Image/ImageCodec.h"
#include "QuarnAI/Modules/OpenCVFunctions.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn::OCREngine {

namespace {

// Compressed pictures are far smaller than their pixels; this leaves room for a 64-megapixel PNG.
constexpr size_t maxImageFileBytes = 256 * 1024 * 1024;

// Edges in pixels, kept fractional and possibly outside the image until crop clips and rounds
// them.
struct PixelRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool isEmpty() const { return !(right > left) || !(bottom > top); }
};

// Checks no bounds: the area must lie inside the image, as crop ensures by clipping first.
Image cut(const Image& image, int left, int top, int width, int height) {
    Image part{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int row = 0; row < height; ++row)
        std::copy_n(image.pixel(left, top + row), part.bytesPerRow(), part.pixel(0, row));
    return part;
}

void writeEncoded(const std::optional<std::string>& bytes, const std::filesystem::path& file,
                  const char* failure) {
    // Missing bytes mean that the encoder refused the image; the target file is then left
    // untouched.
    if (!bytes) throw QuarnError(failure);
    try {
        writeAtomically(file, *bytes);
    } catch (const NotRegularFileError& refused) {
        throw QuarnError(std::string(failure) + ": " + refused.errorDescription().value_or(file.string()));
    } catch (const std::filesystem::filesystem_error& error) {
        throw QuarnError(std::string(failure) + ": " + file.string() + " (" + systemErrorText(error.code()) +
                         ")");
    }
}

void createFolderOf(const std::filesystem::path& file) {
    auto folder = file.parent_path();
    // A bare file name has an empty parent and needs no folder.
    if (!folder.empty()) createFolders(folder);
}

} // namespace

Image loadImage(const std::filesystem::path& file) {
    auto bytes = readRegularFileIfPossible(file, maxImageFileBytes);
    // No bytes and bytes that do not decode end in the same error.
    std::optional<Image> image = bytes ? imageFrom(*bytes) : std::nullopt;
    if (!image) throw QuarnError("이미지를 열지 못했다: " + file.filename().string());
    return std::move(*image);
}

std::optional<Image> imageFrom(std::string_view bytes) {
    return ImageCodec::decode(bytes);
}

std::optional<Image> scale(const Image& image, double factor) {
    if (!std::isfinite(factor) || !image.isValid()) return std::nullopt;
    // The tiny allowance keeps 160 / 33 × 33 at 160 rather than 159.99999999999997.
    const double width = std::max(1.0, std::floor(factor * image.width + 1e-9));
    // At least 1 keeps thin pictures alive: 1000 × 2 at 0.1 becomes 100 × 1. A zero or negative
    // factor gives 1 × 1.
    const double height = std::max(1.0, std::floor(factor * image.height + 1e-9));
    // Capped before the cast, since converting a double beyond int64_t is undefined; 1e12 is still
    // far over the side limit and is refused.
    if (!Image::allowedSize(static_cast<int64_t>(std::min(width, 1e12)),
                            static_cast<int64_t>(std::min(height, 1e12))))
        return std::nullopt;
    Image result{static_cast<int>(width), static_cast<int>(height), {}};
    result.rgba.resize(result.bytesPerRow() * result.height);

    // The factor is not passed on, only the target with its rounded size.
    OwnModule::loaded<OpenCVFunctions>().resample(image, image.isOpaque(), result);
    return result;
}

std::optional<Image> crop(const Image& image, const NormalizedRect& rect, double margin, double headroom,
                          int minimumSide) {
    if (!image.isValid()) return std::nullopt;
    const double imageWidth = image.width;
    const double imageHeight = image.height;
    PixelRect pixels{rect.x * imageWidth, rect.y * imageHeight, (rect.x + rect.width) * imageWidth,
                     (rect.y + rect.height) * imageHeight};
    // A rectangle with negative width or height is turned round instead of refused.
    if (pixels.right < pixels.left) std::swap(pixels.left, pixels.right);
    if (pixels.bottom < pixels.top) std::swap(pixels.top, pixels.bottom);

    // The margin is a share of the rectangle's own side, added at both ends. On a 1000 × 1000
    // image, x 0.25, y 0.5 and sides of 0.25 with margin 0.1 grow from 250–500 by 500–750 to
    // 225–525 by 475–775.
    const double growX = margin * pixels.width();
    const double growY = margin * pixels.height();
    pixels = {pixels.left - growX, pixels.top - growY, pixels.right + growX, pixels.bottom + growY};
    if (pixels.isEmpty()) return std::nullopt;
    // Headroom extends the top only and is measured on the grown height: 0.5 of 300 moves the top
    // from 475 to 325.
    pixels.top -= headroom * pixels.height();

    PixelRect clipped{std::max(pixels.left, 0.0), std::max(pixels.top, 0.0),
                      std::min(pixels.right, imageWidth), std::min(pixels.bottom, imageHeight)};
    // NaN fails every comparison, so isEmpty also turns away rectangles that are not numbers at all.
    if (clipped.isEmpty()) return std::nullopt;
    // Rounding outward keeps partly covered pixels: 10.2 to 20.1 becomes 10 to 21. Clipping came
    // first, so the result stays inside the image and is at least one pixel wide and high.
    const int left = static_cast<int>(std::floor(clipped.left));
    const int top = static_cast<int>(std::floor(clipped.top));
    const int right = static_cast<int>(std::ceil(clipped.right));
    const int bottom = static_cast<int>(std::ceil(clipped.bottom));
    Image part = cut(image, left, top, right - left, bottom - top);

    const int shorter = std::min(part.width, part.height);
    if (shorter < minimumSide) {
        // A 40 × 20 part with a minimum of 60 is scaled by 3 to 120 × 60. If the enlarged size is
        // not allowed, the part is returned as it was cut.
        if (auto enlarged = scale(part, static_cast<double>(minimumSide) / std::max(shorter, 1)))
            return enlarged;
    }
    return part;
}

std::optional<std::string> jpegData(const Image& image, int maxSide, double quality) {
    const double factor = static_cast<double>(maxSide) / std::max({image.width, image.height, 1});
    // Only shrinks: 4000 × 3000 with maxSide 1000 gives 0.25 and 1000 × 750, while a picture that
    // already fits is encoded at its own size.
    if (factor < 1) {
        if (auto smaller = scale(image, factor)) return ImageCodec::encodeJPEG(*smaller, quality);
    }
    return ImageCodec::encodeJPEG(image, quality);
}

void writePNG(const Image& image, const std::filesystem::path& file) {
    // Runs before encoding, so the folder exists afterwards even if the image is refused.
    createFolderOf(file);
    writeEncoded(ImageCodec::encodePNG(image), file, "PNG를 쓰지 못했다");
}

void writeJPEG(const Image& image, const std::filesystem::path& file, double quality) {
    createFolderOf(file);
    writeEncoded(ImageCodec::encodeJPEG(image, quality), file, "JPEG를 쓰지 못했다");
}

} // namespace quarn::OCREngine
