#include <sys/stat.h>

#include "AppModelTestSupport.h"
#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Session/VelSession.h"

namespace appmodeltest {
namespace {

// The real core over a signed catalog, with the stand-in model server answering on the session's port.
TEST_F(AppModelTest, TheRealCoreAdoptsRefreshesAndReadsTheLoadedModels) {
    // Two models are installed but only one is loaded, so the later checks can tell the two lists
    // apart.
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels(
        {"gemma3:4b", "bge-m3"}, {{"loaded", {{{"name", "gemma3:4b"}, {"size", 5'000'000'000}}}}}));
    // An installed server, so that the refresh starts it; the stand-in already answers on the port.
    auto executable = quarn::OllamaRuntime::executable();
    quarntest::writeFile(executable, "#!/bin/sh\nexit 1\n");
    fs::permissions(executable, fs::perms(0755));
    quarntest::writeFile(quarn::CoreStore::ollamaVersionFile(), std::string(quarn::OllamaPin::version));
    // The catalog must be in the store before the model is created, because the session is read
    // right after creation.
    install(catalogVersion("v1"));

    auto real = dravik::AppServices::standard();
    real.dataRoot = [root = data] { return root; };
    real.catalogKeys = [key = signer.publicKey()] { return std::vector<std::string>{key}; };
    real.catalogServer = [] { return std::string("http://127.0.0.1:9/"); };
    real.updateTrack = [] { return ota::ReleaseTrack::publicTrack(); };
    real.startUpdater = [this](std::function<bool()> probe, auto) { fakes->probe = std::move(probe); };
    // Unlike the session of the shared fakes, this one gets the port of a server that answers.
    real.makeSession = [&, port = server.port()](std::shared_ptr<const vel::Catalog> catalog) {
        vel::VelSession::Options options;
        options.runtime.port = port;
        options.measure = [] { return quarn::MacProfile::make("Apple M4 Pro", 20, 64LL << 30, 48LL << 30); };
        options.defaults = quarn::KeyValueStore::inMemory();
        options.stateFile = data / "state.json";
        options.orphanGrace = std::chrono::milliseconds(100);
        return std::make_shared<vel::VelSession>(std::move(catalog), std::move(options), *queue);
    };
    real.stopLeftovers = nullptr;
    real.stopServer = [](vel::VelSession&) {};
    // The disk guard reads the host's disk; a build machine short of space must not refuse the warm-up.
    real.availableSpace = [](const fs::path&) { return std::optional<int64_t>(100'000'000'000); };
    model = dravik::AppModel::create(std::move(real), *queue);

    auto session = model->session().get();
    ASSERT_TRUE(session);
    EXPECT_EQ(model->lease().file(), quarn::CoreStore::leasesFile());
    ASSERT_TRUE(runUntil([&] { return !model->refreshing().get() && session->runtime().isRunning(); }));
    EXPECT_TRUE(session->preparer().installedModels().get().contains("gemma3:4b"));

    ASSERT_TRUE(runUntil([&] {
        // Time on the manual queue moves only when the test advances it, so each check steps one
        // monitor interval and gives the loaded list another chance to be read.
        queue->advance(dravik::AppModel::monitorInterval);
        return !model->loaded().get().empty();
    }));
    ASSERT_EQ(model->loaded().get().size(), 1u);
    EXPECT_EQ(model->loaded().get()[0].name, "gemma3:4b");
    EXPECT_EQ(model->loaded().get()[0].sizeVRAM, 5'000'000'000);
    EXPECT_GT(model->memoryUsed().get(), 0);
    // The probe follows the open demo: false here, true once a run is open, and false again after
    // closeDemo.
    EXPECT_FALSE(fakes->probe());

    // A warm-up through the real preparer loads the scenario's model and records it in the open run.
    auto plan = session->plan();
    // The plan's main model may not be among the two installed at the start, so it is added to the
    // server's list. The refresh that follows is needed for the preparer to see it.
    server.update([&](nlohmann::json& script) { script["models"].push_back({{"name", plan.main}}); });
    model->refreshSession();
    ASSERT_TRUE(runUntil([&] {
        return !model->refreshing().get() && session->preparer().installedModels().get().contains(plan.main);
    }));
    auto run = model->run("dental-report");
    ASSERT_TRUE(run);
    EXPECT_TRUE(fakes->probe());
    model->warmUp("dental-report");
    // The warm-up ends in the background, and its entry in the run is the sign that it is done.
    ASSERT_TRUE(runUntil([&] { return !whats(*run).empty(); }));
    EXPECT_EQ(whats(*run), std::vector<std::string>{"모델 미리 올리기"});
    // Either endpoint counts as loading the model; the check fails only if neither was asked.
    EXPECT_FALSE(server.requests("/api/chat").empty() && server.requests("/api/generate").empty());
    model->closeDemo("dental-report");
    EXPECT_FALSE(fakes->probe());
    // The server is a local and goes away before TearDown resets the model, so remaining work is
    // finished while it still answers.
    settle();
}

} // namespace
} // namespace appmodeltest
