#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The stand-in's look at the pictures a chat request carries, so that an answer can follow what a
// picture shows as a vision model's would: whether enough pixels near a colour lie in a box of it.
namespace fakeollama::imagelook {

// Requests may carry pictures of any size; larger ones are not looked at (no match), so a hostile body
// cannot make the stand-in take gigabytes.
inline constexpr size_t maxEncodedBytes = 32 * 1024 * 1024;
inline constexpr int64_t maxPixels = 16LL * 1000 * 1000;
inline constexpr int64_t maxSide = 16'384;
// Only the first pictures of a message are looked at, and together no more than maxPixels.
inline constexpr size_t maxPictures = 8;

// {"colour": "#RRGGBB", "tolerance": N, "region": [left, top, right, bottom], "minShare": f}
struct Look {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    // Largest difference of any channel from the colour for a pixel to count.
    int tolerance = 40;
    // The box, in fractions of the width and height.
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;
    // Counted pixels / pixels of the box needed.
    double minShare = 0.01;
};

// Decoded pixels, three bytes (RGB) each, row by row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Throws std::runtime_error naming `where` (and the member) when `value` is not one look or a non-empty
// list of looks.
void checkLooks(const nlohmann::json& value, const std::string& where);
// The looks of a checked value.
std::vector<Look> looksOf(const nlohmann::json& value);

// The picture in base64 text (PNG or JPEG); nothing for broken text, broken or truncated data, other
// formats and sizes over the limits or over `pixelBudget` pixels.
std::optional<Picture> decodePicture(std::string_view base64, int64_t pixelBudget = maxPixels);
bool hasLook(const Picture& picture, const Look& look);

} // namespace fakeollama::imagelook
