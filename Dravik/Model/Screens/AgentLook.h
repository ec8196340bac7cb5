#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/ToolCall.h"
#include "VelCore/Flows/AgentRecords.h"

namespace dravik {

// What the accounting assistant's screens write: the chat layout's labels and the console's lines, kept
// apart from the widgets so they can be checked without a display. Any thread.
namespace AgentLook {

inline constexpr size_t resultCharacters = 600;
inline constexpr size_t resultLines = 6;

// Empty or nothing but white space (line breaks included).
bool isBlank(std::string_view text);
// "도구 호출 2회: summary, card_fees"
std::string toolCallsTitle(const std::vector<vel::AgentStep>& steps);
// "card_fees({"month":"2026-09"})"
std::string callText(const quarn::ToolCall& call);
// A tool result as the turn shows it: its first 600 user-perceived characters, never a cluster cut in half,
// and of those at most the first 6 lines.
std::string resultPreview(std::string_view text);
// "도구 결과에 없는 숫자: 999만원, 12%"
std::string unverifiedText(const std::vector<std::string>& tokens);
// "summary → card_fees"
std::string skillCallsText(const std::vector<quarn::ToolCall>& calls);

// What a turn's answer place shows.
enum class AnswerShape { spinner, ellipsis, text };
AnswerShape answerShape(const vel::AgentTurn& turn);
// What a turn that ended without an answer and without a notice of its own (which its footer shows) says
// in the answer's place: `failure`, the reason its step failed with; none while it asks or once it answered.
std::optional<std::string> missingAnswer(const vel::AgentTurn& turn,
                                         const std::optional<std::string>& failure);

// The console's header, naming the local model that answers (none named for an empty title).
std::string consoleHeader(std::string_view engineTitle);
// "rarir 치과> 카드 대사 9월"
std::string consoleQuestion(std::string_view org, std::string_view question);
// "rarir 치과>"
std::string consolePrompt(std::string_view org);
// "  ↳ card_fees {"month":"2026-09"}"
std::string consoleStep(const quarn::ToolCall& call);
// "  ⚡ 스킬 '카드 대사'"
std::string consoleSkill(std::string_view name);
// "  ✓ 스킬 '카드 대사'로 저장"
std::string consoleSaved(std::string_view name);
// The answer line: "  …" for a blank answer.
std::string consoleAnswer(std::string_view answer);
// "  ✗ 도구를 6번 불렀지만 …": why a turn has no answer.
std::string consoleNotice(std::string_view notice);

} // namespace AgentLook
} // namespace dravik
