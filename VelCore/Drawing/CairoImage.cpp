/*
 * Converts between quarn::Image, which stores straight alpha in RGBA bytes, and cairo's ARGB32,
 * where each pixel is a native-endian 32-bit word with colours multiplied by alpha. CairoImage
 * owns a surface and its context for drawing and copies the pixels out on request;
 * makeCairoSurface goes the other way. Rows are addressed by cairo's stride, which can be larger
 * than width × 4.
 */
#include "VelCore/Drawing/CairoImage.h"

#include <cstdint>
#include <cstring>

#include <cairo.h>

#include "QuarnSupport/QuarnError.h"

namespace vel {

CairoImage::CairoImage(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      context_(cairo_create(surface_)) {
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS ||
        cairo_status(context_) != CAIRO_STATUS_SUCCESS) {
        // The destructor does not run when a constructor throws, so both are released here. On
        // failure cairo returns objects in an error state, not null, and these may be destroyed as
        // usual.
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
        throw quarn::QuarnError("그림을 그릴 수 없다");
    }
}

CairoImage::~CairoImage() {
    cairo_destroy(context_);
    cairo_surface_destroy(surface_);
}

quarn::Image CairoImage::image() const {
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface_);
    quarn::Image result;
    result.width = cairo_image_surface_get_width(surface_);
    result.height = cairo_image_surface_get_height(surface_);
    result.rgba.resize(static_cast<size_t>(result.width) * result.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            uint32_t argb = 0;
            std::memcpy(&argb, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
            const uint32_t alpha = argb >> 24;
            auto straight = [alpha](uint32_t premultiplied) -> uint8_t {
                // Undoes the multiplication, rounded to nearest: alpha 128 with stored 64 gives
                // (16320 + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by
                // zero.
                return alpha == 0 ? 0 : static_cast<uint8_t>((premultiplied * 255 + alpha / 2) / alpha);
            };
            uint8_t* pixel = result.pixel(x, y);
            pixel[0] = straight((argb >> 16) & 0xff);
            pixel[1] = straight((argb >> 8) & 0xff);
            pixel[2] = straight(argb & 0xff);
            pixel[3] = static_cast<uint8_t>(alpha);
        }
    }
    return result;
}

cairo_surface_t* makeCairoSurface(const quarn::Image& image) {
    if (!image.isValid() || image.width == 0 || image.height == 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* pixel = image.pixel(x, y);
            const uint32_t alpha = pixel[3];
            // Rounds to nearest: 128 at alpha 128 gives (16384 + 127) / 255 = 64. At alpha 255 the
            // value is unchanged.
            auto premultiplied = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
            const uint32_t argb = alpha << 24 | premultiplied(pixel[0]) << 16 | premultiplied(pixel[1]) << 8 |
                                  premultiplied(pixel[2]);
            std::memcpy(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &argb, 4);
        }
    }
    // Tells cairo that the pixels were changed behind its back, so that it does not use stale
    // copies.
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace vel
