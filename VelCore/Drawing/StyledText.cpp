#include "VelCore/Drawing/StyledText.h"

namespace vel {

bool StyledText::empty() const {
    for (const auto& run : runs) {
        if (!run.text.empty()) return false;
    }
    return true;
}

std::string StyledText::plainText() const {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

double StyledText::lineSpacing() const {
    return runs.empty() ? 0 : 0.35 * runs.front().size;
}

} // namespace vel
