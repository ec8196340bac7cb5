#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEvent.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/JSONValue.h"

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
//
// Engines that override `generate` add `using TextEngine::generate;` so that the short form stays visible.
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

    // Asks for JSON of the schema's shape, calls `onPartial` (when set) with the answer's JSON text so far as
    // output arrives, and returns the answer brought into the shape with OutputSchema::conform. An engine
    // that asks again after an answer that was not JSON first calls `onPartial` with the empty text. Throws
    // when the answer is not JSON or the engine fails.
    virtual std::pair<JSONValue, Usage> generate(const TextRequest& request, const OutputSchema& schema,
                                                 const PartialHandler& onPartial,
                                                 const CancelToken& token) const = 0;

    // Runs `stream` to its end and returns the answer text and the last done event's usage (zero total
    // time when none came). `onPartial` gets the whole text after every delta or replacement. Throws what
    // ends the stream, or CancellationError when `token` was cancelled although the stream ended normally.
    // An answer of nothing but white space fails with the title followed by "의 답이 비어 있다": no flow
    // saves or speaks an empty result as done.
    std::pair<std::string, Usage> respond(const TextRequest& request, const PartialHandler& onPartial = {},
                                          const CancelToken& token = CancelToken::current()) const;

    // True when `text` holds nothing but white space (ASCII, no-break, ideographic and zero-width spaces).
    static bool isBlank(std::string_view text);

    // `generate` without a partial handler.
    std::pair<JSONValue, Usage> generate(const TextRequest& request, const OutputSchema& schema,
                                         const CancelToken& token = CancelToken::current()) const {
        return generate(request, schema, PartialHandler(), token);
    }
};

} // namespace quarn
