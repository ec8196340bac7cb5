#pragma once

#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Image/NormalizedRect.h"

namespace quarn {

// A possible person with the detector's confidence, 0 to 1.
struct PersonCandidate {
    NormalizedRect box;
    double confidence = 0;
};

// The confidence of a detection whose linear-SVM score (its margin past the detector's boundary) is
// `score`: 1 / (1 + e^(-2 (score - 1))). A margin of 0, the detector's own boundary, gives 0.12; 1 gives
// 0.5; 2 gives 0.88; 3 gives 0.98. Only confidences above 0.3, margins above about 0.58, count as people.
// Not-a-number gives 0.
double personConfidence(double score);

// Whole-body candidates from OpenCV's built-in HOG people detector, in its order, each with
// personConfidence of its score. OpenCV is loaded on first use; when it cannot be, throws OwnModule's
// QuarnError naming it.
std::vector<PersonCandidate> personCandidates(const Image& image);

// The boxes of the candidates whose confidence is above 0.3, in order.
std::vector<NormalizedRect> confidentPeople(const std::vector<PersonCandidate>& candidates);

} // namespace quarn
