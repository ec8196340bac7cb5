#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {
class RunState;
}

// What the consent screen decides without widgets. Any thread.
namespace dravik::ConsentLook {

// Said under a pad whose ink is no signature.
inline constexpr std::string_view tooShort = "서명이 너무 짧아요";
// The share of the pad's width or height a signature's ink spans at the least.
inline constexpr double signatureShare = 0.1;

// A size in a pad's own points.
struct Extent {
    double width = 0;
    double height = 0;
};

// A signature is ink of some extent: its lines (a tap is a point and adds none) reach across at least
// `signatureShare` of the pad's width or of its height. Both are the pad's own points, so how large the
// pad is drawn on this screen changes nothing.
bool isSignature(const Extent& ink, const Extent& pad);

// What the signing column says below its buttons: the run's own line (work under way, what a step waits
// for while it waits), else, once one of the steps from `firstOwnStep` on failed, which and the button that
// takes it again; none otherwise.
std::optional<std::string> statusText(const std::optional<std::string>& runLine, const vel::RunState& state,
                                      int firstOwnStep);

} // namespace dravik::ConsentLook
