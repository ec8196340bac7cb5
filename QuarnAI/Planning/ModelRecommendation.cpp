/*
 * Stores a recommendation as a JSON object and reads it back, leaving the entry and the fit to
 * their own converters. A missing estimate is left out of the object rather than written as zero,
 * so an unmeasured model stays distinguishable.
 */
#include "QuarnAI/Planning/ModelRecommendation.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

void to_json(nlohmann::json& json, const ModelRecommendation& recommendation) {
    json = nlohmann::json::object();
    json["entry"] = recommendation.entry;
    json["fit"] = recommendation.fit;
    if (recommendation.estimatedFirstAnswerSeconds) {
        json["estimatedFirstAnswerSeconds"] = *recommendation.estimatedFirstAnswerSeconds;
    }
    json["message"] = recommendation.message;
}

// Fields are assigned in turn, so a throw leaves the earlier ones overwritten.
void from_json(const nlohmann::json& json, ModelRecommendation& recommendation) {
    using namespace JSONFields;
    requireObject(json);
    recommendation.entry = required<ModelCatalogEntry>(json, "entry");
    recommendation.fit = required<ModelFit>(json, "fit");
    recommendation.estimatedFirstAnswerSeconds = optionalInt64(json, "estimatedFirstAnswerSeconds");
    recommendation.message = requiredString(json, "message");
}

} // namespace quarn
