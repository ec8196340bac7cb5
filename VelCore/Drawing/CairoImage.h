#pragma once

#include "QuarnAI/Image/Image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vel {

// An RGBA bitmap that cairo draws into, handed out as a quarn::Image. Owned by one thread.
class CairoImage {
  public:
    // Throws QuarnError "그림을 그릴 수 없다" when cairo cannot make the bitmap (no memory).
    CairoImage(int width, int height);
    ~CairoImage();
    CairoImage(const CairoImage&) = delete;
    CairoImage& operator=(const CairoImage&) = delete;

    cairo_t* context() const { return context_; }
    // The pixels drawn so far, alpha straight.
    quarn::Image image() const;

  private:
    cairo_surface_t* surface_;
    cairo_t* context_;
};

// A cairo surface holding the picture (premultiplied, as cairo wants it); the caller destroys it. Null for a
// picture that is not valid or has no pixels.
cairo_surface_t* makeCairoSurface(const quarn::Image& image);

} // namespace vel
