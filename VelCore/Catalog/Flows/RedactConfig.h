#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the redaction flow.
struct RedactConfig {
    // The catalog documents the presenter can pick to redact.
    std::vector<std::string> documents{};
    // Names of the personal-data categories covered.
    std::vector<std::string> categories{};
};

void to_json(nlohmann::json& json, const RedactConfig& value);
void from_json(const nlohmann::json& json, RedactConfig& value);

} // namespace vel
