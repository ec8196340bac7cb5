#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Image/NormalizedRect.h"

// Loading, decoding, scaling, cropping, encoding and writing of images. Stateless: every call may run on
// any thread at the same time as others.
namespace quarn::OCREngine {

// Throws QuarnError "이미지를 열지 못했다: <file name>" when the file is missing, not a regular file, too
// large or not a PNG or JPEG that decodes whole.
Image loadImage(const std::filesystem::path& file);
// Nothing when the bytes are not a whole PNG or JPEG of an allowed size.
std::optional<Image> imageFrom(std::string_view bytes);

// ⌊factor × width⌋ × ⌊factor × height⌋, each at least 1, with high-quality interpolation; nothing when
// the size is not finite or too large. OpenCV resamples, loaded on first use: when it cannot be, throws
// OwnModule's QuarnError naming it.
std::optional<Image> scale(const Image& image, double factor);

// The part of the image under `rect`, grown by `margin` of its width on each side and of its height at
// the top and bottom, then raised by `headroom` of that height (the bottom edge stays), clipped to the
// image and widened to whole pixels; a crop whose shorter side is under `minimumSide` is enlarged so that
// that side reaches it. Nothing when the rectangle misses the image or is empty.
std::optional<Image> crop(const Image& image, const NormalizedRect& rect, double margin = 0,
                          double headroom = 0, int minimumSide = 1);

// JPEG bytes of the image shrunk (never enlarged) so that its longer side is at most `maxSide`.
std::optional<std::string> jpegData(const Image& image, int maxSide, double quality);

// Write atomically, creating the file's folder; the folder's failure is thrown as the file system's error,
// any other failure as QuarnError "PNG를 쓰지 못했다" / "JPEG를 쓰지 못했다". Neither scales the image.
void writePNG(const Image& image, const std::filesystem::path& file);
void writeJPEG(const Image& image, const std::filesystem::path& file, double quality);

} // namespace quarn::OCREngine
