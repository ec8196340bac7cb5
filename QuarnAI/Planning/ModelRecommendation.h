#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Catalog/ModelCatalogEntry.h"
#include "QuarnAI/Planning/ModelFit.h"

namespace quarn {

// The one local model the advisor recommends for this machine.
struct ModelRecommendation {
    ModelCatalogEntry entry;
    // `fits` or `tight`, never `tooBig`.
    ModelFit fit = ModelFit::fits;
    // Absent when the catalog has no measurement for the model.
    std::optional<int64_t> estimatedFirstAnswerSeconds;
    std::string message;

    bool operator==(const ModelRecommendation&) const = default;
};

void to_json(nlohmann::json& json, const ModelRecommendation& recommendation);
void from_json(const nlohmann::json& json, ModelRecommendation& recommendation);

} // namespace quarn
