#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/ReconcileFlow.h"
#include "common/TempDir.h"

namespace reconciletest {

// DRAVIK_HOME pointed at a folder of the test's own while it lives.
class DataHome {
  public:
    DataHome() {
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        if (const char* saved = std::getenv("DRAVIK_HOME")) previous_ = saved;
        ::setenv("DRAVIK_HOME", folder_.path().c_str(), 1);
    }
    // The variable is restored before the members are destroyed, so it never names a folder whose
    // TempDir is gone. An unset variable is unset again, while an empty one comes back as empty.
    ~DataHome() {
        if (previous_) {
            ::setenv("DRAVIK_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("DRAVIK_HOME");
        }
    }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path sampleFolder(const std::string& set) const { return path() / "samples" / set; }

  private:
    quarntest::TempDir folder_;
    std::optional<std::string> previous_;
};

// The catalog's scenario of that id.
inline vel::Scenario scenario(const std::string& id) {
    // Files are searched in this order and the first match wins. A file that cannot be opened
    // makes the parser throw before the "no scenario" error is reached.
    for (const char* file : {"dental.json", "sales.json"}) {
        std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios" / file);
        for (const auto& entry : nlohmann::json::parse(in)) {
            if (entry.at("id") == id) return entry.get<vel::Scenario>();
        }
    }
    throw std::runtime_error("no scenario " + id);
}

// Returns a reference into the scenario, which has to outlive it. A scenario of another flow
// throws std::bad_variant_access.
inline const vel::ReconcileConfig& configOf(const vel::Scenario& scenario) {
    return std::get<vel::ReconcileConfig>(scenario.config.storage());
}

inline constexpr const char* mainModel = "gemma4:e4b";

// A hub whose main model is served at `base`.
inline std::shared_ptr<vel::EngineHub> hubAt(const std::string& base) {
    // The path is meant not to exist, so the catalog's model list is just the one entry set below.
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = {quarn::ModelInfo::ollama(mainModel, mainModel, "family", 1'000'000, "license",
                                                       std::nullopt, false, true, false)};
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = mainModel;
    plan.embed = "embed:1";
    plan.context = 8192;
    return std::make_shared<vel::EngineHub>(std::move(catalog), std::move(plan), quarn::OllamaClient(base),
                                            false, true);
}

// A main queue of its own thread, unless the program has one (the screen tests run Qt's).
inline void ensureMainQueue() {
    // The queue is shared by the process, so later calls keep the one already set.
    if (!quarn::MainQueue::hasShared())
        quarn::MainQueue::setShared(std::make_shared<quarn::ThreadMainQueue>());
}

inline std::shared_ptr<vel::ReconcileRun> makeRun(const std::string& scenarioId, const std::string& base) {
    // Comes first so that the queue is in place before the run is constructed.
    ensureMainQueue();
    const vel::Scenario found = scenario(scenarioId);
    vel::RunContext context;
    context.hub = hubAt(base);
    context.pace = vel::Pace::fast;
    return std::make_shared<vel::ReconcileRun>(found, configOf(found), context);
}

// Writes `scans` as the sample set's "scans.json".
inline void writeScans(const DataHome& home, const std::string& set, const vel::ScanSet& scans) {
    // An ofstream does not create folders and would fail without a word. The temporary stream
    // below closes at the end of its statement, so the file can be read right after.
    std::filesystem::create_directories(home.sampleFolder(set));
    std::ofstream(home.sampleFolder(set) / "scans.json") << nlohmann::json(scans).dump();
}

} // namespace reconciletest
