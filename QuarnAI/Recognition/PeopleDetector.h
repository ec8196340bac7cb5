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

// Whole-body candidates from OpenCV's built-in HOG people detector, in its order; the confidence is the
// detector's score, capped at 1.
std::vector<PersonCandidate> personCandidates(const Image& image);

// The boxes of the candidates whose confidence is above 0.3, in order.
std::vector<NormalizedRect> confidentPeople(const std::vector<PersonCandidate>& candidates);

} // namespace quarn
