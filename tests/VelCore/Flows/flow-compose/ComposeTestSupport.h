/*
 * Sets up what a compose flow test needs: a fake Ollama server with scripted answers, a one-model
 * catalog and plan, and an engine hub joining them. A test builds a harness, gets runs from
 * make(), drives their steps on its own thread and then reads the requests back with chats() and
 * userText(). Runs of one harness share its hub, queue and request log.
 */
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/ComposeFlow.h"
#include "common/TempDir.h"

namespace composetest {

inline constexpr const char* mainModel = "m:1";

// A compose run against a stand-in model server answering `answers`, its run folders in a fresh data
// folder. The test's thread is the main thread of the queue; steps run on it with run(step).
class ComposeHarness {
  public:
    // DRAVIK_HOME belongs to the whole process, so keep one harness alive at a time: a second
    // would redirect the first, and either destructor clears the variable for both.
    explicit ComposeHarness(nlohmann::json answers = nlohmann::json::array()) {
        ::setenv("DRAVIK_HOME", home.path().c_str(), 1);
        server = std::make_unique<fakeollama::FakeOllama>(fakeollama::FakeOllama::withModels(
            {mainModel}, {{"answers", std::move(answers)}, {"stream", {{"chunk", 7}, {"seconds", 0}}}}));
        // The model list is filled in by hand, so nothing here depends on a catalog on disk.
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama(mainModel, "메인", "family", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = mainModel;
        plan.embed = "embed:1";
        plan.context = 8192;
        hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()), false,
                                               true);
    }
    ~ComposeHarness() { ::unsetenv("DRAVIK_HOME"); }

    std::shared_ptr<vel::ComposeRun> make(vel::ComposeConfig config,
                                          std::vector<std::string> steps = {"사실 보기", "답글 생성"}) {
        vel::Scenario scenario;
        scenario.id = "t-compose";
        scenario.title = "작성";
        scenario.flow = vel::FlowKind::compose;
        for (auto& title : steps)
            scenario.steps.push_back(vel::Step{std::move(title), ""});
        // Copies `config`; this has to stay ahead of the move into the run below.
        scenario.config = vel::FlowConfig(config);
        return std::make_shared<vel::ComposeRun>(scenario, std::move(config),
                                                 vel::RunContext{.hub = hub, .pace = vel::Pace::fast}, queue);
    }

    // The chat requests the server received, as JSON.
    std::vector<nlohmann::json> chats() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : server->requests("/api/chat"))
            bodies.push_back(request.json());
        return bodies;
    }

    // Gives the first user message, not the latest, and "" if there is none. `chat` is const, so
    // "messages" and each "role" read must exist: operator[] cannot add a missing key here.
    static std::string userText(const nlohmann::json& chat) {
        for (const auto& message : chat["messages"]) {
            if (message["role"] == "user") return message["content"];
        }
        return "";
    }

    // Members are destroyed from the bottom up: the harness lets go of the hub before the server,
    // and the folder goes last.
    quarntest::TempDir home;
    quarn::ManualMainQueue queue;
    std::unique_ptr<fakeollama::FakeOllama> server;
    std::shared_ptr<vel::EngineHub> hub;
};

inline nlohmann::json answer(nlohmann::json when, nlohmann::json content) {
    return {{"when", std::move(when)}, {"content", std::move(content)}};
}

} // namespace composetest
