#pragma once

#include <optional>
#include <string>

#include "VelCore/Flows/LiveCallFlow.h"

// What the live call's panel, bar and guide card show under which condition, without widgets. Any thread.
namespace dravik::LiveCallLook {

// How the bar shows a phase: its symbol (none for a spinner), text, and whether the turn button shows.
struct PhaseLook {
    std::optional<std::string> symbol;
    std::string text;
    bool spinner = false;
    bool endTurnButton = false;
    bool hangUpButton = true;
    bool meter = false;
};
PhaseLook phaseLook(vel::LiveCall::Phase phase, bool aiEnded, bool stoppedLooping);
// Why the call ended, the AI's own closing first.
std::string endingMessage(bool aiEnded, bool stoppedLooping);
// The meter's fill: at least 8 points, not clamped to the track.
double meterWidth(double trackWidth, float level);

// The panel's lower part. After a step failed before the call ended (`stepFailed`), the hint's place says so:
// nothing waits for the microphone then, and a greeting that was never heard is not shown as said.
enum class Lower { startHint, ringing, call };
Lower lower(bool ringing, bool hasCall, vel::LiveCall::Phase phase, bool hasFinalLines,
            bool stepFailed = false);
// "[시작]을 누르면 전화가 옵니다." and the caller's line.
std::string startHintText(const std::string& callerName);

// The guide card's body.
enum class GuideBody { beforeCall, ended, guideDone, nextLine, listenToAI, pickingUp };
GuideBody guideBody(bool hasCall, vel::LiveCall::Phase phase, bool guideDone, int guideStep, int stepCount);
// "2 / 3"; none while there is no call, the guide is done or the call has ended.
std::optional<std::string> stepCounter(bool hasCall, vel::LiveCall::Phase phase, bool guideDone,
                                       int guideStep, int stepCount);
// The hint of a body that is no next line: its symbol and text.
std::pair<std::string, std::string> guideHint(GuideBody body);
// "말 끝 → 답 1.2초".
std::string replyDelayText(double seconds);

inline constexpr double transitionSeconds = 0.25;

} // namespace dravik::LiveCallLook
