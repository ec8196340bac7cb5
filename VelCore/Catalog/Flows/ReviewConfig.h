#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the contract-review flow.
struct ReviewConfig {
    // The catalog document that holds the contract.
    std::string document{};
    // The party from whose standpoint the contract is reviewed.
    std::string party{};
    // The points to check.
    std::vector<std::string> checklist{};
    // System text of the review requests.
    std::string instructions{};
};

void to_json(nlohmann::json& json, const ReviewConfig& value);
void from_json(const nlohmann::json& json, ReviewConfig& value);

} // namespace vel
