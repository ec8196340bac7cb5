/*
 * Reads and writes a scenario as JSON and answers questions about its steps and uses. The coding
 * is written out by hand because three lists may be absent and because the shape of "config"
 * depends on "flow", which therefore has to be decoded first.
 */
#include "VelCore/Catalog/Scenario.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

namespace {

// A list that may be absent: a missing key or a null gives an empty list.
template <typename Item>
void decodeScenarioList(const nlohmann::json& object, std::string_view key, std::vector<Item>& list) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        list.clear();
        return;
    }
    try {
        list = coding::decodeValue<std::vector<Item>>(*found);
    } catch (const DecodingError& error) {
        // Adds the key to the error, so that its path leads to the list that failed.
        throw error.within(CodingKey::member(key));
    }
}

} // namespace

int Scenario::stepCount() const {
    // The flow kind alone cannot tell whether documents may be added, so the search configuration
    // is consulted before the flow's own count.
    if (const auto* rag = config.get<RagConfig>(); rag && rag->allowUserDocs) return 2;
    return flow.stepCount();
}

bool Scenario::usesKind(Use::Kind kind) const {
    for (const auto& use : uses) {
        if (use.kind == kind) return true;
    }
    return false;
}

std::vector<std::string> Scenario::translateTargets() const {
    std::vector<std::string> targets;
    for (const auto& use : uses) {
        // A translate use without an argument names no target and is skipped, so the result can be
        // shorter than the number of translate uses.
        if (use.kind == Use::Kind::translate && use.argument) targets.push_back(*use.argument);
    }
    return targets;
}

void to_json(nlohmann::json& json, const Scenario& scenario) {
    json = nlohmann::json::object();
    json["id"] = scenario.id;
    json["title"] = scenario.title;
    json["subtitle"] = scenario.subtitle;
    json["flow"] = std::string(scenario.flow.rawValue());
    if (scenario.story) json["story"] = coding::encodeValue(*scenario.story);
    json["shows"] = coding::encodeValue(scenario.shows);
    json["uses"] = coding::encodeValue(scenario.uses);
    json["samples"] = coding::encodeValue(scenario.samples);
    json["steps"] = coding::encodeValue(scenario.steps);
    if (scenario.disclaimer) json["disclaimer"] = *scenario.disclaimer;
    json["config"] = scenario.config.encode();
}

void from_json(const nlohmann::json& json, Scenario& scenario) {
    using coding::decodeField;
    using coding::field;
    if (json.is_null()) throw DecodingError::valueNotFound();
    if (!json.is_object()) throw DecodingError::typeMismatch("object", json);
    // Filled in a local, so a failure part way through leaves the caller's scenario unchanged.
    Scenario decoded;
    decodeField(json, decoded, field("id", &Scenario::id));
    decodeField(json, decoded, field("title", &Scenario::title));
    decodeField(json, decoded, field("subtitle", &Scenario::subtitle));
    decodeField(json, decoded, field("flow", &Scenario::flow));
    decodeField(json, decoded, field("story", &Scenario::story));
    decodeScenarioList(json, "shows", decoded.shows);
    decodeScenarioList(json, "uses", decoded.uses);
    decodeScenarioList(json, "samples", decoded.samples);
    decodeField(json, decoded, field("steps", &Scenario::steps));
    decodeField(json, decoded, field("disclaimer", &Scenario::disclaimer));
    // Uses the flow decoded above; moved ahead of it, this would decode for the default
    // `FlowKind::call`.
    decoded.config = FlowConfig::decodeMember(json, decoded.flow);
    scenario = std::move(decoded);
}

} // namespace vel
