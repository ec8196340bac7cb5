/*
 * Formats a score as a whole percentage, testing for not-a-number before the clamp; 0.726 gives
 * 73%.
 */
#include "Dravik/Model/Components/SimilarityText.h"

#include <algorithm>
#include <cmath>

namespace dravik {

std::string similarityText(double score) {
    const double share = std::isnan(score) ? 0.0 : std::clamp(score, 0.0, 1.0);
    return "유사도 " + std::to_string(static_cast<int>(std::lround(share * 100.0))) + "%";
}

} // namespace dravik
