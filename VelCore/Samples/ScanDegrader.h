#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Samples/ScanLevel.h"

// Makes the image of a drawn page look scanned at one of three levels: tilted a little about its centre over
// a white backing, softened, with grain laid over it, turned grey, its tones flattened and, for the two
// poorer levels, passed once through strong JPEG compression. Deterministic and our own CPU code: the only
// inputs are the image, the level and the seed, which gives the tilt's direction (its lowest bit) and the
// grain's place in one fixed noise field. Stateless; any thread may call it.
namespace vel::ScanDegrader {

struct Parameters {
    // Degrees, counter-clockwise as seen for an even seed.
    double tiltDegrees = 0;
    // Gaussian blur: the radius is taken as the standard deviation (sigma) in pixels, and the kernel
    // reaches 3 sigma to each side, rounded up. None for a sharp page.
    std::optional<float> blurRadius;
    // The grain's opacity: each grain pixel covers the page by this times its own random alpha.
    double grainOpacity = 0;
    // About mid-grey: v → (v − 0.5) × contrast + 0.5, then brightness is added.
    float contrast = 1;
    float brightness = 0;
    // JPEG quality of the round trip, none for no round trip.
    std::optional<double> jpegQuality;
};

const Parameters& parameters(ScanLevel level);

// The shift of the noise field for a seed: ((seed × 37) rem 500, (seed × 91) rem 500), rem taking the
// seed's sign. The seed times 91 must fit 64 bits.
std::pair<int64_t, int64_t> grainShift(int64_t seed);

// The scan of `image`, the same size, opaque and grey (R = G = B). An image that is not valid comes back
// unchanged; when the JPEG round trip fails the page is kept as it was before it.
quarn::Image degrade(const quarn::Image& image, ScanLevel level, int64_t seed);

} // namespace vel::ScanDegrader
