/*
 * Maps a live call's phase and a few flags to what its bar, lower panel and guide card show. The
 * functions keep no state, and their results depend only on the arguments. The guide card takes
 * two steps: one function picks the body from the call's situation, another gives the symbol and
 * text of that body. Where several conditions hold at once, the order of the tests decides which
 * one is shown.
 */
#include "Dravik/Model/Screens/LiveCallLook.h"

#include <algorithm>
#include <cstdio>

namespace dravik::LiveCallLook {

using Phase = vel::LiveCall::Phase;

std::string endingMessage(bool aiEnded, bool stoppedLooping) {
    if (aiEnded) return "AI가 통화를 마무리했습니다";
    if (stoppedLooping) return "AI가 같은 말을 되풀이해 통화를 멈췄습니다 — 지금까지 나눈 말로 정리합니다";
    return "여기서 멈췄습니다 — 지금까지 나눈 말로 정리합니다";
}

PhaseLook phaseLook(Phase phase, bool aiEnded, bool stoppedLooping) {
    // The values follow the field order of PhaseLook: symbol, text, spinner, end-turn button,
    // hang-up button, meter. Listening is the one phase with the end-turn button and the meter,
    // and ended the one without a hang-up button.
    switch (phase) {
    case Phase::idle:
        return {std::nullopt, "잠시만요 — 곧 마이크가 열립니다", true, false, true, false};
    case Phase::aiSpeaking:
        return {"speaker.wave.2.fill",
                "AI가 말하는 중 — 이때는 마이크를 듣지 않습니다",
                false,
                false,
                true,
                false};
    case Phase::listening:
        return {"mic.fill", "듣는 중 — 말을 마치고 잠깐 쉬면 AI가 답합니다", false, true, true, true};
    case Phase::thinking:
        return {std::nullopt, "AI가 알아듣고 답을 생각하는 중", true, false, true, false};
    case Phase::ended:
        return {"phone.down.fill", endingMessage(aiEnded, stoppedLooping), false, false, false, false};
    }
    return {};
}

double meterWidth(double trackWidth, float level) {
    // On a track of 200, level 0.5 gives 100, while level 0.01 gives 2 and is raised to 8.
    return std::max(8.0, trackWidth * double(level));
}

Lower lower(bool ringing, bool hasCall, Phase phase, bool hasFinalLines, bool stepFailed) {
    // Tested first so that a failure outranks ringing and an open call. Once the call has ended,
    // the failure no longer matters here and the later tests decide.
    if (stepFailed && phase != Phase::ended) return Lower::startHint;
    if (ringing) return Lower::ringing;
    // An idle call appears only when it already has final lines; until then the start hint stays.
    if (hasCall && (phase != Phase::idle || hasFinalLines)) return Lower::call;
    return Lower::startHint;
}

std::string startHintText(const std::string& callerName) {
    return "[시작]을 누르면 전화가 옵니다.\nAI가 받으면 가이드를 보며 " + callerName +
           "처럼 자기 말로 말해 보세요.";
}

GuideBody guideBody(bool hasCall, Phase phase, bool guideDone, int guideStep, int stepCount) {
    if (!hasCall) return GuideBody::beforeCall;
    if (phase == Phase::ended) return GuideBody::ended;
    if (guideDone) return GuideBody::guideDone;
    // The range test keeps an index past the last step from being shown as a line: with 3 steps,
    // index 3 falls through to listenToAI.
    if (phase == Phase::listening && guideStep >= 0 && guideStep < stepCount) return GuideBody::nextLine;
    if (phase != Phase::idle) return GuideBody::listenToAI;
    return GuideBody::pickingUp;
}

std::optional<std::string> stepCounter(bool hasCall, Phase phase, bool guideDone, int guideStep,
                                       int stepCount) {
    if (!hasCall || guideDone || phase == Phase::ended) return std::nullopt;
    // The index counts from 0, so 0 of 3 reads "1 / 3"; the cap keeps index 3 at "3 / 3".
    return std::to_string(std::min(stepCount, guideStep + 1)) + " / " + std::to_string(stepCount);
}

std::pair<std::string, std::string> guideHint(GuideBody body) {
    switch (body) {
    case GuideBody::beforeCall:
        return {"hand.point.right",
                "전화가 연결되면 할 말을 하나씩 알려 드립니다. 대본이 아니니 자기 말로 하면 됩니다"};
    case GuideBody::ended:
        return {"phone.down", "통화가 끝났습니다"};
    case GuideBody::guideDone:
        return {"checkmark.circle",
                "가이드는 여기까지입니다 — 자유롭게 더 말하거나 [여기서 그만]을 누르세요"};
    case GuideBody::listenToAI:
        return {"ear", "AI의 말을 들어 보세요. 끝나면 다음에 할 말을 알려 드립니다"};
    case GuideBody::pickingUp:
        return {"phone.connection", "AI가 전화를 받습니다 — 인사를 들어 보세요"};
    case GuideBody::nextLine:
        // The next line brings its own content, so this pair stays empty.
        return {};
    }
    return {};
}

std::string replyDelayText(double seconds) {
    char buffer[64];
    // One decimal, so 1.24 reads "1.2"; the size limit makes an overlong number come out cut
    // instead of overrunning the buffer.
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return std::string("말 끝 → 답 ") + buffer + "초";
}

} // namespace dravik::LiveCallLook
