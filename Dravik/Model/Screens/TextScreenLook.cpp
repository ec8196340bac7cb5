/*
 * Decides the texts of the writing and comparison screens. For writing, writingShownKey picks the
 * action, writingPaneText looks up its result, and writingCanApply judges the pressed action by
 * that same lookup. For comparison, the functions give the hint before the answers, the detail
 * under an engine's name and the pills of a finished answer.
 */
#include "Dravik/Model/Screens/TextScreenLook.h"

#include <cmath>
#include <cstdio>

#include "QuarnSupport/Format.h"

namespace dravik {

namespace {

std::string wholeRate(double value, const char* unit) {
    char text[64];
    // A rate that is infinite or not a number would print as "inf" or "nan", so it becomes 0.
    // Others are rounded to a whole number: 41.6 gives "42".
    std::snprintf(text, sizeof text, "%.0f %s", std::isfinite(value) ? value : 0.0, unit);
    return text;
}

} // namespace

std::string writingCaption(const std::vector<vel::EngineCall>& calls) {
    if (calls.empty()) return "로컬 모델이 이 컴퓨터 안에서 다듬습니다";
    const auto& label = calls.back().label;
    return label.title + " · " + label.detail;
}

std::optional<std::string> writingShownKey(const std::optional<std::string>& pressed,
                                           const std::vector<vel::WritingConfig::Action>& actions) {
    if (pressed) return pressed;
    if (!actions.empty()) return actions.front().title;
    return std::nullopt;
}

std::string writingPaneText(const std::optional<std::string>& key,
                            const std::map<std::string, std::string>& results) {
    if (!key) return {};
    auto found = results.find(*key);
    // A missing result and an empty one look the same to the caller.
    return found == results.end() ? std::string() : found->second;
}

bool writingCanApply(const std::optional<std::string>& pressed,
                     const std::map<std::string, std::string>& results) {
    // Takes the pressed key, not the one from writingShownKey: the first action's result may be on
    // show by default, yet can't be applied until its action is pressed.
    return pressed && !writingPaneText(pressed, results).empty();
}

std::string compareStepHint(const std::optional<vel::StepStatus>& firstStep, const std::string& pressNext,
                            size_t models) {
    const std::string answer =
        models > 1 ? " 누르면 아래 모델들이 같은 질문에 답합니다" : " 누르면 아래 모델이 이 질문에 답합니다";
    // A missing first step counts as waiting. Once it has any other status, the [시작] part is
    // dropped.
    if (!firstStep || firstStep->kind == vel::StepStatus::Kind::waiting)
        return "[시작] → " + pressNext + answer;
    return pressNext + answer;
}

std::string brainDetail(const std::string& detail, std::optional<int64_t> size) {
    if (!size) return detail;
    return detail + " · " + quarn::Format::size(*size);
}

std::vector<AnswerPill> answerPills(const quarn::Usage& usage) {
    std::vector<AnswerPill> pills;
    if (usage.firstTokenSeconds)
        pills.push_back({AnswerPill::Kind::firstResponse,
                         "첫 응답 " + quarn::Format::duration(*usage.firstTokenSeconds)});
    if (usage.tokensPerSecond) {
        // Tokens win when both speeds were measured, so there is at most one speed pill.
        pills.push_back({AnswerPill::Kind::speed, wholeRate(*usage.tokensPerSecond, "토큰/초")});
    } else if (usage.charsPerSecond) {
        pills.push_back({AnswerPill::Kind::speed, wholeRate(*usage.charsPerSecond, "글자/초")});
    }
    // The total is added unconditionally, so the list holds one to three pills and is never empty.
    pills.push_back({AnswerPill::Kind::total, quarn::Format::duration(usage.totalSeconds)});
    return pills;
}

} // namespace dravik
