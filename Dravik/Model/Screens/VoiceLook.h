#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Speech/LiveTranscript.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// Rules of the spoken-question and live-caption screens, kept apart from the widgets. Any thread.
namespace VoiceLook {

inline constexpr std::string_view idleSymbol = "mic.circle.fill";
inline constexpr std::string_view idleHint = "[시작]을 누르고 말한 뒤 [끝내기]";
inline constexpr std::string_view answerSymbol = "apple.intelligence";
inline constexpr std::string_view timingSymbol = "timer";
inline constexpr std::string_view captionSymbol = "captions.bubble";

// The final lines joined by spaces, then a space and channel 0's partial text when it has any; other
// channels' partial text is never shown.
std::string liveText(const quarn::LiveTranscript& transcript);
// Channel 0's partial text when it is not empty.
std::optional<std::string> partialCaption(const quarn::LiveTranscript& transcript);
// The question between curly quotation marks.
std::string quotedQuestion(const std::string& heard);
// "예: " and each example, in order.
std::vector<std::string> exampleTexts(const std::vector<std::string>& examples);
// One pill text per timing, by stage name in text order: "말 끝 → 첫 글자까지 0.8초".
std::vector<std::string> timingTexts(const std::map<std::string, double>& timings);
// The caption screen's hint, naming the target language in Korean (or by its code when unknown).
std::string captionHint(const std::string& target);
// Whether a screen that saw step 0 become done starts the next steps: only when step 1 exists and waits.
bool continues(const std::vector<vel::StepStatus>& statuses);

} // namespace VoiceLook

} // namespace dravik
