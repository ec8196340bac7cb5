#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Image/Image.h"

// PNG and JPEG in memory. Decoders read the header first and refuse sizes that Image does not allow
// before any pixel memory is taken; broken or truncated data gives nothing.
namespace quarn::ImageCodec {

bool looksLikePNG(std::string_view bytes);
bool looksLikeJPEG(std::string_view bytes);

std::optional<Image> decodePNG(std::string_view bytes);
std::optional<Image> decodeJPEG(std::string_view bytes);
// Whichever of the two the bytes start like; nothing for anything else.
std::optional<Image> decode(std::string_view bytes);

// RGBA when any pixel is transparent, else RGB.
std::optional<std::string> encodePNG(const Image& image);
// Quality from 0 to 1. JPEG has no alpha: transparent pixels are laid over white.
std::optional<std::string> encodeJPEG(const Image& image, double quality);

} // namespace quarn::ImageCodec
