#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEvent.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

// The one contract through which flows talk to a language model. An engine is a small immutable value
// holding its configuration; share it freely between threads.
//
// Streaming is blocking and callback-based: `stream` runs generation on the calling thread and hands each
// event to `onEvent`, in order, before it returns. A successful stream hands out zero or more deltas,
// replacements and tool calls, then exactly one done event, and returns. Every failure (a refused request
// included) is thrown after the events already handed out; no done event precedes it. To stop early, cancel
// `token` (the call then throws the cancellation) or throw from `onEvent` (the exception passes through and
// generation stops).
class TextEngine {
  public:
    using EventHandler = std::function<void(const TextEvent& event)>;
    // Receives the whole answer text so far.
    using PartialHandler = std::function<void(const std::string& textSoFar)>;

    virtual ~TextEngine() = default;

    virtual EngineLabel label() const = 0;
    // True when the engine accepts images in ChatMessage::images.
    virtual bool supportsVision() const = 0;
    // True when the engine accepts TextRequest::tools and can answer with tool calls.
    virtual bool supportsTools() const = 0;
    // The largest TextRequest::estimatedTokens the engine takes.
    virtual int64_t inputBudget() const = 0;

    virtual void stream(const TextRequest& request, const EventHandler& onEvent,
                        const CancelToken& token) const = 0;

    // The engine's own structured call: asks for JSON of the schema's shape, calls `onPartial` (when set)
    // with the answer's JSON text so far as output arrives, and returns the parsed answer. An engine that
    // asks again after an answer that was not JSON first calls `onPartial` with the empty text. Throws when
    // the answer is not JSON or the engine fails. Flows call `generate`, which brings the answer into the
    // shape and holds it to the rule of a whole answer.
    virtual std::pair<JSONValue, Usage> generateValue(const TextRequest& request, const OutputSchema& schema,
                                                      const PartialHandler& onPartial,
                                                      const CancelToken& token) const = 0;

    // `generateValue`'s answer held to the shape and brought into it. A text member given a number, a truth
    // value, an object or a list fails the call ("의 답이 양식과 달라요", the member named in the error's
    // detail: "reply: 글이어야 한다 (숫자다)"); every text is cleaned (AnswerText::cleaned); a member or
    // element that promises content (OutputSchema::text()) and holds none, or a placeholder, fails it with
    // the title followed by "의 답이 비어 있어요", the member's path in the detail: a flow never saves, shows
    // or speaks a field the model left empty.
    // An answer none of whose texts says anything (OutputSchema::saysNothing) fails the same way without a
    // path, also where its form allows each field to be empty.
    std::pair<JSONValue, Usage> generate(const TextRequest& request, const OutputSchema& schema,
                                         const PartialHandler& onPartial, const CancelToken& token) const;

    // Runs `stream` to its end and returns the answer text and the last done event's usage (zero total
    // time when none came). `onPartial` gets the whole text after every delta or replacement. Throws what
    // ends the stream, or CancellationError when `token` was cancelled although the stream ended normally.
    // The text, partial and final, is cleaned as AnswerText::cleaned says; an answer that is not whole
    // (AnswerText::isWhole: no content, or a placeholder) fails with the title followed by "의 답이 비어
    // 있어요": no flow saves or speaks an empty result as done.
    std::pair<std::string, Usage> respond(const TextRequest& request, const PartialHandler& onPartial = {},
                                          const CancelToken& token = CancelToken::current()) const;

    // The failure of an answer of this engine with nothing in it, as `respond` and `generate` throw it;
    // `field`, the empty member's path, goes to its detail.
    EmptyAnswerError emptyAnswer(std::string_view field = {}) const;
    // The failure of a structured answer of the wrong shape; `problem`, naming the member, goes to its
    // detail.
    QuarnError misshapenAnswer(std::string_view problem) const;

    // `generate` without a partial handler.
    std::pair<JSONValue, Usage> generate(const TextRequest& request, const OutputSchema& schema,
                                         const CancelToken& token = CancelToken::current()) const {
        return generate(request, schema, PartialHandler(), token);
    }
};

} // namespace quarn
