#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/ToolCall.h"

namespace quarn {

// One line of a streamed chat reply. Counts and durations are the server's own; the engine takes those
// of the done line.
struct OllamaChatChunk {
    // The next piece of answer text; empty when the line has none.
    std::string content{};
    std::vector<ToolCall> toolCalls{};
    // The last line of the answer.
    bool done = false;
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

    bool operator==(const OllamaChatChunk&) const = default;
};

} // namespace quarn
