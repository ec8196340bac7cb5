/*
 * Scales RGBA pictures and searches them for people with OpenCV, and exports both functions, with
 * the ruled-table detector, as one table of function pointers. Pixel buffers are wrapped without
 * copying, so their rows must be tightly packed, four bytes to a pixel.
 */
#include "QuarnAI/Modules/OpenCV/OpenCVModule.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quarn::opencv {

namespace {

// Resampling in premultiplied form keeps transparent pixels' colours from bleeding into their neighbours.
void premultiply(cv::Mat& rgba, bool undo) {
    for (int y = 0; y < rgba.rows; ++y) {
        auto* row = rgba.ptr<uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x) {
            uint8_t* pixel = row + x * 4;
            const int alpha = pixel[3];
            // Opaque pixels come out the same in both directions.
            if (alpha == 255) continue;
            for (int channel = 0; channel < 3; ++channel) {
                if (!undo) {
                    // Rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100, and undoing it
                    // gives 25564 / 128 = 199.
                    pixel[channel] = static_cast<uint8_t>((pixel[channel] * alpha + 127) / 255);
                } else if (alpha == 0) {
                    pixel[channel] = 0;
                } else {
                    // Cubic interpolation can overshoot and leave a colour above its alpha; 120 at
                    // alpha 100 would give 306, hence the cap.
                    pixel[channel] =
                        static_cast<uint8_t>(std::min(255, (pixel[channel] * 255 + alpha / 2) / alpha));
                }
            }
        }
    }
}

// The detector's window is 64 × 128 pixels and it scans every scale down from the full picture; people in
// photos are far larger than the window, so large photos are searched at this size.
constexpr int searchSide = 1280;

} // namespace

// The caller sets the result's width and height and sizes its buffer beforehand.
void resample(const Image& image, bool opaque, Image& result) {
    cv::Mat source(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.rgba.data()));
    cv::Mat prepared = source;
    if (!opaque) {
        // The first matrix shares the caller's const pixels, so premultiplying needs a copy.
        prepared = source.clone();
        premultiply(prepared, false);
    }
    cv::Mat target(result.height, result.width, CV_8UC4, result.rgba.data());
    // Area averaging is the sharpest alias-free way down; cubic interpolation the smooth way up.
    const bool shrinking = result.width < image.width && result.height < image.height;
    // The target already has the requested size and type, so OpenCV writes straight into the
    // result's buffer. Area averaging needs both sides to shrink: 100 × 50 to 50 × 50 is cubic.
    cv::resize(prepared, target, target.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_CUBIC);
    if (!opaque) premultiply(target, true);
}

PeopleSearch findPeople(const Image& image) {
    cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.rgba.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    // Never enlarges: 4000 × 3000 gets 0.32 and becomes 1280 × 960, while 800 × 600 keeps its
    // size.
    const double factor =
        std::min(1.0, static_cast<double>(searchSide) / std::max(image.width, image.height));
    if (factor < 1) cv::resize(bgr, bgr, cv::Size(), factor, factor, cv::INTER_AREA);

    // Boxes are in the scaled picture's pixels, so its size goes along for converting them back.
    PeopleSearch search{bgr.cols, bgr.rows, {}};
    cv::HOGDescriptor detector;
    if (bgr.cols < detector.winSize.width || bgr.rows < detector.winSize.height) return search;
    detector.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    std::vector<cv::Rect> found;
    std::vector<double> scores;
    detector.detectMultiScale(bgr, found, scores, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);

    const cv::Rect picture(0, 0, bgr.cols, bgr.rows);
    for (size_t index = 0; index < found.size(); ++index) {
        // Padding lets the detector report boxes that reach past the edge; they are clipped to the
        // picture.
        const cv::Rect box = found[index] & picture;
        if (box.empty()) continue;
        const double score = index < scores.size() ? scores[index] : 0;
        search.windows.push_back({{box.x, box.y, box.x + box.width, box.y + box.height}, score});
    }
    return search;
}

} // namespace quarn::opencv

// C linkage keeps the name unmangled for lookup. The table is static, so the pointer stays valid
// while the module is loaded.
extern "C" __attribute__((visibility("default"))) const void* quarn_opencv_functions() {
    static const quarn::OpenCVFunctions functions{quarn::opencv::resample, quarn::opencv::findPeople,
                                                  quarn::opencv::detectRuledTables};
    return &functions;
}
