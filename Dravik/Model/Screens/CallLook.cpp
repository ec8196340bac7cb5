/*
 * Builds the call screen's Korean texts and decides from the step states when its pickers lock and
 * its search section opens. All functions are free of state: they take what the run holds as
 * arguments and return a value. The accuracy lines are built one on the other, from a channel's
 * error rate to its finished text.
 */
#include "Dravik/Model/Screens/CallLook.h"

#include <algorithm>
#include <cstdio>

namespace dravik::CallLook {

namespace {

// `format` must take exactly one double. snprintf cuts off what does not fit, so the text never
// runs past the buffer.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

bool pickersLocked(bool isRunning, const std::vector<vel::StepStatus>& statuses) {
    if (isRunning) return true;
    return !statuses.empty() && statuses.front().kind != vel::StepStatus::Kind::waiting;
}

std::string liveModeTitle(const std::string& callerName) {
    return "내가 " + callerName;
}

std::string firstSoundText(double seconds) {
    return "첫 소리까지 " + formatted("%.2f", seconds) + "초";
}

std::string accuracyText(const std::string& label, double rate) {
    // A rate of 0.062 gives (1 − 0.062) × 100, shown as "93.8%"; a rate above 1 gives a negative
    // figure, 1.2 reading "-20.0%".
    return label + " 받아쓰기 정확도 " + formatted("%.1f", (1 - rate) * 100) + "%";
}

std::vector<std::string> accuracyTexts(const std::map<int, double>& rates,
                                       const std::map<int, std::string>& labels) {
    std::vector<std::string> texts;
    // The map iterates by ascending key, which gives the channel order. A channel missing from
    // `labels` still gets its line.
    for (const auto& [channel, rate] : rates) {
        auto label = labels.find(channel);
        texts.push_back(accuracyText(label != labels.end() ? label->second : std::string(), rate));
    }
    return texts;
}

std::string searchPlaceholder(const std::vector<std::string>& examples) {
    return examples.empty() ? std::string() : "예: " + examples.front();
}

bool showsSearch(const std::vector<vel::StepStatus>& statuses, bool hasHistory) {
    if (hasHistory) return true;
    // Index 4 is the fifth step; the size is tested first so that a shorter list is never read
    // past its end.
    return statuses.size() > 4 && statuses[4].isDone();
}

std::string hitTitle(const std::string& date, const std::string& caller) {
    return date + " · " + caller;
}

} // namespace dravik::CallLook
