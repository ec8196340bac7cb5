/*
 * Turns the windows of OpenCV's people detector into normalized boxes with a logistic confidence,
 * then filters them by it. The mapping rises steadily with the score, so the confidence threshold
 * amounts to a cut on the score itself.
 */
#include "QuarnAI/Recognition/PeopleDetector.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Modules/OpenCVFunctions.h"
#include "QuarnSupport/OwnModule.h"

namespace quarn {

namespace {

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
    const auto search = OwnModule::loaded<OpenCVFunctions>().findPeople(image);
    std::vector<PersonCandidate> candidates;
    for (const auto& window : search.windows) {
        const auto& box = window.box;
        // Scaled by the width and height returned with the search, not by those of `image`.
        candidates.push_back(
            {NormalizedRect::ofPixels(box.left, box.top, box.right, box.bottom, search.width, search.height),
             personConfidence(window.score)});
    }
    return candidates;
}

std::vector<NormalizedRect> confidentPeople(const std::vector<PersonCandidate>& candidates) {
    std::vector<NormalizedRect> people;
    for (const auto& candidate : candidates) {
        // Strictly above: exactly 0.3 is dropped, and so is the 0 given for a not-a-number score.
        if (candidate.confidence > minimumConfidence) people.push_back(candidate.box);
    }
    return people;
}

} // namespace quarn
