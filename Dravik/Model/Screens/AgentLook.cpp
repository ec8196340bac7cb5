#include "Dravik/Model/Screens/AgentLook.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/Unicode.h"

namespace dravik::AgentLook {
namespace {

// The byte length of the first `count` grapheme clusters of valid UTF-8 text.
size_t agentGraphemePrefix(const std::string& text, size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && breaks) breaks->setText(utf8.getAlias(), status);
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every code point stands alone.
        size_t end = 0;
        for (size_t characters = 0; end < text.size() && characters < count; ++characters) {
            do {
                ++end;
            } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        }
        return end;
    }
    int32_t end = breaks->first();
    for (size_t characters = 0; characters < count; ++characters) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return static_cast<size_t>(end);
}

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
    std::string head = quarn::Unicode::repairUTF8(text.substr(0, std::min(text.size(), enough + 4)));
    if (head.size() > enough) {
        size_t end = enough;
        while (end > 0 && (static_cast<unsigned char>(head[end]) & 0xC0) == 0x80)
            --end;
        head.resize(end);
    }
    head.resize(agentGraphemePrefix(head, resultCharacters));
    size_t lines = 0;
    for (size_t index = 0; index < head.size(); ++index) {
        if (head[index] != '\n') continue;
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
    if (!isBlank(turn.answer)) return AnswerShape::text;
    return turn.asking ? AnswerShape::spinner : AnswerShape::ellipsis;
}

std::string consoleHeader(std::string_view engineTitle) {
    return "rarir 운영 콘솔 · 로컬 모델 " + std::string(engineTitle) + " · 데이터는 이 컴퓨터 안에만";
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
    return isBlank(answer) ? std::string("  …") : std::string(answer);
}

std::string consoleNotice(std::string_view notice) {
    return "  ✗ " + std::string(notice);
}

} // namespace dravik::AgentLook
