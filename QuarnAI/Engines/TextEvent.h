#pragma once

#include <string>
#include <variant>
#include <vector>

#include "QuarnAI/Engines/ToolCall.h"
#include "QuarnAI/Engines/Usage.h"

namespace quarn {

// One event of a streamed answer.
struct TextEvent {
    // The next piece of answer text; all deltas in order make the answer (after the last replacement).
    struct Delta {
        std::string text;
        bool operator==(const Delta&) const = default;
    };
    // Calls the model asked for; may come before the end, more than once.
    struct ToolCalls {
        std::vector<ToolCall> calls;
        bool operator==(const ToolCalls&) const = default;
    };
    // The whole answer so far, replacing what the deltas before it built: an engine whose model rewrote
    // earlier text sends this instead of a delta. Consumers that keep the text set it to this payload.
    struct Replace {
        std::string text;
        bool operator==(const Replace&) const = default;
    };
    // Generation finished; always the last event of a successful stream.
    struct Done {
        Usage usage;
        bool operator==(const Done&) const = default;
    };

    std::variant<Delta, ToolCalls, Done, Replace> value;

    static TextEvent delta(std::string text) { return {Delta{std::move(text)}}; }
    static TextEvent toolCalls(std::vector<ToolCall> calls) { return {ToolCalls{std::move(calls)}}; }
    static TextEvent done(Usage usage) { return {Done{std::move(usage)}}; }
    static TextEvent replace(std::string text) { return {Replace{std::move(text)}}; }

    // The payload of that case; nullptr for the others.
    const std::string* deltaText() const {
        auto* delta = std::get_if<Delta>(&value);
        return delta ? &delta->text : nullptr;
    }
    const std::vector<ToolCall>* calls() const {
        auto* calls = std::get_if<ToolCalls>(&value);
        return calls ? &calls->calls : nullptr;
    }
    const Usage* doneUsage() const {
        auto* done = std::get_if<Done>(&value);
        return done ? &done->usage : nullptr;
    }
    const std::string* replacementText() const {
        auto* replace = std::get_if<Replace>(&value);
        return replace ? &replace->text : nullptr;
    }

    bool operator==(const TextEvent&) const = default;
};

} // namespace quarn
