#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

struct SampleSet;

// The prepared model answers of a judging set.
struct JudgePrep {
    JudgePrep() = delete;

    // The file the answers are written to, inside the set's folder.
    static constexpr std::string_view fileName = "judge.json";

    // The version prepared answers of `set` carry: the content digest of the set with the careful model,
    // "|" and the second model ("apple" without one) as salt, so that a new model of either makes them
    // out of date.
    static std::string version(const SampleSet& set, std::string_view careful,
                               const std::optional<std::string>& second);
};

} // namespace vel
