#pragma once

// What the preparer's test programs share: a preparer over a real state store, server runtime and engine hub
// on a main queue of its own thread, in a folder of its own, with a server client on a chosen port.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "common/ClosedPort.h"
#include "common/TempDir.h"

namespace preparertest {

inline quarn::ModelPlan planOf(std::optional<std::string> second, std::string embed = "embed:1") {
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "main:8b";
    plan.second = std::move(second);
    plan.embed = std::move(embed);
    plan.context = 8192;
    return plan;
}

inline vel::Scenario scenarioOf(const std::vector<std::string>& uses, std::vector<std::string> samples = {},
                                std::string id = "s") {
    vel::Scenario scenario;
    scenario.id = std::move(id);
    for (const auto& text : uses)
        scenario.uses.push_back(*vel::Use::fromText(text));
    scenario.samples = std::move(samples);
    return scenario;
}

inline vel::Scenario ragScenario(std::string corpus) {
    vel::Scenario scenario = scenarioOf({"llm"});
    scenario.flow = vel::FlowKind::rag;
    vel::RagConfig config;
    config.corpus = std::move(corpus);
    scenario.config = vel::FlowConfig(std::move(config));
    return scenario;
}

// Each program sets `catalog` in its own SetUp after this one's.
class PreparerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("DRAVIK_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        for (const char* name : {"VEL_MEMORY_GB", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE"})
            ::unsetenv(name);
        queue = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue);
    }

    void TearDown() override {
        queue->sync([&] {
            preparer.reset();
            hub.reset();
            if (runtime) runtime->stopServer();
            runtime.reset();
            if (store) store->flush();
            store.reset();
        });
        ::unsetenv("VEL_MEMORY_GB");
    }

    // A preparer on a machine of `memoryGB` GiB whose server client talks to `port` (0: nothing listens).
    vel::Preparer& makePreparer(int port, quarn::ModelPlan plan, vel::PreparerOptions options, int memoryGB) {
        ::setenv("VEL_MEMORY_GB", std::to_string(memoryGB).c_str(), 1);
        if (port == 0) port = closed.port();
        queue->sync([&] {
            quarn::OllamaClient client("http://127.0.0.1:" + std::to_string(port));
            quarn::OllamaRuntime::Options runtimeOptions;
            runtimeOptions.port = port;
            runtimeOptions.probeTimeout = 5;
            store = std::make_shared<vel::StateStore>(vel::AppPaths::state());
            runtime = std::make_shared<quarn::OllamaRuntime>(client, 8192, *queue, runtimeOptions);
            hub = std::make_shared<vel::EngineHub>(catalog, plan, client, false, true);
            preparer = std::make_shared<vel::Preparer>(catalog, store, runtime, hub, *queue, std::move(options));
        });
        return *preparer;
    }

    // Runs `work` on the main queue and returns its value.
    template <typename Work> auto onMain(Work work) {
        std::optional<decltype(work())> value;
        queue->sync([&] { value.emplace(work()); });
        return std::move(*value);
    }

    quarntest::TempDir dir;
    quarntest::ClosedPort closed;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    std::shared_ptr<vel::Catalog> catalog;
    std::shared_ptr<vel::StateStore> store;
    std::shared_ptr<quarn::OllamaRuntime> runtime;
    std::shared_ptr<vel::EngineHub> hub;
    std::shared_ptr<vel::Preparer> preparer;
};

} // namespace preparertest
