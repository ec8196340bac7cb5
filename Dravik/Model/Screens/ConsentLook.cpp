/*
 * Judges whether drawn ink is large enough to count as a signature or a mark, and picks the one
 * line shown under the signing buttons. Both size tests share one comparison and differ only in
 * their share.
 */
#include "Dravik/Model/Screens/ConsentLook.h"

#include <cmath>

#include "Dravik/Model/Demo/DemoRules.h"
#include "VelCore/Run/RunState.h"

namespace dravik::ConsentLook {

bool reaches(const Extent& ink, const Extent& pad, double share) {
    // Written as !(x > 0) so that a NaN pad size is refused along with zero and negative ones.
    if (!(pad.width > 0) || !(pad.height > 0) || !std::isfinite(ink.width) || !std::isfinite(ink.height))
        return false;
    // One direction is enough: on a 600 × 200 pad with a share of 0.1, ink 60 wide or 20 high
    // passes.
    return ink.width >= pad.width * share || ink.height >= pad.height * share;
}

bool isSignature(const Extent& ink, const Extent& pad) {
    return reaches(ink, pad, signatureShare);
}

bool isMark(const Extent& ink, const Extent& chart) {
    return reaches(ink, chart, markShare);
}

std::optional<std::string> statusText(const std::optional<std::string>& runLine, const vel::RunState& state,
                                      int firstOwnStep, const std::optional<std::string>& held) {
    if (runLine) return runLine;
    const auto failed = failedStep(state);
    if (!failed) return held;
    // A failure in a step before this screen's own shows nothing, not even `held`, which is
    // returned only while no step has failed.
    if (*failed < firstOwnStep) return std::nullopt;
    return failedStepText(state.scenario, *failed);
}

} // namespace dravik::ConsentLook
