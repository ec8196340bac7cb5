/*
 * Hashes a model tier and converts it to and from a JSON object, using the same six keys in both
 * directions.
 */
#include "QuarnAI/Catalog/ModelTier.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

size_t ModelTier::hash() const {
    // Covers the same fields as the defaulted equality, so equal tiers hash alike.
    return hashFields(id, title, maxMemoryGB, main, second, context);
}

void to_json(nlohmann::json& json, const ModelTier& tier) {
    json = nlohmann::json::object();
    json["id"] = tier.id;
    json["title"] = tier.title;
    json["maxMemoryGB"] = tier.maxMemoryGB;
    json["main"] = tier.main;
    // Without a second model the key is left out, not written as null.
    if (tier.second) json["second"] = *tier.second;
    json["context"] = tier.context;
}

void from_json(const nlohmann::json& json, ModelTier& tier) {
    using namespace JSONFields;
    requireObject(json);
    // Fields are assigned one by one, so a throw further down leaves the earlier ones already
    // overwritten.
    tier.id = requiredString(json, "id");
    tier.title = requiredString(json, "title");
    tier.maxMemoryGB = requiredInt64(json, "maxMemoryGB");
    tier.main = requiredString(json, "main");
    tier.second = optionalString(json, "second");
    tier.context = requiredInt64(json, "context");
}

} // namespace quarn
