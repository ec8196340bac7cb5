#include "QuarnAI/Engines/TextEngine.h"

#include <array>

#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

bool TextEngine::isBlank(std::string_view text) {
    // U+00A0, U+2000..U+200B, U+202F, U+205F, U+3000, U+FEFF in UTF-8.
    static constexpr std::array<std::string_view, 17> spaces{
        "\xC2\xA0",     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\x8B", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
    while (!text.empty()) {
        const char first = text.front();
        if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\v' ||
            first == '\f') {
            text.remove_prefix(1);
            continue;
        }
        bool matched = false;
        for (auto space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

std::pair<std::string, Usage> TextEngine::respond(const TextRequest& request, const PartialHandler& onPartial,
                                                  const CancelToken& token) const {
    std::string text;
    Usage usage;
    stream(
        request,
        [&](const TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                text += *delta;
                if (onPartial) onPartial(text);
            } else if (const auto* replacement = event.replacementText()) {
                text = *replacement;
                if (onPartial) onPartial(text);
            } else if (const auto* done = event.doneUsage()) {
                usage = *done;
            }
        },
        token);
    token.throwIfCancelled();
    if (isBlank(text)) throw EmptyAnswerError(label().title + "의 답이 비어 있다");
    return {std::move(text), std::move(usage)};
}

} // namespace quarn
