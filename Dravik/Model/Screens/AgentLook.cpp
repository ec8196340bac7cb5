/*
 * Builds the assistant's labels and console lines from turns, steps and calls, keeping no state.
 * isBlank is the shared test for a missing answer: answerShape and consoleAnswer use it directly
 * and missingAnswer through answerShape, so the chat and the console agree on when an answer
 * counts as empty.
 */
#include "Dravik/Model/Screens/AgentLook.h"

#include <algorithm>
#include <memory>


#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/Graphemes.h"

namespace dravik::AgentLook {
namespace {

// The separator goes only between texts, so one text comes back unchanged and an empty list gives
// an empty string.
std::string agentJoinedTexts(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < texts.size(); ++index)
        text += (index > 0 ? std::string(separator) : std::string()) + texts[index];
    return text;
}

} // namespace

bool isBlank(std::string_view text) {
    return quarn::SpeechText::trimmed(text).empty();
}

std::string toolCallsTitle(const std::vector<vel::AgentStep>& steps) {
    std::vector<std::string> names;
    // Repeated calls are kept, so the names match the count: two calls of summary read "도구 호출 2회:
    // summary, summary".
    for (const auto& step : steps)
        names.push_back(step.call.name);
    return "도구 호출 " + std::to_string(steps.size()) + "회: " + agentJoinedTexts(names, ", ");
}

std::string callText(const quarn::ToolCall& call) {
    return call.name + "(" + call.arguments.compactText() + ")";
}

std::string resultPreview(std::string_view text) {
    // Break positions are 32-bit, and a preview needs far less than this of any text.
    constexpr size_t enough = resultCharacters * 64;
    // The limit is 600 × 64 = 38400 bytes. UTF-8 characters take at most four bytes, so in valid
    // text a cut four bytes later can only split a character that starts past the limit, and the
    // trim below removes whatever the repair made of it.
    std::string head = quarn::Unicode::repairUTF8(text.substr(0, std::min(text.size(), enough + 4)));
    if (head.size() > enough) head.resize(quarn::Unicode::wholeCharactersWithin(head, enough));
    // The character cut comes before the line count, so line breaks past the first 600 clusters
    // play no part.
    head.resize(vel::graphemePrefixLength(head, resultCharacters));
    size_t lines = 0;
    for (size_t index = 0; index < head.size(); ++index) {
        if (head[index] != '\n') continue;
        // Cutting at the sixth line break leaves six lines and drops that break; a text with five
        // breaks stays whole.
        if (++lines == resultLines) {
            head.resize(index);
            break;
        }
    }
    return head;
}

std::string unverifiedText(const std::vector<std::string>& tokens) {
    return "도구 결과에 없는 숫자: " + agentJoinedTexts(tokens, ", ");
}

std::string skillCallsText(const std::vector<quarn::ToolCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls)
        names.push_back(call.name);
    return agentJoinedTexts(names, " → ");
}

AnswerShape answerShape(const vel::AgentTurn& turn) {
    // Text is tested before asking, so an answer that has begun to arrive replaces the spinner
    // while the turn still asks.
    if (!isBlank(turn.answer)) return AnswerShape::text;
    return turn.asking ? AnswerShape::spinner : AnswerShape::ellipsis;
}

std::optional<std::string> missingAnswer(const vel::AgentTurn& turn,
                                         const std::optional<std::string>& failure) {
    // A turn with its own notice returns nothing here even when a failure is given, so the reason
    // is not shown twice.
    if (answerShape(turn) != AnswerShape::ellipsis || turn.notice) return std::nullopt;
    if (failure && !isBlank(*failure)) return failure;
    return std::nullopt;
}

std::string consoleHeader(std::string_view engineTitle) {
    const std::string model =
        engineTitle.empty() ? std::string() : " · 로컬 모델 " + std::string(engineTitle);
    return "rarir 운영 콘솔" + model + " · 데이터는 이 컴퓨터 안에만";
}

std::string consoleQuestion(std::string_view org, std::string_view question) {
    return std::string(org) + "> " + std::string(question);
}

std::string consolePrompt(std::string_view org) {
    return std::string(org) + ">";
}

std::string consoleStep(const quarn::ToolCall& call) {
    return "  ↳ " + call.name + " " + call.arguments.compactText();
}

std::string consoleSkill(std::string_view name) {
    return "  ⚡ 스킬 '" + std::string(name) + "'";
}

std::string consoleSaved(std::string_view name) {
    return "  ✓ 스킬 '" + std::string(name) + "'로 저장";
}

std::string consoleAnswer(std::string_view answer) {
    // Only the test trims; an answer with visible text keeps its own leading and trailing white
    // space.
    return isBlank(answer) ? std::string("  …") : std::string(answer);
}

std::string consoleNotice(std::string_view notice) {
    return "  ✗ " + std::string(notice);
}

} // namespace dravik::AgentLook
