#include "VelCore/Samples/ScanDegrader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"

namespace vel::ScanDegrader {

namespace {

constexpr double pi = 3.141592653589793;
// Longer pages than this are shrunk by the JPEG round trip; every page of the sample sets is smaller.
constexpr int recompressionMaxSide = 4000;

// Rec. 709 weights: how a colour counts when it is turned grey.
constexpr float redWeight = 0.2126f;
constexpr float greenWeight = 0.7152f;
constexpr float blueWeight = 0.0722f;

// One grey value per pixel, row by row from the top.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    Plane(int width, int height)
        : width(width), height(height), values(static_cast<size_t>(width) * height) {}
    float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
    float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

uint64_t mixed(uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The fixed noise field: four independent uniform values in [0, 1] at every integer point of the plane,
// here only the grey of the first three and the fourth.
struct Grain {
    float gray = 0;
    float alpha = 0;
};

Grain noiseAt(int64_t x, int64_t y) {
    const uint64_t bits = mixed(static_cast<uint64_t>(x) * 0xd1b54a32d192ed03ULL ^
                                mixed(static_cast<uint64_t>(y) + 0x632be59bd9b4e019ULL));
    auto channel = [bits](int index) {
        return static_cast<float>((bits >> (16 * index)) & 0xffff) / 65535.0f;
    };
    return {redWeight * channel(0) + greenWeight * channel(1) + blueWeight * channel(2), channel(3)};
}

// The page turned about its centre by `radians` (counter-clockwise as seen), laid over white. Works on the
// grey of the premultiplied colour and the alpha, sampled bilinearly; outside the page is transparent.
Plane tiltedOverWhite(const quarn::Image& image, double radians) {
    const int width = image.width;
    const int height = image.height;
    Plane gray(width, height);
    Plane alpha(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = image.pixel(x, y);
            const float opacity = static_cast<float>(pixel[3]) / 255.0f;
            const float luma =
                (redWeight * pixel[0] + greenWeight * pixel[1] + blueWeight * pixel[2]) / 255.0f;
            gray.at(x, y) = luma * opacity;
            alpha.at(x, y) = opacity;
        }
    }
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    const double centreX = width / 2.0;
    const double centreY = height / 2.0;
    auto sample = [&](const Plane& plane, int x, int y) {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : plane.at(x, y);
    };
    Plane result(width, height);
    for (int y = 0; y < height; ++y) {
        const double dy = y + 0.5 - centreY;
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - centreX;
            // Where this pixel's centre came from, in pixel coordinates whose centres lie on integers.
            const double sourceX = centreX + cosine * dx - sine * dy - 0.5;
            const double sourceY = centreY + sine * dx + cosine * dy - 0.5;
            const double left = std::floor(sourceX);
            const double top = std::floor(sourceY);
            const auto fx = static_cast<float>(sourceX - left);
            const auto fy = static_cast<float>(sourceY - top);
            const int x0 = static_cast<int>(left);
            const int y0 = static_cast<int>(top);
            auto bilinear = [&](const Plane& plane) {
                const float upper = sample(plane, x0, y0) * (1 - fx) + sample(plane, x0 + 1, y0) * fx;
                const float lower = sample(plane, x0, y0 + 1) * (1 - fx) + sample(plane, x0 + 1, y0 + 1) * fx;
                return upper * (1 - fy) + lower * fy;
            };
            result.at(x, y) = bilinear(gray) + (1 - bilinear(alpha));
        }
    }
    return result;
}

std::vector<float> gaussianKernel(float sigma) {
    const int reach = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> weights(static_cast<size_t>(2 * reach + 1));
    double sum = 0;
    for (int offset = -reach; offset <= reach; ++offset) {
        const double weight = std::exp(-(offset * offset) / (2.0 * sigma * sigma));
        weights[static_cast<size_t>(offset + reach)] = weight;
        sum += weight;
    }
    std::vector<float> kernel;
    for (double weight : weights)
        kernel.push_back(static_cast<float>(weight / sum));
    return kernel;
}

// Separable Gaussian blur; pixels beyond the edges repeat the edge pixels. Every pixel sums its taps in
// the same order whichever way the loops run: the rows go through the second pass whole, which keeps a
// tall page's columns out of the cache's way, and only the edges clamp.
Plane blurred(const Plane& plane, float sigma) {
    const std::vector<float> kernel = gaussianKernel(sigma);
    const int reach = static_cast<int>(kernel.size() / 2);
    const int width = plane.width;
    const int height = plane.height;
    Plane across(width, height);
    for (int y = 0; y < height; ++y) {
        const float* row = &plane.values[static_cast<size_t>(y) * width];
        float* out = &across.values[static_cast<size_t>(y) * width];
        auto clamped = [&](int x) {
            float sum = 0;
            for (int offset = -reach; offset <= reach; ++offset)
                sum += kernel[static_cast<size_t>(offset + reach)] * row[std::clamp(x + offset, 0, width - 1)];
            out[x] = sum;
        };
        const int innerEnd = width - reach;
        int x = 0;
        for (; x < std::min(reach, width); ++x)
            clamped(x);
        for (; x < innerEnd; ++x) {
            float sum = 0;
            const float* source = row + (x - reach);
            for (size_t tap = 0; tap < kernel.size(); ++tap)
                sum += kernel[tap] * source[tap];
            out[x] = sum;
        }
        for (; x < width; ++x)
            clamped(x);
    }
    Plane result(width, height);
    for (int y = 0; y < height; ++y) {
        float* out = &result.values[static_cast<size_t>(y) * width];
        for (int offset = -reach; offset <= reach; ++offset) {
            const float weight = kernel[static_cast<size_t>(offset + reach)];
            const float* source = &across.values[static_cast<size_t>(std::clamp(y + offset, 0, height - 1)) * width];
            for (int x = 0; x < width; ++x)
                out[x] += weight * source[x];
        }
    }
    return result;
}

// Grain over the page, then the tone, into an opaque grey image.
quarn::Image grainedAndToned(const Plane& page, const Parameters& level, int64_t seed) {
    const auto [shiftX, shiftY] = grainShift(seed);
    const auto opacity = static_cast<float>(level.grainOpacity);
    quarn::Image result;
    result.width = page.width;
    result.height = page.height;
    result.rgba.resize(static_cast<size_t>(page.width) * page.height * 4);
    for (int y = 0; y < page.height; ++y) {
        // The field lies in bottom-up coordinates, as the page did where it was designed.
        const int64_t fieldY = static_cast<int64_t>(page.height - 1 - y) - shiftY;
        for (int x = 0; x < page.width; ++x) {
            const Grain grain = noiseAt(static_cast<int64_t>(x) - shiftX, fieldY);
            const float cover = opacity * grain.alpha;
            float value = grain.gray * cover + page.at(x, y) * (1 - cover);
            value = (value - 0.5f) * level.contrast + 0.5f + level.brightness;
            const auto byte = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
            uint8_t* pixel = result.pixel(x, y);
            pixel[0] = byte;
            pixel[1] = byte;
            pixel[2] = byte;
            pixel[3] = 255;
        }
    }
    return result;
}

} // namespace

const Parameters& parameters(ScanLevel level) {
    static const Parameters clean{0.15, std::nullopt, 0.04, 1.0f, 0.0f, std::nullopt};
    static const Parameters mild{0.6, 1.2f, 0.15, 0.82f, 0.04f, 0.35};
    static const Parameters blurry{1.2, 2.4f, 0.25, 0.82f, 0.04f, 0.35};
    switch (level) {
    case ScanLevel::clean:
        return clean;
    case ScanLevel::mild:
        return mild;
    case ScanLevel::blurry:
        break;
    }
    return blurry;
}

std::pair<int64_t, int64_t> grainShift(int64_t seed) {
    return {(seed * 37) % 500, (seed * 91) % 500};
}

quarn::Image degrade(const quarn::Image& image, ScanLevel level, int64_t seed) {
    if (!image.isValid() || image.width == 0 || image.height == 0) return image;
    const Parameters& chosen = parameters(level);
    // An odd seed turns the page the other way, negative seeds included.
    const double degrees = (seed & 1) != 0 ? -chosen.tiltDegrees : chosen.tiltDegrees;
    Plane page = tiltedOverWhite(image, degrees * pi / 180);
    if (chosen.blurRadius) page = blurred(page, *chosen.blurRadius);
    quarn::Image scanned = grainedAndToned(page, chosen, seed);
    if (!chosen.jpegQuality) return scanned;
    const auto bytes = quarn::OCREngine::jpegData(scanned, recompressionMaxSide, *chosen.jpegQuality);
    if (!bytes) return scanned;
    auto decoded = quarn::OCREngine::imageFrom(*bytes);
    if (!decoded || decoded->width != scanned.width || decoded->height != scanned.height) return scanned;
    return std::move(*decoded);
}

} // namespace vel::ScanDegrader
