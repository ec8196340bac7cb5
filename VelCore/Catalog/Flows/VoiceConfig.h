#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the voice flow: a question asked aloud and answered aloud.
struct VoiceConfig {
    // Opening of the answer's system text.
    std::string persona{};
    // What the answering voice knows.
    std::string knowledge{};
    // Sample questions; the fast pace speaks the first.
    std::vector<std::string> examples{};
};

void to_json(nlohmann::json& json, const VoiceConfig& value);
void from_json(const nlohmann::json& json, VoiceConfig& value);

} // namespace vel
