/*
 * Checks the colour rules of a script and tests pictures sent as base64 text against them.
 * checkLooks() validates the JSON first; looksOf() then turns it into Look values without checking
 * again, so it must only get values that passed. Separately, decodePicture() turns the text into
 * bytes, picks the PNG or JPEG decoder from the leading bytes and yields plain RGB rows. hasLook()
 * brings both sides together by counting close pixels inside a box. No state is kept between
 * calls; a bad script throws, while a bad picture just gives an empty result.
 */
#include "ImageLook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace fakeollama::imagelook {

using nlohmann::json;

namespace {

// A progressive JPEG may hold any number of scans, each a pass over the whole picture.
constexpr int maxLookScans = 100;

[[noreturn]] void badLook(const std::string& where, const std::string& problem) {
    throw std::runtime_error(where + ": " + problem);
}

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// "#RRGGBB" as its three channels.
std::optional<std::array<uint8_t, 3>> colourOf(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<uint8_t, 3> channels{};
    // Digits of channel n sit at 1 + 2n and 2 + 2n, after the '#': "#1E90FF" gives 1 * 16 + 14 =
    // 30, then 144 and 255.
    for (size_t channel = 0; channel < 3; ++channel) {
        auto high = hexDigit(text[1 + channel * 2]);
        auto low = hexDigit(text[2 + channel * 2]);
        if (!high || !low) return std::nullopt;
        channels[channel] = static_cast<uint8_t>(*high * 16 + *low);
    }
    return channels;
}

// The type is tested first because get<double>() throws on a value that is not a number.
bool isFraction(const json& value) {
    return value.is_number() && value.get<double>() >= 0 && value.get<double>() <= 1;
}

// Everything lookOf() relies on is established here, so a member added to one must be added to the
// other. Unknown members are refused, which makes a misspelt name an error instead of a silent
// default.
void checkLook(const json& look, const std::string& where) {
    if (!look.is_object())
        badLook(where, "expected {\"colour\": \"#RRGGBB\", \"tolerance\": N, \"region\": [left, top, right, "
                       "bottom], \"minShare\": f}");
    // The one required member: lookOf() reads it without testing for it.
    if (!look.contains("colour")) badLook(where, "no \"colour\"");
    for (const auto& [key, value] : look.items()) {
        const std::string at = where + "." + key;
        if (key == "colour") {
            if (!colourOf(value)) badLook(at, "expected \"#RRGGBB\"");
        } else if (key == "tolerance") {
            if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255)
                badLook(at, "expected a whole number from 0 to 255");
        } else if (key == "region") {
            // The tests run in this order because the comparisons index four elements and read
            // them as numbers. Strict comparison keeps the box from having no width or height.
            if (!value.is_array() || value.size() != 4 ||
                !std::all_of(value.begin(), value.end(), isFraction) ||
                !(value[0].get<double>() < value[2].get<double>()) ||
                !(value[1].get<double>() < value[3].get<double>()))
                badLook(at, "expected [left, top, right, bottom], fractions from 0 to 1, left < right, "
                            "top < bottom");
        } else if (key == "minShare") {
            // Zero is refused because a share of 0 would match every picture, even with no pixel
            // near the colour.
            if (!value.is_number() || !(value.get<double>() > 0) || value.get<double>() > 1)
                badLook(at, "expected a number above 0 and at most 1");
        } else {
            badLook(at, "unknown member (colour, tolerance, region, minShare)");
        }
    }
}

// Needs a value that passed checkLook(): the colour is dereferenced untested. Members left out
// keep the defaults of Look, so without "region" the box is the whole picture.
Look lookOf(const json& value) {
    Look look;
    const auto colour = colourOf(value["colour"]);
    look.red = (*colour)[0];
    look.green = (*colour)[1];
    look.blue = (*colour)[2];
    look.tolerance = value.value("tolerance", look.tolerance);
    if (value.contains("region")) {
        const json& box = value["region"];
        look.left = box[0].get<double>();
        look.top = box[1].get<double>();
        look.right = box[2].get<double>();
        look.bottom = box[3].get<double>();
    }
    look.minShare = value.value("minShare", look.minShare);
    return look;
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with optional padding; nothing for any other character or a stray last one.
std::optional<std::string> fromBase64(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One left-over character carries 6 bits, too few for a byte; two give one byte and three give
    // two.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const int value = base64Value(c);
        if (value < 0) return std::nullopt;
        // Old bits shifted out at the top do no harm, since at most 12 low bits are still needed
        // at this point.
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            // Takes the oldest 8 waiting bits and keeps the rest for the next round. "TQ" is 19
            // and 16, so the buffer holds 1232 with 12 bits; 1232 >> 4 is 77, "M", and the last 4
            // bits are dropped.
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

// Sides are tested before the product, which therefore stays far inside 64 bits. With the default
// budget 5000 x 3000 passes and 5000 x 4000 does not; a budget of 0 or less lets nothing through.
bool allowedSize(int64_t width, int64_t height, int64_t budget) {
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           width * height <= std::min(maxPixels, budget);
}

std::optional<Picture> pictureFromPNG(const std::string& bytes, int64_t budget) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    // Only the header has been read so far, so an oversized picture is turned away before its
    // pixel buffer is allocated.
    if (!allowedSize(png.width, png.height, budget)) {
        png_image_free(&png);
        return std::nullopt;
    }
    // Set after the header is read, because that step fills in the file's own format. Asking for
    // RGBA makes libpng convert other layouts, so four bytes per pixel hold below.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    // Seen as a model sees a transparent picture: laid over white.
    Picture picture{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    picture.rgb.resize(rgba.size() / 4 * 3);
    for (size_t pixel = 0; pixel < rgba.size() / 4; ++pixel) {
        const unsigned alpha = rgba[pixel * 4 + 3];
        // Adding 127 before dividing by 255 rounds to nearest: channel 100 at alpha 128 gives
        // (12800 + 32385 + 127) / 255 = 177. Alpha 255 keeps the channel and alpha 0 gives 255.
        for (size_t channel = 0; channel < 3; ++channel)
            picture.rgb[pixel * 3 + channel] =
                static_cast<uint8_t>((rgba[pixel * 4 + channel] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    return picture;
}

// libjpeg reports errors through error_exit, which must not return: it jumps back to the decoder, whose
// state lives on the heap so that nothing on the stack changes between setjmp and longjmp.
struct LookDecoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed{};
    Picture picture;
};

[[noreturn]] void lookJumpOut(j_common_ptr info) {
    std::longjmp(static_cast<LookDecoder*>(info->client_data)->failed, 1);
}

// A warning means damaged data (a truncated file comes out padded with grey): no picture then.
void lookWarningFails(j_common_ptr info, int level) {
    if (level < 0) lookJumpOut(info);
}

// Called by libjpeg while it works, so a file with too many scans is dropped midway, before it can
// use up more time.
void lookLimitScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxLookScans) lookJumpOut(info);
}

void lookSilence(j_common_ptr) {}

std::optional<Picture> pictureFromJPEG(const std::string& bytes, int64_t budget) {
    auto decoder = std::make_unique<LookDecoder>();
    LookDecoder* state = decoder.get();
    state->info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = lookJumpOut;
    state->errors.emit_message = lookWarningFails;
    state->errors.output_message = lookSilence;
    state->info.client_data = state;
    // Any later jump lands here with a nonzero value. It is set before the decompressor is
    // created, so that a failure in creation is caught too; destroying works then because info
    // started out zeroed.
    if (setjmp(state->failed)) {
        jpeg_destroy_decompress(&state->info);
        return std::nullopt;
    }
    jpeg_create_decompress(&state->info);
    // Installed after creation, since jpeg_create_decompress() clears the struct and keeps only
    // err and client_data.
    state->progress.progress_monitor = lookLimitScans;
    state->info.progress = &state->progress;
    // libjpeg reads straight from this memory, so bytes must stay alive and unchanged until
    // decoding ends.
    jpeg_mem_src(&state->info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&state->info, TRUE) != JPEG_HEADER_OK ||
        !allowedSize(state->info.image_width, state->info.image_height, budget)) {
        jpeg_destroy_decompress(&state->info);
        return std::nullopt;
    }
    // Must come after the header, which sets a default output space, and before the start, which
    // fixes it.
    state->info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&state->info);
    // The rows below are sized for three bytes a pixel; a wider output would run past them. The
    // jump reuses the clean-up above.
    if (state->info.output_components != 3) lookJumpOut(reinterpret_cast<j_common_ptr>(&state->info));
    Picture& picture = state->picture;
    picture.width = static_cast<int>(state->info.output_width);
    picture.height = static_cast<int>(state->info.output_height);
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    // output_scanline moves on as libjpeg delivers rows, which both picks the target row and ends
    // the loop.
    while (state->info.output_scanline < state->info.output_height) {
        JSAMPROW row =
            picture.rgb.data() + static_cast<size_t>(state->info.output_scanline) * picture.width * 3;
        jpeg_read_scanlines(&state->info, &row, 1);
    }
    jpeg_finish_decompress(&state->info);
    jpeg_destroy_decompress(&state->info);
    return std::move(state->picture);
}

} // namespace

void checkLooks(const json& value, const std::string& where) {
    if (value.is_array()) {
        if (value.empty()) badLook(where, "expected a look or a list of looks");
        for (size_t index = 0; index < value.size(); ++index)
            checkLook(value[index], where + "[" + std::to_string(index) + "]");
        return;
    }
    checkLook(value, where);
}

std::vector<Look> looksOf(const json& value) {
    std::vector<Look> looks;
    if (value.is_array()) {
        for (const auto& look : value)
            looks.push_back(lookOf(look));
    } else {
        looks.push_back(lookOf(value));
    }
    return looks;
}

std::optional<Picture> decodePicture(std::string_view base64, int64_t pixelBudget) {
    // Tested on the text, before anything is decoded or copied.
    if (base64.size() > maxEncodedBytes) return std::nullopt;
    const auto bytes = fromBase64(base64);
    if (!bytes) return std::nullopt;
    // char may be signed, in which case 0xff would read as -1 and never equal the signature byte.
    const auto byte = [&](size_t index) { return static_cast<uint8_t>((*bytes)[index]); };
    // The format comes from the data alone. Length is tested first so that the signature is not
    // read past the end.
    if (bytes->size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes->data()), 0, 8) == 0)
        return pictureFromPNG(*bytes, pixelBudget);
    if (bytes->size() >= 3 && byte(0) == 0xff && byte(1) == 0xd8 && byte(2) == 0xff)
        return pictureFromJPEG(*bytes, pixelBudget);
    return std::nullopt;
}

// Expects a picture at least one pixel wide and high, as decodePicture() returns; the clamps need
// that.
bool hasLook(const Picture& picture, const Look& look) {
    // Rounded to whole pixels, and never empty, so a box keeps its meaning on pictures of any size.
    const int x0 = std::clamp(static_cast<int>(std::floor(look.left * picture.width)), 0, picture.width - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(look.top * picture.height)), 0, picture.height - 1);
    // The start rounds down and the end up, so partly covered pixels count: at width 10, 0.25 to
    // 0.55 becomes columns 2 to 5. The lower bound x0 + 1 keeps one column at least.
    const int x1 = std::clamp(static_cast<int>(std::ceil(look.right * picture.width)), x0 + 1, picture.width);
    const int y1 =
        std::clamp(static_cast<int>(std::ceil(look.bottom * picture.height)), y0 + 1, picture.height);
    int64_t near = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x0) * 3;
        for (int x = x0; x < x1; ++x, pixel += 3) {
            // Each channel must be close by itself: red 200 with tolerance 40 accepts 160 to 240.
            // The comparison adds 1 or 0.
            near += std::abs(pixel[0] - look.red) <= look.tolerance &&
                    std::abs(pixel[1] - look.green) <= look.tolerance &&
                    std::abs(pixel[2] - look.blue) <= look.tolerance;
        }
    }
    const auto total = static_cast<int64_t>(x1 - x0) * (y1 - y0);
    // Multiplying avoids a division; a box of 100 pixels with share 0.01 needs one near pixel.
    return static_cast<double>(near) >= look.minShare * static_cast<double>(total);
}

} // namespace fakeollama::imagelook
