#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// A scenario's quote and where it comes from.
struct Story {
    std::string quote{};
    std::string source{};

    bool operator==(const Story& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const Story& story);
void from_json(const nlohmann::json& json, Story& story);

} // namespace vel
