#pragma once

#include <memory>

#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The one place that turns a scenario into its running form. The run type follows the case of the
// scenario's configuration alone (the catalog decodes it by the scenario's flow, so the two agree).
struct DemoRunFactory {
    DemoRunFactory() = delete;

    // A new run of the scenario's flow, owned by the caller; a flow without its run type yet gives a
    // PendingRun. Cannot fail.
    static std::shared_ptr<DemoRun> make(const Scenario& scenario, const RunContext& context);
};

} // namespace vel
