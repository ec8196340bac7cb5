#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "common/ClosedPort.h"
#include "common/TempDir.h"

namespace preparerun {

namespace fs = std::filesystem;

inline constexpr int64_t mainBytes = 5'000'000'000;
inline constexpr int64_t secondBytes = 3'000'000'000;

inline quarn::ModelPlan planOf(std::optional<std::string> second) {
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "main:8b";
    plan.second = std::move(second);
    plan.embed = "embed:1";
    plan.context = 8192;
    return plan;
}

inline std::shared_ptr<vel::Catalog> testCatalog() {
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = {
        quarn::ModelInfo::ollama("main:8b", "Main 8B", "f", mainBytes, "l", std::nullopt, false, false,
                                 false),
        quarn::ModelInfo::ollama("second:4b", "Second 4B", "f", secondBytes, "l", std::nullopt, false, false,
                                 false),
        quarn::ModelInfo::ollama("embed:1", "Embed", "f", 600'000'000, "l", std::nullopt, false, false, true),
    };
    vel::SampleSet schedule;
    schedule.id = "schedule";
    schedule.kind = vel::SampleSet::Kind::dataset;
    schedule.title = "일정";
    schedule.generator = "schedule";
    vel::SampleSet broken;
    broken.id = "broken";
    broken.kind = vel::SampleSet::Kind::dataset;
    broken.title = "고장";
    broken.generator = "no-such-generator";
    vel::SampleSet essays;
    essays.id = "essays";
    essays.kind = vel::SampleSet::Kind::judge;
    essays.title = "에세이";
    catalog->sampleSets = {schedule, broken, essays};
    vel::Corpus manual;
    manual.id = "manual";
    manual.title = "진료 안내서";
    manual.docs = {{"d1", "안내", "manual", "본문"}};
    catalog->corpora["manual"] = manual;
    return catalog;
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

// The models the stand-in was asked to unload, in order.
inline std::vector<std::string> unloaded(const fakeollama::FakeOllama& server) {
    std::vector<std::string> names;
    for (const auto& request : server.requests("/api/generate")) {
        auto body = request.json();
        if (body.is_object() && body.value("keep_alive", nlohmann::json()) == 0)
            names.push_back(body.value("model", ""));
    }
    return names;
}

inline nlohmann::json loadedScript(const std::vector<std::string>& names,
                                   nlohmann::json script = nlohmann::json::object()) {
    script = fakeollama::FakeOllama::withModels(names, std::move(script));
    for (const auto& name : names)
        script["loaded"].push_back({{"name", name}});
    return script;
}

class PrepareRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("DRAVIK_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        for (const char* name : {"VEL_MEMORY_GB", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE"})
            ::unsetenv(name);
        queue = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue);
        catalog = testCatalog();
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
    vel::Preparer& make(int port = 0, quarn::ModelPlan plan = planOf(std::nullopt),
                        vel::PreparerOptions options = {}, int memoryGB = 32) {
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
            preparer =
                std::make_shared<vel::Preparer>(catalog, store, runtime, hub, *queue, std::move(options));
            preparer->setLog([this](const std::string& line) {
                std::lock_guard lock(linesMutex);
                lines.push_back(line);
            });
        });
        return *preparer;
    }

    // Runs `work` on the main queue and returns its value.
    template <typename Work> auto onMain(Work work) {
        std::optional<decltype(work())> value;
        queue->sync([&] { value.emplace(work()); });
        return std::move(*value);
    }

    // Marks the managed server running when the stand-in answers.
    void findServer() {
        onMain([&] { return runtime->refresh(); }).get();
        ASSERT_TRUE(onMain([&] { return runtime->isRunning(); }));
    }

    // What the managed installation leaves: the executable and its version file.
    static void markOllamaInstalled() {
        auto program = quarn::OllamaRuntime::executable();
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nexit 1\n";
        fs::permissions(program, fs::perms::owner_all);
        std::ofstream(quarn::CoreStore::ollamaVersionFile()) << quarn::OllamaPin::version;
    }

    // Runs a whole preparation of catalog scenarios and waits until the preparer is idle again.
    void prepareAll(std::vector<vel::Scenario> scenarios) {
        catalog->scenarios = scenarios;
        onMain([&] { return preparer->prepareAll(std::move(scenarios)); }).get();
        queue->sync([] {});
    }

    std::vector<std::string> logLines() {
        queue->sync([] {});
        std::lock_guard lock(linesMutex);
        return lines;
    }

    quarntest::TempDir dir;
    quarntest::ClosedPort closed;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    std::shared_ptr<vel::Catalog> catalog;
    std::shared_ptr<vel::StateStore> store;
    std::shared_ptr<quarn::OllamaRuntime> runtime;
    std::shared_ptr<vel::EngineHub> hub;
    std::shared_ptr<vel::Preparer> preparer;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

} // namespace preparerun
