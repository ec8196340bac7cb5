#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/ToolCall.h"

namespace quarn {

// One line of a streamed chat reply. Counts and durations are the server's own; the engine takes those
// of the done line.
struct OllamaChatChunk {
    // The next piece of answer text; empty when the line has none.
    std::string content{};
    std::vector<ToolCall> toolCalls{};
    // The last line of the answer.
    bool done = false;
    // Why the server ended the answer ("stop"; "length" when it was cut at the token limit).
    std::optional<std::string> doneReason{};
    // The server reports a failure.
    std::optional<std::string> error{};
    // Answer tokens generated and the nanoseconds spent on them.
    std::optional<int64_t> evalCount{};
    std::optional<int64_t> evalNanos{};
    // Input tokens evaluated and the nanoseconds spent on them.
    std::optional<int64_t> promptCount{};
    std::optional<int64_t> promptNanos{};
    // Nanoseconds spent loading the model.
    std::optional<int64_t> loadNanos{};
    // When the client read the line (not part of the line; unset for a parsed line). The engine times the
    // answer by it, so that a slow reader of the chunks does not stretch the measurements.
    std::chrono::steady_clock::time_point received{};

    bool operator==(const OllamaChatChunk&) const = default;
};

} // namespace quarn
