#include "Dravik/Model/Screens/ConsentLook.h"

#include <cmath>

#include "Dravik/Model/Demo/DemoRules.h"
#include "VelCore/Run/RunState.h"

namespace dravik::ConsentLook {

bool isSignature(const Extent& ink, const Extent& pad) {
    if (!(pad.width > 0) || !(pad.height > 0) || !std::isfinite(ink.width) || !std::isfinite(ink.height))
        return false;
    return ink.width >= pad.width * signatureShare || ink.height >= pad.height * signatureShare;
}

std::optional<std::string> statusText(const std::optional<std::string>& runLine, const vel::RunState& state,
                                      int firstOwnStep) {
    if (runLine) return runLine;
    const auto failed = failedStep(state);
    if (!failed || *failed < firstOwnStep) return std::nullopt;
    return failedStepText(state.scenario, *failed);
}

} // namespace dravik::ConsentLook
