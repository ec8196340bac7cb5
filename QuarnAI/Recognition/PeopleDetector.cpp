#include "QuarnAI/Recognition/PeopleDetector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quarn {

namespace {

// The detector's window is 64 × 128 pixels and it scans every scale down from the full picture; people in
// photos are far larger than the window, so large photos are searched at this size.
constexpr int searchSide = 1280;
constexpr double minimumConfidence = 0.3;

// The logistic mapping of the score: its steepness and the score that maps to one half.
constexpr double confidenceSlope = 2;
constexpr double evenScore = 1;

} // namespace

double personConfidence(double score) {
    if (std::isnan(score)) return 0;
    return 1 / (1 + std::exp(-confidenceSlope * (score - evenScore)));
}

std::vector<PersonCandidate> personCandidates(const Image& image) {
    if (!image.isValid()) return {};
    cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.rgba.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    const double factor =
        std::min(1.0, static_cast<double>(searchSide) / std::max(image.width, image.height));
    if (factor < 1) cv::resize(bgr, bgr, cv::Size(), factor, factor, cv::INTER_AREA);

    cv::HOGDescriptor detector;
    if (bgr.cols < detector.winSize.width || bgr.rows < detector.winSize.height) return {};
    detector.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    std::vector<cv::Rect> found;
    std::vector<double> scores;
    detector.detectMultiScale(bgr, found, scores, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);

    std::vector<PersonCandidate> candidates;
    const cv::Rect picture(0, 0, bgr.cols, bgr.rows);
    for (size_t index = 0; index < found.size(); ++index) {
        const cv::Rect box = found[index] & picture;
        if (box.empty()) continue;
        const double score = index < scores.size() ? scores[index] : 0;
        candidates.push_back({NormalizedRect::ofPixels(box.x, box.y, box.x + box.width, box.y + box.height,
                                                       bgr.cols, bgr.rows),
                              personConfidence(score)});
    }
    return candidates;
}

std::vector<NormalizedRect> confidentPeople(const std::vector<PersonCandidate>& candidates) {
    std::vector<NormalizedRect> people;
    for (const auto& candidate : candidates) {
        if (candidate.confidence > minimumConfidence) people.push_back(candidate.box);
    }
    return people;
}

} // namespace quarn
