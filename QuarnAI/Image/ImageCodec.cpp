/*
 * Turns PNG and JPEG bytes into RGBA images and back, wholly in memory. PNG uses libpng's
 * simplified interface, whose calls report failure by their return value. JPEG uses libjpeg, whose
 * error callbacks must leave by longjmp, so those functions install the callbacks, set the jump
 * target and only then create the codec. Each JPEG call owns its state, which the callbacks find
 * through client_data; nothing is shared between calls.
 */
#include "QuarnAI/Image/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace quarn::ImageCodec {

namespace {

// A progressive JPEG can hold any number of scans and each one costs a pass over the whole picture; real
// encoders write about ten.
constexpr int maxJpegScans = 500;

// libjpeg reports errors by calling error_exit, which must not return. Everything the decoder touches after
// setjmp lives on the heap behind this state, so nothing on the stack changes between setjmp and longjmp.
struct JpegDecoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed{};
    std::vector<uint8_t> rgb;
};

struct JpegEncoder {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    std::vector<uint8_t> row;
};

// Coder must be the struct whose address was stored in client_data, and its setjmp must already
// have run in a function that is still active.
template <typename Coder> [[noreturn]] void jumpOut(j_common_ptr info) {
    std::longjmp(static_cast<Coder*>(info->client_data)->failed, 1);
}

// Any warning means damaged data (a truncated file is padded with grey and a warning): refuse it rather
// than hand on a half-made picture.
void warningIsFailure(j_common_ptr info, int level) {
    // Negative levels are warnings; levels from 0 up are trace messages and are ignored.
    if (level < 0) std::longjmp(static_cast<JpegDecoder*>(info->client_data)->failed, 1);
}

// libjpeg calls this again and again while it works, so scan 501 stops the decoding midway. The
// cast holds because the hook is installed on decompressors only.
void limitScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > maxJpegScans)
        std::longjmp(static_cast<JpegDecoder*>(info->client_data)->failed, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void silence(j_common_ptr) {}

// Mixes the channel with white by alpha; adding 127 rounds to the nearest value. Channel 10 at
// alpha 200 is 16025 / 255 = 62.84 and gives 63. Alpha 255 returns the channel unchanged, alpha 0
// gives 255.
uint8_t overWhite(uint8_t channel, uint8_t alpha) {
    return static_cast<uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

} // namespace

bool looksLikePNG(std::string_view bytes) {
    // The length test must come first, since png_sig_cmp reads all 8 bytes.
    return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

bool looksLikeJPEG(std::string_view bytes) {
    // The casts matter: where char is signed, the byte 0xff would compare as -1 and never match.
    return bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xff &&
           static_cast<uint8_t>(bytes[1]) == 0xd8 && static_cast<uint8_t>(bytes[2]) == 0xff;
}

std::optional<Image> decodePNG(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    if (!Image::allowedSize(png.width, png.height)) {
        // A successful begin leaves libpng state behind, which has to be released when the read is
        // given up here.
        png_image_free(&png);
        return std::nullopt;
    }
    // Must be set before PNG_IMAGE_SIZE, which takes the bytes per pixel from it. libpng converts
    // every source format to these four 8-bit channels.
    png.format = PNG_FORMAT_RGBA;
    Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    // A warning (PNG_IMAGE_WARNING) alone still leaves a whole picture; failures returned 0 above.
    png_image_free(&png);
    return image;
}

std::optional<Image> decodeJPEG(std::string_view bytes) {
    auto decoder = std::make_unique<JpegDecoder>();
    JpegDecoder* state = decoder.get();
    state->info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = jumpOut<JpegDecoder>;
    state->errors.emit_message = warningIsFailure;
    state->errors.output_message = silence;
    state->info.client_data = state;
    // Failures in the libjpeg calls below land here. If creation itself failed, the zeroed info
    // has no memory manager yet and destroy has nothing to release.
    if (setjmp(state->failed)) {
        jpeg_destroy_decompress(&state->info);
        return std::nullopt;
    }
    // Creation clears the struct except for err and client_data, so those are set before it and
    // the progress hook after it.
    jpeg_create_decompress(&state->info);
    state->progress.progress_monitor = limitScans;
    state->info.progress = &state->progress;
    jpeg_mem_src(&state->info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&state->info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&state->info);
        return std::nullopt;
    }
    if (!Image::allowedSize(state->info.image_width, state->info.image_height)) {
        jpeg_destroy_decompress(&state->info);
        return std::nullopt;
    }
    // Belongs between header and start: reading the header sets a default, and starting fixes the
    // choice. A colour space that libjpeg cannot convert to RGB ends in the failure branch.
    state->info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&state->info);
    const size_t width = state->info.output_width;
    const size_t height = state->info.output_height;
    state->rgb.resize(width * height * 3);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the target
    // row.
    while (state->info.output_scanline < state->info.output_height) {
        JSAMPROW row = state->rgb.data() + static_cast<size_t>(state->info.output_scanline) * width * 3;
        jpeg_read_scanlines(&state->info, &row, 1);
    }
    jpeg_finish_decompress(&state->info);
    jpeg_destroy_decompress(&state->info);

    // Built only now, when no libjpeg call follows that could jump past its destructor.
    Image image{static_cast<int>(width), static_cast<int>(height), std::vector<uint8_t>(width * height * 4)};
    for (size_t pixel = 0; pixel < width * height; ++pixel) {
        std::memcpy(&image.rgba[pixel * 4], &state->rgb[pixel * 3], 3);
        image.rgba[pixel * 4 + 3] = 255;
    }
    return image;
}

std::optional<Image> decode(std::string_view bytes) {
    if (looksLikePNG(bytes)) return decodePNG(bytes);
    if (looksLikeJPEG(bytes)) return decodeJPEG(bytes);
    return std::nullopt;
}

std::optional<std::string> encodePNG(const Image& image) {
    if (!image.isValid()) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgb;
    const void* pixels = image.rgba.data();
    // Without transparency the alpha bytes are dropped, packing each pixel from 4 bytes into 3.
    if (image.isOpaque()) {
        png.format = PNG_FORMAT_RGB;
        rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        for (size_t pixel = 0; pixel < rgb.size() / 3; ++pixel)
            std::memcpy(&rgb[pixel * 3], &image.rgba[pixel * 4], 3);
        pixels = rgb.data();
    }
    // The first call, without a buffer, only finds the size; the second writes. The row stride of
    // 0 tells libpng that rows are tightly packed.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr)) return std::nullopt;
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels, 0, nullptr)) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> encodeJPEG(const Image& image, double quality) {
    if (!image.isValid()) return std::nullopt;
    // Clamping would let NaN through to lround, so it is refused here.
    if (!std::isfinite(quality)) return std::nullopt;
    auto encoder = std::make_unique<JpegEncoder>();
    JpegEncoder* state = encoder.get();
    state->info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = jumpOut<JpegEncoder>;
    state->errors.output_message = silence;
    state->info.client_data = state;
    state->row.resize(static_cast<size_t>(image.width) * 3);
    if (setjmp(state->failed)) {
        jpeg_destroy_compress(&state->info);
        std::free(state->output);
        return std::nullopt;
    }
    jpeg_create_compress(&state->info);
    // As output is null, libjpeg allocates the buffer. Its final address and size are valid only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&state->info, &state->output, &state->outputSize);
    state->info.image_width = image.width;
    state->info.image_height = image.height;
    state->info.input_components = 3;
    state->info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set, and resets the quality, so jpeg_set_quality has to follow
    // it.
    jpeg_set_defaults(&state->info);
    // 0.85 becomes 85 and 1.7 becomes 100; 0 is raised to 1, the bottom of libjpeg's scale.
    const int scaled = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    jpeg_set_quality(&state->info, std::max(1, scaled), TRUE);
    jpeg_start_compress(&state->info, TRUE);
    while (state->info.next_scanline < state->info.image_height) {
        const uint8_t* source = image.pixel(0, static_cast<int>(state->info.next_scanline));
        for (int x = 0; x < image.width; ++x) {
            const uint8_t alpha = source[x * 4 + 3];
            for (int channel = 0; channel < 3; ++channel)
                state->row[x * 3 + channel] = overWhite(source[x * 4 + channel], alpha);
        }
        JSAMPROW row = state->row.data();
        jpeg_write_scanlines(&state->info, &row, 1);
    }
    jpeg_finish_compress(&state->info);
    // The bytes are copied out before the buffer, which libjpeg took with malloc, is freed.
    std::string bytes(reinterpret_cast<const char*>(state->output), state->outputSize);
    jpeg_destroy_compress(&state->info);
    std::free(state->output);
    return bytes;
}

} // namespace quarn::ImageCodec
