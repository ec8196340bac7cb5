#include "QuarnAI/Engines/TextEngine.h"

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

EmptyAnswerError TextEngine::emptyAnswer(std::string_view field) const {
    std::string text = label().title + "의 답이 비어 있어요";
    if (!field.empty()) text += " (" + std::string(field) + ")";
    return EmptyAnswerError(text + " — 다시 해 보세요");
}

QuarnError TextEngine::misshapenAnswer(std::string_view problem) const {
    return QuarnError(label().title + "의 답이 양식과 달라요 (" + std::string(problem) +
                      ") — 다시 해 보세요");
}

std::pair<std::string, Usage> TextEngine::respond(const TextRequest& request, const PartialHandler& onPartial,
                                                  const CancelToken& token) const {
    AnswerText::Cleaner answer;
    Usage usage;
    stream(
        request,
        [&](const TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                answer.append(*delta);
                if (onPartial) onPartial(answer.text());
            } else if (const auto* replacement = event.replacementText()) {
                answer.replace(*replacement);
                if (onPartial) onPartial(answer.text());
            } else if (const auto* done = event.doneUsage()) {
                usage = *done;
            }
        },
        token);
    token.throwIfCancelled();
    std::string text = answer.finish();
    if (!AnswerText::isWhole(text)) throw emptyAnswer();
    return {std::move(text), std::move(usage)};
}

std::pair<JSONValue, Usage> TextEngine::generate(const TextRequest& request, const OutputSchema& schema,
                                                 const PartialHandler& onPartial,
                                                 const CancelToken& token) const {
    auto [value, usage] = generateValue(request, schema, onPartial, token);
    token.throwIfCancelled();
    if (auto problem = schema.typeProblem(value)) throw misshapenAnswer(*problem);
    // Conforming is also what cleans every text.
    JSONValue shaped = schema.conform(value);
    if (auto blank = schema.blankText(shaped)) throw emptyAnswer(*blank);
    if (schema.saysNothing(shaped)) throw emptyAnswer();
    return {std::move(shaped), std::move(usage)};
}

} // namespace quarn
