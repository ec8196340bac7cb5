/*
 * Lists the models a plan names, sums the download still ahead, and stores the plan as JSON. The
 * sum works from that name list, so a second model equal to the main one is not counted twice.
 */
#include "QuarnAI/Planning/ModelPlan.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Core/ByteMath.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

std::vector<std::string> ModelPlan::modelNames() const {
    std::vector<std::string> names{embed, main};
    if (second && *second != main) names.push_back(*second);
    return names;
}

int64_t ModelPlan::missingBytes(const ModelCatalog& catalog, const std::set<std::string>& installed) const {
    int64_t total = 0;
    for (const auto& name : modelNames()) {
        if (installed.contains(name)) continue;
        // A name the catalog does not know adds nothing, so the total covers known models only.
        if (auto info = catalog.model(name)) total = ByteMath::saturatingAdd(total, info->bytes);
    }
    return total;
}

void to_json(nlohmann::json& json, const ModelPlan& plan) {
    json = nlohmann::json::object();
    json["tier"] = plan.tier;
    json["tierTitle"] = plan.tierTitle;
    json["main"] = plan.main;
    // An absent second model is written as a missing key, not as null.
    if (plan.second) json["second"] = *plan.second;
    json["embed"] = plan.embed;
    json["context"] = plan.context;
    json["reasons"] = plan.reasons;
    json["createdAt"] = JSONFields::isoDate(plan.createdAt);
}

// Fields are assigned one by one, so a throw leaves the earlier ones already overwritten.
// Fractions of a second are not stored, so a decoded plan may differ from the original in
// createdAt.
void from_json(const nlohmann::json& json, ModelPlan& plan) {
    using namespace JSONFields;
    requireObject(json);
    plan.tier = requiredString(json, "tier");
    plan.tierTitle = requiredString(json, "tierTitle");
    plan.main = requiredString(json, "main");
    plan.second = optionalString(json, "second");
    plan.embed = requiredString(json, "embed");
    plan.context = requiredInt64(json, "context");
    plan.reasons = required<std::vector<std::string>>(json, "reasons");
    plan.createdAt = parseISODate(json.at("createdAt"));
}

} // namespace quarn
