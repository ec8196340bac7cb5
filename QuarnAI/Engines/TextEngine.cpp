#include "QuarnAI/Engines/TextEngine.h"

#include <optional>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TurnMarkers.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

// What a stream said, read as `respond` reads it.
struct Heard {
    std::string text;
    std::vector<ToolCall> calls;
    Usage usage;
    // The done event came.
    bool finished = false;
    // A turn marker ended the model's turn: what came after it, or how the stream ended, does not matter.
    bool turnEnded = false;
};

Heard hear(const TextEngine& engine, const TextRequest& request, const TextEngine::PartialHandler& onPartial,
           const CancelToken& token) {
    // The markers are asked for once text comes: a request that is never sent, or that is answered with tool
    // calls alone, asks nothing more.
    std::optional<AnswerText::Cleaner> cleaner;
    auto answer = [&]() -> AnswerText::Cleaner& {
        if (!cleaner) cleaner.emplace(engine.turnMarkers(token));
        return *cleaner;
    };
    Heard heard;
    engine.stream(
        request,
        [&](const TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                answer().append(*delta);
                if (onPartial) onPartial(answer().text());
            } else if (const auto* replacement = event.replacementText()) {
                answer().replace(*replacement);
                if (onPartial) onPartial(answer().text());
            } else if (const auto* calls = event.calls()) {
                heard.calls.insert(heard.calls.end(), calls->begin(), calls->end());
            } else if (const auto* done = event.doneUsage()) {
                heard.usage = *done;
                heard.finished = true;
            }
        },
        token);
    token.throwIfCancelled();
    if (cleaner) {
        heard.turnEnded = cleaner->turnEnded();
        heard.text = cleaner->finish();
    }
    return heard;
}

// An answer that stopped before its turn ended is no answer, however it reads so far.
void requireFinished(const TextEngine& engine, const Heard& heard) {
    if (!heard.turnEnded && (!heard.finished || heard.usage.wasCut())) throw engine.cutAnswer();
}

void requireWhole(const TextEngine& engine, const std::string& text, AnswerText::Asked asked) {
    switch (AnswerText::flaw(text, asked)) {
    case AnswerText::Flaw::none:
        return;
    case AnswerText::Flaw::loop:
        throw engine.repeatedAnswer();
    case AnswerText::Flaw::noSentence:
        throw engine.sentenceMissing();
    case AnswerText::Flaw::nothing:
        break;
    }
    throw engine.emptyAnswer();
}

} // namespace

std::vector<std::string> TextEngine::turnMarkers(const CancelToken&) const {
    return TurnMarkers::ofShippedFamilies();
}

// The field's path and what is wrong with it are the log's and the tools': the presenter reads what happened
// and what to do.
EmptyAnswerError TextEngine::emptyAnswer(std::string_view field) const {
    EmptyAnswerError error(label().title + "의 답이 비어 있어요 — 다시 해 보세요");
    if (!field.empty()) error.detail = "비어 있는 항목: " + std::string(field);
    return error;
}

QuarnError TextEngine::sentenceMissing(std::string_view field) const {
    QuarnError error(label().title + "의 답에 문장이 없어요 — 다시 해 보세요");
    if (!field.empty()) error.detail = "문장이 없는 항목: " + std::string(field);
    return error;
}

QuarnError TextEngine::cutAnswer() const {
    return QuarnError(label().title + "의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요");
}

QuarnError TextEngine::repeatedAnswer(std::string_view field) const {
    QuarnError error(label().title + "의 답이 같은 말을 되풀이해요 — 다시 해 보세요");
    if (!field.empty()) error.detail = "되풀이한 항목: " + std::string(field);
    return error;
}

QuarnError TextEngine::misshapenAnswer(std::string_view problem) const {
    return QuarnError::withDetail(label().title + "의 답이 양식과 달라요 — 다시 해 보세요",
                                  "양식과 다른 항목: " + std::string(problem));
}

std::pair<std::string, Usage> TextEngine::respond(const TextRequest& request, const PartialHandler& onPartial,
                                                  const CancelToken& token) const {
    Heard heard = hear(*this, request, onPartial, token);
    requireFinished(*this, heard);
    requireWhole(*this, heard.text, request.asked);
    return {std::move(heard.text), std::move(heard.usage)};
}

TextEngine::Turn TextEngine::respondOrCall(const TextRequest& request, const PartialHandler& onPartial,
                                           const CancelToken& token) const {
    Heard heard = hear(*this, request, onPartial, token);
    requireFinished(*this, heard);
    if (heard.calls.empty()) requireWhole(*this, heard.text, request.asked);
    return {std::move(heard.text), std::move(heard.calls), std::move(heard.usage)};
}

std::pair<JSONValue, Usage> TextEngine::generate(const TextRequest& request, const OutputSchema& schema,
                                                 const PartialHandler& onPartial,
                                                 const CancelToken& token) const {
    auto [value, usage] = generateValue(request, schema, onPartial, token);
    token.throwIfCancelled();
    if (usage.wasCut()) throw cutAnswer();
    if (auto problem = schema.typeProblem(value)) throw misshapenAnswer(*problem);
    // Conforming is also what cleans every text, up to the end of the model's turn.
    JSONValue shaped = schema.conform(value, turnMarkers(token));
    if (auto looping = schema.repeatingText(shaped)) throw repeatedAnswer(*looping);
    if (auto blank = schema.blankText(shaped)) throw emptyAnswer(*blank);
    if (auto wordless = schema.wordlessText(shaped)) throw sentenceMissing(*wordless);
    if (auto problem = schema.choiceProblem(shaped)) throw misshapenAnswer(*problem);
    if (schema.saysNothing(shaped)) throw emptyAnswer();
    return {std::move(shaped), std::move(usage)};
}

} // namespace quarn
