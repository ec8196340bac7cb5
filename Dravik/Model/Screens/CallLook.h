#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Run/StepStatus.h"

// What the call screen shows under which condition, without widgets. Any thread.
namespace dravik::CallLook {

// The pickers are locked while a step runs and once the first step has left waiting.
bool pickersLocked(bool isRunning, const std::vector<vel::StepStatus>& statuses);
// The live segment: "내가 " and the caller.
std::string liveModeTitle(const std::string& callerName);
// "첫 소리까지 1.23초".
std::string firstSoundText(double seconds);
// "<label> 받아쓰기 정확도 93.8%": the accuracy is 1 − rate, not clamped.
std::string accuracyText(const std::string& label, double rate);
// One accuracy text per channel in channel order, labelled by `labels` (empty text without a label).
std::vector<std::string> accuracyTexts(const std::map<int, double>& rates,
                                       const std::map<int, std::string>& labels);
// "예: " and the first example; empty without one.
std::string searchPlaceholder(const std::vector<std::string>& examples);
// The search section shows once the fifth step is done, or earlier when there is a history.
bool showsSearch(const std::vector<vel::StepStatus>& statuses, bool hasHistory);
// "10월 13일 · 김순자".
std::string hitTitle(const std::string& date, const std::string& caller);

// The ringing badge's pulse: its two scales and the seconds of one swing.
inline constexpr double pulseLow = 0.94;
inline constexpr double pulseHigh = 1.08;
inline constexpr double pulseSeconds = 0.45;
// Where the call will be once the phone has rung and before it is answered: "전화가 왔어요. " and the step
// button that answers it ("[다음: AI가 받아요]를"), "누르면 AI가 받습니다".
inline std::string rangHint(const std::string& pressAnswer) {
    return "전화가 왔어요. " + pressAnswer + " 누르면 AI가 받습니다";
}
// The number the ringing card shows.
inline constexpr const char* callerNumber = "02-555-****";
// Where the call note will be, until it is written.
inline constexpr const char* notePlaceholder = "통화가 끝나면 로컬 모델이 정리합니다.";

} // namespace dravik::CallLook
