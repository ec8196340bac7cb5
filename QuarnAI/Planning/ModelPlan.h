#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

struct ModelCatalog;

// Which local models this machine uses, and why it deviates from its tier.
struct ModelPlan {
    // Id of the chosen tier ("none" when the catalog has no tiers).
    std::string tier;
    std::string tierTitle;
    std::string main;
    // Absent: the second opinion comes from the on-device model when it is available.
    std::optional<std::string> second;
    std::string embed;
    // Context length in tokens.
    int64_t context = 0;
    // One Korean sentence per deviation, in the order they arose.
    std::vector<std::string> reasons;
    std::chrono::system_clock::time_point createdAt;

    bool operator==(const ModelPlan&) const = default;

    // embed, main, and second when present and different from main.
    std::vector<std::string> modelNames() const;
    // Catalog bytes of the planned models not yet installed, without the reserve (saturating).
    int64_t missingBytes(const ModelCatalog& catalog, const std::set<std::string>& installed) const;
};

// `createdAt` as ISO 8601 text in UTC with whole seconds.
void to_json(nlohmann::json& json, const ModelPlan& plan);
void from_json(const nlohmann::json& json, ModelPlan& plan);

} // namespace quarn
