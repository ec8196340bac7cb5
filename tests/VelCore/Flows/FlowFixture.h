#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/RunContext.h"
#include "common/TempDir.h"

namespace flowtest {

inline constexpr const char* modelTag = "m:1";

// The program's main queue: a thread of its own, installed once.
inline quarn::MainQueue& mainQueue() {
    static const bool installed = [] {
        quarn::MainQueue::setShared(std::make_shared<quarn::ThreadMainQueue>());
        return true;
    }();
    (void)installed;
    return quarn::MainQueue::shared();
}

// A data folder of its own, a catalog made in code and the stand-in model server playing the answers a
// test gives; the run's engine of every role is the server's one model.
class FlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mainQueue();
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama(modelTag, modelTag, "family", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
    }
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    // The server answers chat requests with these plans in turn ({"content": [pieces]}, {"error": ...}).
    void serve(nlohmann::json chatPlans) {
        nlohmann::json script = fakeollama::FakeOllama::withModels({modelTag});
        script["chat"] = std::move(chatPlans);
        script["stream"] = {{"chunk", 8}, {"seconds", 0}};
        server = std::make_unique<fakeollama::FakeOllama>(std::move(script));
    }

    vel::RunContext context() {
        if (!server) serve(nlohmann::json::array({{{"content", {"{}"}}}}));
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = modelTag;
        plan.embed = "embed:1";
        plan.context = 8192;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                    false, true);
        return vel::RunContext{.catalog = catalog, .hub = hub, .pace = vel::Pace::fast};
    }

    // The last user message of each chat request, in order.
    std::vector<nlohmann::json> chatBodies() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : server->requests("/api/chat"))
            bodies.push_back(request.json());
        return bodies;
    }

    static std::string lastUserText(const nlohmann::json& body) {
        return body.at("messages").back().at("content").get<std::string>();
    }

    static std::string readText(const std::filesystem::path& file) { return quarntest::readFile(file); }

    quarntest::TempDir folder;
    std::shared_ptr<vel::Catalog> catalog;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

} // namespace flowtest
