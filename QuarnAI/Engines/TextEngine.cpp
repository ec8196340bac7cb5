#include "QuarnAI/Engines/TextEngine.h"

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

bool TextEngine::isBlank(std::string_view text) {
    return AnswerText::isBlank(text);
}

EmptyAnswerError TextEngine::emptyAnswer(std::string_view field) const {
    std::string text = label().title + "의 답이 비어 있다";
    if (!field.empty()) text += " (" + std::string(field) + ")";
    return EmptyAnswerError(text);
}

std::pair<std::string, Usage> TextEngine::respond(const TextRequest& request, const PartialHandler& onPartial,
                                                  const CancelToken& token) const {
    std::string text;
    std::string carry;
    Usage usage;
    stream(
        request,
        [&](const TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                AnswerText::appendWithoutControls(text, carry, *delta);
                if (onPartial) onPartial(text);
            } else if (const auto* replacement = event.replacementText()) {
                text = AnswerText::withoutControls(*replacement);
                carry.clear();
                if (onPartial) onPartial(text);
            } else if (const auto* done = event.doneUsage()) {
                usage = *done;
            }
        },
        token);
    token.throwIfCancelled();
    text += carry;
    if (isBlank(text)) throw emptyAnswer();
    return {std::move(text), std::move(usage)};
}

std::pair<JSONValue, Usage> TextEngine::generate(const TextRequest& request, const OutputSchema& schema,
                                                 const PartialHandler& onPartial,
                                                 const CancelToken& token) const {
    auto [value, usage] = generateValue(request, schema, onPartial, token);
    token.throwIfCancelled();
    // Conforming is also what removes the control characters.
    JSONValue shaped = schema.conform(value);
    if (auto blank = schema.blankText(shaped)) throw emptyAnswer(*blank);
    return {std::move(shaped), std::move(usage)};
}

} // namespace quarn
