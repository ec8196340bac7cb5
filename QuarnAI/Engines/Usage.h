#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The measurements of one engine call. Times in seconds; absent where the engine could not measure.
struct Usage {
    std::optional<double> firstTokenSeconds{};
    double totalSeconds = 0;
    // Time the server spent loading the model for this call.
    std::optional<double> loadSeconds{};
    std::optional<int64_t> inputTokens{};
    std::optional<int64_t> outputTokens{};
    std::optional<double> tokensPerSecond{};
    std::optional<double> promptTokensPerSecond{};
    // Answer characters per second over totalSeconds.
    std::optional<double> charsPerSecond{};
    // Why the engine ended the answer, as it says: "stop", or "length" when the answer was cut at the token
    // limit.
    std::optional<std::string> doneReason{};

    bool operator==(const Usage&) const = default;
    size_t hash() const;

    // The answer was cut at the token limit, so it may lack its end.
    bool wasCut() const { return doneReason == "length"; }

    // One line such as "첫 응답 0.4초 · 35 토큰/초 · 3.2초".
    std::string summary() const;
};

// Absent fields are left out; "totalSeconds" is always written and required when reading.
void to_json(nlohmann::json& json, const Usage& usage);
void from_json(const nlohmann::json& json, Usage& usage);

} // namespace quarn

template <> struct std::hash<quarn::Usage> {
    size_t operator()(const quarn::Usage& usage) const { return usage.hash(); }
};
