#include "QuarnAI/Engines/TextEngine.h"

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

// The field's path and what is wrong with it are the log's and the tools': the presenter reads what happened
// and what to do.
EmptyAnswerError TextEngine::emptyAnswer(std::string_view field) const {
    EmptyAnswerError error(label().title + "의 답이 비어 있어요 — 다시 해 보세요");
    if (!field.empty()) error.detail = "비어 있는 항목: " + std::string(field);
    return error;
}

QuarnError TextEngine::misshapenAnswer(std::string_view problem) const {
    return QuarnError::withDetail(label().title + "의 답이 양식과 달라요 — 다시 해 보세요",
                                  "양식과 다른 항목: " + std::string(problem));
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
