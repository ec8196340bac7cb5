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
#include "VelCore/Prepare/PreparerFixture.h"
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
using preparertest::planOf;
using preparertest::ragScenario;
using preparertest::scenarioOf;

// The expected values in the tests are worked out from these sizes: 1,000,000,000 bytes pulled of
// main:8b read as 0.2, and second:4b raises the room needed by 3,000,000,000.
inline constexpr int64_t mainBytes = 5'000'000'000;
inline constexpr int64_t secondBytes = 3'000'000'000;

inline std::shared_ptr<vel::Catalog> testCatalog() {
    // The path does not exist; the content comes from the assignments below.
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
    // No generator has this name, so building the set fails, which the tests use for the failure
    // path.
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

// The models the stand-in was asked to unload, in order.
inline std::vector<std::string> unloaded(const fakeollama::FakeOllama& server) {
    std::vector<std::string> names;
    for (const auto& request : server.requests("/api/generate")) {
        auto body = request.json();
        // A `keep_alive` of 0 asks Ollama to unload the model; other generate requests are passed
        // over. Requests are counted whether or not they succeeded.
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

class PrepareRunTest : public preparertest::PreparerFixture {
  protected:
    void SetUp() override {
        PreparerFixture::SetUp();
        catalog = testCatalog();
    }

    // A preparer on a machine of `memoryGB` GiB whose server client talks to `port` (0: nothing listens).
    vel::Preparer& make(int port = 0, quarn::ModelPlan plan = planOf(std::nullopt),
                        vel::PreparerOptions options = {}, int memoryGB = 32) {
        makePreparer(port, std::move(plan), std::move(options), memoryGB);
        queue->sync([&] {
            // The callback writes into this fixture, so the fixture has to outlive the preparer's
            // logging. Lines are not cleared here: a second make in one test adds to them.
            preparer->setLog([this](const std::string& line) {
                std::lock_guard lock(linesMutex);
                lines.push_back(line);
            });
        });
        // The reference is good until the next make or until the shared pointer is reset.
        return *preparer;
    }

    // Marks the managed server running when the stand-in answers.
    void findServer() {
        onMain([&] { return runtime->refresh(); }).get();
        // A failed assertion returns from this helper only; the test is marked failed but goes on.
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
        // The catalog gets its copy before the argument is moved away below.
        catalog->scenarios = scenarios;
        onMain([&] { return preparer->prepareAll(std::move(scenarios)); }).get();
        queue->sync([] {});
    }

    std::vector<std::string> logLines() {
        queue->sync([] {});
        // Locked only after the sync: a log call on the queue needs the same mutex, and holding it
        // while waiting would block both sides.
        std::lock_guard lock(linesMutex);
        return lines;
    }

    std::mutex linesMutex;
    std::vector<std::string> lines;
};

} // namespace preparerun
