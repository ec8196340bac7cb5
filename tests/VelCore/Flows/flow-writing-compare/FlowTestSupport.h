/*
 * Builds the smallest inputs a flow test needs: a temporary data folder, a catalog, a model plan
 * and an engine hub over a chosen server address. The pieces chain together, with catalogOf and
 * planOf feeding hubOf, and DataRoot must exist before code that reads DRAVIK_HOME runs.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/LanguageModelBackend.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineHub.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace flowtest {

// A data folder of its own for each test, so that run folders land there.
class DataRoot {
  public:
    // The folder member is already constructed when this body runs, so its path exists. The
    // variable belongs to the whole process, and the last argument replaces a value set earlier.
    DataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~DataRoot() { ::unsetenv("DRAVIK_HOME"); }

    quarntest::TempDir folder;
};

inline vel::Scenario scenarioOf(vel::FlowConfig config, std::string id = "t.flow") {
    vel::Scenario scenario;
    scenario.id = std::move(id);
    // Two steps, so index 1 is the answer step that tests run.
    scenario.steps = {vel::Step{"고르기", {}}, vel::Step{"답", {}}};
    scenario.config = std::move(config);
    return scenario;
}

using quarntest::eventually;

inline quarn::ModelInfo localModel(const std::string& id, int64_t bytes) {
    return quarn::ModelInfo::ollama(id, "모델 " + id, "family", bytes, "license", std::nullopt, false, false,
                                    false);
}

inline std::shared_ptr<vel::Catalog> catalogOf(std::vector<quarn::ModelInfo> models) {
    // The path is one that shouldn't exist; what the catalog holds is set by hand on the next
    // line.
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = std::move(models);
    return catalog;
}

inline quarn::ModelPlan planOf(std::string main, std::optional<std::string> second = std::nullopt) {
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = std::move(main);
    plan.second = std::move(second);
    plan.embed = "embed:1";
    plan.context = 8192;
    return plan;
}

inline std::shared_ptr<vel::EngineHub>
hubOf(std::shared_ptr<const vel::Catalog> catalog, quarn::ModelPlan plan, std::string base, bool together,
      std::shared_ptr<const quarn::LanguageModelBackend> onDevice = nullptr) {
    // The on-device flag follows from whether a backend was passed, so the two can't disagree.
    bool apple = onDevice != nullptr;
    return std::make_shared<vel::EngineHub>(std::move(catalog), std::move(plan),
                                            quarn::OllamaClient(std::move(base)), apple, together,
                                            std::move(onDevice));
}

} // namespace flowtest
