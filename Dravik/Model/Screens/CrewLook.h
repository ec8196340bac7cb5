#pragma once

#include <optional>
#include <string>

#include "VelCore/Flows/CrewFlow.h"

namespace dravik {

// The crew screen's rules, worked out from the run's fields without widgets. Any thread.
namespace CrewLook {

enum class MessageColor { orange, tint, green, red, purple, blue };

// Reviewer agents orange, other agents the tint, checks green or red, the system purple, the human blue.
MessageColor messageColor(const vel::CrewMessage& message);
// The bubble's ground: 0.15 for system notices, 0.08 for the rest.
double bubbleOpacity(const vel::CrewMessage& message);
// Check results are set in the monospaced face; drafts read as the conversation's words.
bool isMonospaced(const vel::CrewMessage& message);
// The bubble's text; none while the message is still being said and has nothing yet (a spinner then).
// Once the step saying it failed (`failure`, its reason), the reason stands where words never came.
std::optional<std::string> bubbleText(const vel::CrewMessage& message,
                                      const std::optional<std::string>& failure = std::nullopt);

// "이대로 승인" for a draft that differs from the requirements, else "<approver> 승인".
std::string approveText(bool hasDifferences, const std::string& approver);

enum class StatusArea { nothing, decision, rework, applied };

// What the bottom of the side panel shows, the first that applies.
StatusArea statusArea(bool awaitingDecision, bool decisionStepRunning, bool approved, bool hasRejections,
                      bool applied);
std::string reworkText(bool fixingToRequirements, const std::string& approver);

} // namespace CrewLook

} // namespace dravik
