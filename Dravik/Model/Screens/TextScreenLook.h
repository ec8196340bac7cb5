#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/Usage.h"
#include "VelCore/Catalog/Flows/WritingConfig.h"
#include "VelCore/Run/EngineCall.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// Rules of the writing and comparison screens, kept apart from the widgets. Any thread.

// The writing screen's engine caption: a fixed sentence before any call, else the last call's engine title
// and detail joined by " · ".
std::string writingCaption(const std::vector<vel::EngineCall>& calls);
// The title whose result the pane shows: the pressed one, else the first action's, else none.
std::optional<std::string> writingShownKey(const std::optional<std::string>& pressed,
                                           const std::vector<vel::WritingConfig::Action>& actions);
// The pane's text: the result under `key`, empty when there is none.
std::string writingPaneText(const std::optional<std::string>& key,
                            const std::map<std::string, std::string>& results);
// The apply button shows only for a pressed action whose result has text.
bool writingCanApply(const std::optional<std::string>& pressed,
                     const std::map<std::string, std::string>& results);

// The comparison screen's hint above the placeholder columns, by the first step's status.
// `pressNext`: the answering step's button as a hint names it ("[다음: 모델별 답 비교]를"); `models`: how
// many answer.
std::string compareStepHint(const std::optional<vel::StepStatus>& firstStep, const std::string& pressNext,
                            size_t models);
// The detail line under an engine's name: its detail, then the model's size when known, joined by " · ".
std::string brainDetail(const std::string& detail, std::optional<int64_t> size);

// One measurement pill of a finished answer.
struct AnswerPill {
    enum class Kind { firstResponse, speed, total };
    Kind kind = Kind::total;
    std::string text;
    bool operator==(const AnswerPill&) const = default;
};
// First response (when measured), speed (tokens per second, else characters per second, else none) and
// the total time, in that order.
std::vector<AnswerPill> answerPills(const quarn::Usage& usage);

} // namespace dravik
