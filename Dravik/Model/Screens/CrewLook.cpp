/*
 * Maps a crew message to its bubble's colour, opacity, face and text, and picks what the side
 * panel's status area shows. Where several conditions can hold at once, the order of the tests is
 * the rule, so moving a line changes what the user sees.
 */
#include "Dravik/Model/Screens/CrewLook.h"

#include "QuarnAI/Speech/SpeechText.h"

namespace dravik::CrewLook {

using Kind = vel::CrewMessage::Kind;

MessageColor messageColor(const vel::CrewMessage& message) {
    switch (message.kind) {
    case Kind::agent:
        return message.role == "reviewer" ? MessageColor::orange : MessageColor::tint;
    case Kind::check:
        // A check that has no result yet is red, the same as one that did not pass.
        return message.passed.value_or(false) ? MessageColor::green : MessageColor::red;
    case Kind::system:
        return MessageColor::purple;
    case Kind::human:
        return MessageColor::blue;
    }
    // Reached only by a value outside the enumerators handled above.
    return MessageColor::tint;
}

double bubbleOpacity(const vel::CrewMessage& message) {
    return message.kind == Kind::system ? 0.15 : 0.08;
}

bool isMonospaced(const vel::CrewMessage& message) {
    return message.kind == Kind::check;
}

std::optional<std::string> bubbleText(const vel::CrewMessage& message,
                                      const std::optional<std::string>& failure) {
    const bool blank = quarn::SpeechText::trimmed(message.text).empty();
    // Comes before the `saying` test: a message cut off by a failure may still be marked as being
    // said, and would otherwise keep its spinner instead of showing the reason.
    if (blank && failure && !quarn::SpeechText::trimmed(*failure).empty()) return failure;
    if (message.saying && blank) return std::nullopt;
    // Trimming only decides whether the text is blank; the text itself is returned with its
    // whitespace. A blank message that is no longer being said becomes "…".
    return blank ? std::string("…") : message.text;
}

std::string approveText(bool hasDifferences, const std::string& approver) {
    return hasDifferences ? std::string("이대로 승인") : approver + " 승인";
}

StatusArea statusArea(bool awaitingDecision, bool decisionStepRunning, bool approved, bool hasRejections,
                      bool applied) {
    if (awaitingDecision) return StatusArea::decision;
    // Rework needs a rejection as well as the running step, so a first pass through that step does
    // not read as one.
    if (decisionStepRunning && !approved && hasRejections) return StatusArea::rework;
    if (applied) return StatusArea::applied;
    return StatusArea::nothing;
}

std::string reworkText(bool fixingToRequirements, const std::string& approver) {
    return fixingToRequirements ? std::string("요구 사항대로 고치는 중")
                                : approver + " 사유대로 다시 고치는 중";
}

} // namespace dravik::CrewLook
