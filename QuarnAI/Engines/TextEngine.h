#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEvent.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/ToolCall.h"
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

    // The texts at which the engine's model ends its turn (TurnMarkers): an answer ends at the first of
    // them. By default those of the model families the catalog ships; an engine that can learn its model's
    // chat template adds that template's. `respond` asks once the first text arrives, `generate` once the
    // answer is in. Throws only what ends the call anyway (cancellation, a server that is down).
    virtual std::vector<std::string> turnMarkers(const CancelToken& token) const;

    // The engine's own structured call: asks for JSON of the schema's shape, calls `onPartial` (when set)
    // with the answer's JSON text so far as output arrives, and returns the parsed answer. An engine that
    // asks again after an answer that was not JSON first calls `onPartial` with the empty text. Throws when
    // the answer is not JSON or the engine fails. Flows call `generate`, which brings the answer into the
    // shape and holds it to the rule of a whole answer.
    virtual std::pair<JSONValue, Usage> generateValue(const TextRequest& request, const OutputSchema& schema,
                                                      const PartialHandler& onPartial,
                                                      const CancelToken& token) const = 0;

    // `generateValue`'s answer held to the shape and brought into it. An answer cut at the token limit fails
    // the call as `cutAnswer`. A member not of its kind (a text given a number, a truth value, an object or a
    // list; an integer not whole or below its minimum) fails it ("의 답이 양식과 달라요", the member named in
    // the error's detail: "reply: 글이어야 한다 (숫자다)"); every text is cleaned up to the end of the
    // model's turn (AnswerText::cleaned with turnMarkers); a text that repeats itself fails it as
    // `repeatedAnswer`; a member or element that promises content (OutputSchema::text()) and holds none, or a
    // placeholder, fails it with the title followed by "의 답이 비어 있어요", the member's path in the
    // detail: a flow never saves, shows or speaks a field the model left empty. One that promises a sentence
    // and holds only numbers or codes fails as `sentenceMissing`, naming it. A choice outside its list fails
    // as misshapen. An answer none of whose texts says anything (OutputSchema::saysNothing) fails as empty
    // without a path, also where its form allows each field to be empty.
    std::pair<JSONValue, Usage> generate(const TextRequest& request, const OutputSchema& schema,
                                         const PartialHandler& onPartial, const CancelToken& token) const;

    // Runs `stream` to its end and returns the answer text and the done event's usage. `onPartial` gets the
    // whole text after every delta or replacement. Throws what ends the stream, or CancellationError when
    // `token` was cancelled although the stream ended normally. The text, partial and final, is cleaned as
    // AnswerText::cleaned says, up to the first of `turnMarkers`. An answer is judged as a reader gets it:
    // one that did not end its turn, cut at the token limit (Usage::wasCut) or a stream without its done
    // event, fails as `cutAnswer`. The rest is judged as what the request asks for (TextRequest::asked,
    // AnswerText::flaw): one that repeats itself fails as `repeatedAnswer`; one that holds numbers or codes
    // but no word where a sentence is asked for as `sentenceMissing`; one that holds nothing (no content, a
    // placeholder, a label alone) with the title followed by "의 답이 비어 있어요": no flow saves or speaks
    // an empty, cut or looping result as done, and the answer to a question may be "28472000" alone.
    std::pair<std::string, Usage> respond(const TextRequest& request, const PartialHandler& onPartial = {},
                                          const CancelToken& token = CancelToken::current()) const;

    // One turn of a model offered tools: its text (cleaned as `respond` cleans it), the calls it asked for
    // and the usage.
    struct Turn {
        std::string text;
        std::vector<ToolCall> calls;
        Usage usage;
    };
    // `respond` for a request that offers tools: the model either asks for tool calls or answers. A turn
    // that did not end fails as `respond`'s; a turn without calls is held to the rule of a whole answer as
    // `respond` holds it, while the text beside calls is only cleaned.
    Turn respondOrCall(const TextRequest& request, const PartialHandler& onPartial,
                       const CancelToken& token = CancelToken::current()) const;

    // The failure of an answer of this engine with nothing in it, as `respond` and `generate` throw it;
    // `field`, the empty member's path, goes to its detail.
    EmptyAnswerError emptyAnswer(std::string_view field = {}) const;
    // The failure of an answer that holds numbers or codes but no word where a sentence was asked for: the
    // title followed by "의 답에 문장이 없어요 — 다시 해 보세요", the member's path, when there is one, in
    // its detail.
    QuarnError sentenceMissing(std::string_view field = {}) const;
    // The failure of an answer that never ended: the title followed by "의 답이 길이 제한에 걸려 끝나지
    // 못했어요 — 다시 해 보세요".
    QuarnError cutAnswer() const;
    // The failure of an answer that says the same thing over and over: the title followed by "의 답이 같은
    // 말을 되풀이해요 — 다시 해 보세요", the member's path, when there is one, in its detail.
    QuarnError repeatedAnswer(std::string_view field = {}) const;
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
