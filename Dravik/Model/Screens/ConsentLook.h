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
// Said on the chart whose ink marks no site.
inline constexpr std::string_view markTooSmall =
    "표시가 너무 작아요 — 시술 부위에 동그라미를 그려 표시하세요";
// The share of the pad's width or height a signature's ink spans at the least.
inline constexpr double signatureShare = 0.1;
// The same for a mark on the chart: the narrowest tooth drawn (a primary lateral incisor) is 3 % of the
// chart's width, and a mark reaches across at least that much.
inline constexpr double markShare = 0.03;

// A size in a pad's own points.
struct Extent {
    double width = 0;
    double height = 0;
};

// Ink of some extent: its lines (a tap is a point and adds none) reach across at least `share` of the pad's
// width or of its height. Both are the pad's own points, so how large the pad is drawn on this screen changes
// nothing.
bool reaches(const Extent& ink, const Extent& pad, double share);
// A signature reaches `signatureShare` of its pad; a mark on the chart, `markShare` of the chart.
bool isSignature(const Extent& ink, const Extent& pad);
bool isMark(const Extent& ink, const Extent& chart);

// What the signing column says below its buttons: the run's own line (work under way, what a step waits
// for while it waits), else, once one of the steps from `firstOwnStep` on failed, which and the button that
// takes it again; while no step failed, why nobody may sign yet (`held`: no site is marked); none otherwise.
std::optional<std::string> statusText(const std::optional<std::string>& runLine, const vel::RunState& state,
                                      int firstOwnStep,
                                      const std::optional<std::string>& held = std::nullopt);

} // namespace dravik::ConsentLook
