#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the live-caption flow.
struct LiveConfig {
    // The language the Korean captions are translated into.
    std::string target{};
    // Sentences spoken in place of the microphone at the fast pace.
    std::vector<std::string> sampleSentences{};
};

void to_json(nlohmann::json& json, const LiveConfig& value);
void from_json(const nlohmann::json& json, LiveConfig& value);

} // namespace vel
