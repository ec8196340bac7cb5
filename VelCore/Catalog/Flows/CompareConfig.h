#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the comparison flow: one prompt answered by every engine side by side.
struct CompareConfig {
    // System text sent with the prompt to every engine.
    std::string system{};
    // Ready-made prompts; the first starts the run.
    std::vector<std::string> prompts{};
};

void to_json(nlohmann::json& json, const CompareConfig& value);
void from_json(const nlohmann::json& json, CompareConfig& value);

} // namespace vel
