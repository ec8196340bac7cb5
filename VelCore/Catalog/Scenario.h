#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VelCore/Catalog/FlowKind.h"
#include "VelCore/Catalog/Step.h"
#include "VelCore/Catalog/Story.h"
#include "VelCore/Catalog/Use.h"

namespace vel {

// One scenario the presenter can run, as the run core reads it: its id, titles, flow and steps. The
// catalog's decoding and the flow configuration join it where the catalog is loaded.
struct Scenario {
    std::string id{};
    std::string title{};
    std::string subtitle{};
    FlowKind flow = FlowKind::call;
    std::optional<Story> story{};
    std::vector<std::string> shows{};
    std::vector<Use> uses{};
    std::vector<std::string> samples{};
    // In the order in which they run.
    std::vector<Step> steps{};
    std::optional<std::string> disclaimer{};
};

} // namespace vel
