#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/FlowKind.h"
#include "VelCore/Catalog/Flows/FlowConfig.h"
#include "VelCore/Catalog/Step.h"
#include "VelCore/Catalog/Story.h"
#include "VelCore/Catalog/Use.h"

namespace vel {

// One demonstration the presenter can run, identified by `id` (no equality of its own).
struct Scenario {
    std::string id{};
    std::string title{};
    std::string subtitle{};
    FlowKind flow = FlowKind::call;
    std::optional<Story> story{};
    // What the scenario shows, one line each.
    std::vector<std::string> shows{};
    // Capabilities the scenario needs.
    std::vector<Use> uses{};
    // Ids of the sample sets the scenario uses.
    std::vector<std::string> samples{};
    // In the order in which they run.
    std::vector<Step> steps{};
    std::optional<std::string> disclaimer{};
    // Always the case of `flow`.
    FlowConfig config{CallConfig{}};

    // How many steps a scenario of this flow should have: 2 for a search that takes the presenter's own
    // documents, otherwise the flow's count.
    int stepCount() const;
    // Whether any entry of `uses` has `kind`, optional or not.
    bool usesKind(Use::Kind kind) const;
    // The arguments of the translate uses, in order, repeats kept.
    std::vector<std::string> translateTargets() const;
};

// Decoded key by key in field order, the first failure ending it: "shows", "uses" and "samples" become
// empty lists when absent or null; "config" is decoded for the flow read before it and must be present.
// Encoding writes the three lists also when empty and leaves out an absent story and disclaimer.
void to_json(nlohmann::json& json, const Scenario& scenario);
void from_json(const nlohmann::json& json, Scenario& scenario);

} // namespace vel
