#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/Flows/LiveGuide.h"

namespace vel {

// Settings of a live call.
struct LiveCallConfig {
    // The first words the AI says when it answers.
    std::string greeting{};
    // Opening of the live call's system prompt.
    std::string persona{};
    // What the AI knows, appended to the system prompt.
    std::string knowledge{};
    // Caller guides, chosen per call by position.
    std::vector<LiveGuide> guides{};
    // Name of the calling side in messages; "손님" when absent.
    std::optional<std::string> caller{};

    bool operator==(const LiveCallConfig& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const LiveCallConfig& value);
void from_json(const nlohmann::json& json, LiveCallConfig& value);

} // namespace vel
