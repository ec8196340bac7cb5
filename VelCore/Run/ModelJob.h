#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vel {

// One job on a model: which model, how large it is, and the blocking work that yields the result.
template <typename Result> struct ModelJob {
    // The model's tag, when the job names one.
    std::optional<std::string> tag{};
    // Bytes the model takes.
    int64_t size = 0;
    // Runs in the calling task and throws on failure.
    std::function<Result()> run{};
};

} // namespace vel
