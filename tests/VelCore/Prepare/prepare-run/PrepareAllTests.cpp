#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "PrepareRunFixture.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"
#include "QuarnSupport/QuarnError.h"
#include "common/Eventually.h"
#include "common/FakeTranslationBackend.h"

namespace {

using namespace preparerun;
using vel::Preparer;
using vel::ResourceID;
using vel::ResourceStatus;

// Supports every language but is switched off, so the only obstacle left is one the user has to
// remove.
class OffProbe : public quarn::OnDeviceModelProbe {
  public:
    Availability availability() const override { return Availability::notEnabled; }
    bool supportsLocale(std::string_view) const override { return true; }
};

class PrepareAll : public PrepareRunTest {
  protected:
    // Waits until the step of `id` has reported progress of its own (the download has begun); false after a
    // minute.
    bool waitUntilWorking(const ResourceID& id) {
        // A resource is already working with the message `시작` before its step has reported
        // anything, so that message has to be ruled out.
        return quarntest::eventually([&] {
            const auto status = preparer->status(id);
            return status.isWorking() && status.message != "시작";
        });
    }

    std::string mainTitle() {
        return onMain([&] { return preparer->title(ResourceID::model("main:8b")); });
    }
};

TEST_F(PrepareAll, NothingToDoOnlyRefreshes) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    markOllamaInstalled();
    auto& preparer = make(server.port());
    // No scenario means no step, yet the installed models are still read from the server, as the
    // check below shows.
    prepareAll({});
    EXPECT_EQ(logLines(), std::vector<std::string>{});
    EXPECT_EQ(preparer.installedModels().get(), (std::set<std::string>{"main:8b"}));

    prepareAll({scenarioOf({"llm"})});
    EXPECT_EQ(logLines(), std::vector<std::string>{});
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
    EXPECT_FALSE(preparer.busy().get());
    EXPECT_FALSE(preparer.making().get());
}

// Both scenarios need Ollama and main:8b, but the log holds a single attempt at Ollama. The models
// that depend on it are marked failed with a message of their own and get no log lines.
TEST_F(PrepareAll, AFailedOllamaFailsTheModelsWithoutTryingThem) {
    // Not installed, and the installer's release is not configured: the install fails.
    auto& preparer = make(0, planOf("second:4b"));
    prepareAll({scenarioOf({"llm"}), scenarioOf({"llm", "llm.second"})});
    const auto lines = logLines();
    const std::string ollama = onMain([&] { return preparer.title(ResourceID::ollama()); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "▶ " + ollama);
    EXPECT_TRUE(lines[1].starts_with("✗ " + ollama + ": ")) << lines[1];
    // The line must be longer than its prefix, so an error without a message would not pass.
    EXPECT_GT(lines[1].size(), ("✗ " + ollama + ": ").size());
    EXPECT_EQ(preparer.status(ResourceID::ollama()).kind, ResourceStatus::Kind::failed);
    EXPECT_EQ(lines[1], "✗ " + ollama + ": " + preparer.status(ResourceID::ollama()).message);
    for (const char* tag : {"main:8b", "second:4b"})
        EXPECT_EQ(preparer.status(ResourceID::model(tag)),
                  ResourceStatus::failed("먼저 준비할 것이 실패했다"))
            << tag;
}

TEST_F(PrepareAll, ResourcesForTheUserOrTheAppAreNeverAttempted) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    markOllamaInstalled();
    auto translation = std::make_shared<quarntest::FakeTranslationBackend>();
    // The language can be had but is not installed yet, which leads to needsApp below.
    translation->scriptedStatus = quarn::TranslationBackend::Status::supported;
    OffProbe off;
    vel::PreparerOptions options;
    options.translation = translation;
    options.onDevice = &off;
    auto& preparer = make(server.port(), planOf(std::nullopt), options);
    prepareAll({scenarioOf({"translate:ja", "llm.fast"})});
    // The empty log is the proof that neither resource was attempted; their statuses only tell who
    // has to act.
    EXPECT_EQ(logLines(), std::vector<std::string>{});
    EXPECT_EQ(preparer.status(ResourceID::translation("ja")).kind, ResourceStatus::Kind::needsApp);
    EXPECT_EQ(preparer.status(ResourceID::appleIntelligence()).kind, ResourceStatus::Kind::needsUser);
}

TEST_F(PrepareAll, PullsAMissingModelOnceAndShowsItReady) {
    fakeollama::FakeOllama server;
    markOllamaInstalled();
    auto& preparer = make(server.port());
    // The same model is wanted by two scenarios, and the log and the request count both have to
    // show a single pull.
    prepareAll({scenarioOf({"llm"}), scenarioOf({"llm"}, {}, "t")});
    EXPECT_EQ(logLines(), (std::vector<std::string>{"▶ " + mainTitle(), "✓ " + mainTitle()}));
    EXPECT_EQ(server.requests("/api/pull").size(), 1u);
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
    EXPECT_TRUE(preparer.installedModels().get().contains("main:8b"));
    EXPECT_FALSE(preparer.busy().get());
    EXPECT_FALSE(preparer.making().get());
}

TEST_F(PrepareAll, AFailedPullIsShownAndTheRestGoesOn) {
    fakeollama::FakeOllama server(
        nlohmann::json{{"pull", {{"main:8b", {{"error", "pull model manifest: file does not exist"}}}}}});
    markOllamaInstalled();
    auto& preparer = make(server.port());
    prepareAll({scenarioOf({"llm", "embed"})});
    const auto lines = logLines();
    // Two lines for each model. The failure of main:8b has to be the last one, so embed:1 is
    // finished by then.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[3].starts_with("✗ " + mainTitle() + ": ")) << lines[3];
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")).kind, ResourceStatus::Kind::failed);
    EXPECT_EQ(preparer.status(ResourceID::model("embed:1")), ResourceStatus::ready());
}

TEST_F(PrepareAll, ACallWhileBusyReturnsAtOnceAndKeepsTheCancel) {
    // The held pull keeps the step running until release() is called, which gives the test time to
    // cancel and to call again.
    fakeollama::FakeOllama server(nlohmann::json{{"pull", {{"main:8b", {{"hold", 2}}}}}});
    markOllamaInstalled();
    auto& preparer = make(server.port(), planOf("second:4b"));
    catalog->scenarios = {scenarioOf({"llm", "llm.second"})};
    // Started directly because the fixture's prepareAll would wait for the end of the run.
    auto first = onMain([&] { return preparer.prepareAll(catalog->scenarios); });
    ASSERT_TRUE(waitUntilWorking(ResourceID::model("main:8b")));
    EXPECT_TRUE(preparer.busy().get());
    queue->sync([&] { preparer.cancel(); });

    // A new preparation normally clears the cancel flag. This call arrives during a run, so it has
    // to return without touching the flag, or the loop would go on to second:4b.
    auto second = onMain([&] { return preparer.prepareAll({scenarioOf({"llm"})}); });
    second.get();
    EXPECT_TRUE(preparer.cancelled().get());
    EXPECT_TRUE(preparer.busy().get());

    // The step that runs goes on to its end; the loop stops before the next resource.
    server.release();
    first.get();
    // Drains the queue so that the last status changes and log lines are in before they are read.
    queue->sync([] {});
    EXPECT_EQ(logLines(), (std::vector<std::string>{"▶ " + mainTitle(), "✓ " + mainTitle()}));
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
    // Never attempted, so it reads missing and not failed.
    EXPECT_EQ(preparer.status(ResourceID::model("second:4b")), ResourceStatus::missing());
    EXPECT_FALSE(preparer.busy().get());
    EXPECT_TRUE(preparer.cancelled().get()) << "kept until the next preparation";
    EXPECT_EQ(server.requests("/api/pull").size(), 1u);
}

TEST_F(PrepareAll, CancelDuringAStalledPull) {
    // A stalled pull does not end by itself, so the preparer's flag, which is only looked at
    // between resources, would not be enough here.
    fakeollama::FakeOllama server(nlohmann::json{{"pull", {{"main:8b", {{"stall", 2}}}}}});
    markOllamaInstalled();
    auto& preparer = make(server.port(), planOf("second:4b"));
    catalog->scenarios = {scenarioOf({"llm", "llm.second"})};
    auto task = onMain([&] { return preparer.prepareAll(catalog->scenarios); });
    ASSERT_TRUE(waitUntilWorking(ResourceID::model("main:8b")));
    // What the shell does: the preparer's flag and the task.
    queue->sync([&] { preparer.cancel(); });
    // Cancelling the task is what interrupts the running step.
    task.cancel();
    // The token given here never fires, so the wait lasts until the task has really ended.
    task.wait(quarn::CancelToken::never());
    queue->sync([] {});
    // A cancelled step is logged as stopped, without `✗`, and its resource goes back to missing,
    // so the next preparation can try it again.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"▶ " + mainTitle(), "■ " + mainTitle() + ": 멈춤"}));
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::missing());
    EXPECT_EQ(preparer.status(ResourceID::model("second:4b")), ResourceStatus::missing());
    EXPECT_FALSE(preparer.busy().get());
    EXPECT_FALSE(preparer.making().get());
    EXPECT_EQ(server.requests("/api/pull").size(), 1u);

    // The next preparation starts afresh.
    server.update([](nlohmann::json& script) { script.erase("pull"); });
    prepareAll({scenarioOf({"llm"})});
    EXPECT_FALSE(preparer.cancelled().get());
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
}

TEST_F(PrepareAll, ProgressOnlyReachesAWorkingResource) {
    auto& preparer = make();
    const auto id = ResourceID::image();
    queue->sync([&] {
        // setWorking may only update an existing working status. Here there is none, and it must
        // not create one.
        preparer.setWorking(0.5, "m", id);
        EXPECT_EQ(preparer.statuses().get().count(id), 0u) << "no entry, no status";
        preparer.setStatus(id, ResourceStatus::working(0, "시작"));
    });
    struct Case {
        double fraction;
        double shown;
    };
    // Fractions are brought into the range 0 to 1: -0.5 becomes 0 and 1.7 becomes 1. NaN becomes
    // 0; left as it is, it would not even equal itself in the comparison below.
    for (const auto& test : std::vector<Case>{{-0.5, 0}, {1.7, 1}, {0.25, 0.25}, {std::nan(""), 0}}) {
        queue->sync([&] { preparer.setWorking(test.fraction, "받는 중", id); });
        EXPECT_EQ(preparer.status(id), ResourceStatus::working(test.shown, "받는 중")) << test.fraction;
    }
    queue->sync([&] { preparer.setStatus(id, ResourceStatus::ready()); });
    // A report from another thread that arrives after the step ended.
    std::thread([&] { preparer.reportProgress(0.9, "늦음", id); }).join();
    queue->sync([] {});
    EXPECT_EQ(preparer.status(id), ResourceStatus::ready());

    // Reports for a preparer that is gone are dropped.
    queue->sync([&] { preparer.setStatus(id, ResourceStatus::working(0, "시작")); });
    // `this->` is needed because the local reference hides the fixture's shared pointer. After the
    // reset below that reference must not be used any more.
    std::weak_ptr<Preparer> weak = this->preparer;
    // Report and reset share one block, so a report put on the queue can only run once the
    // preparer is gone. The weak pointer then shows that nothing left behind keeps the preparer
    // alive.
    queue->sync([&] {
        this->preparer->reportProgress(0.5, "m", id);
        this->preparer.reset();
    });
    queue->sync([] {});
    EXPECT_TRUE(weak.expired());
}

TEST_F(PrepareAll, AnIndexBeingBuiltKeepsItsEmbeddingModel) {
    fakeollama::FakeOllama server(loadedScript({"main:8b", "embed:1"}));
    markOllamaInstalled();
    auto& preparer = make(server.port());
    // Atomic because the builder may run on another thread than the test.
    std::atomic<bool> built = false;
    queue->sync([&] {
        preparer.setIndexBuilder([&](const vel::Corpus& corpus, const quarn::OllamaEmbedder& embedder,
                                     const std::function<void(double)>& progress) {
            EXPECT_EQ(corpus.id, "manual");
            EXPECT_EQ(embedder.tag, "embed:1");
            progress(0.5);
            // Memory runs short while the index is built.
            onMain([&] { return this->preparer->makeRoom({}, 0, [] { return int64_t{0}; }, {}); }).get();
            // Nor can the model be deleted under the build.
            try {
                onMain([&] { return this->preparer->deleteModel("embed:1"); }).get();
                // ADD_FAILURE lets the builder go on and write the index; FAIL would return from
                // the lambda at once.
                ADD_FAILURE() << "deleted the embedding model of the index being built";
            } catch (const quarn::QuarnError& error) {
                EXPECT_EQ(error.message, "embed:1 모델은 지금 쓰고 있어 지울 수 없다");
            }
            quarntest::writeFile(vel::AppPaths::indexFile("manual"), "{}");
            built = true;
        });
    });
    prepareAll({ragScenario("manual")});
    // The checks inside the builder count only if it ran to its end, so this is asserted first.
    ASSERT_TRUE(built);
    EXPECT_EQ(unloaded(server), (std::vector<std::string>{"main:8b"}));
    EXPECT_TRUE(server.requests("/api/delete").empty());
    const std::string title = onMain([&] { return preparer.title(ResourceID::index("manual")); });
    EXPECT_EQ(logLines(), (std::vector<std::string>{"▶ " + title, "✓ " + title}));
    EXPECT_EQ(preparer.status(ResourceID::index("manual")), ResourceStatus::ready());
}

TEST_F(PrepareAll, WithoutAnIndexBuilderTheIndexFails) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b", "embed:1"}));
    markOllamaInstalled();
    auto& preparer = make(server.port());
    prepareAll({ragScenario("manual")});
    const auto status = preparer.status(ResourceID::index("manual"));
    EXPECT_EQ(status.kind, ResourceStatus::Kind::failed);
    EXPECT_EQ(status.message, "이 빌드에는 검색 색인을 만드는 기능이 없다: manual");
    // An empty path does not exist either, so without this the next check could pass for nothing.
    EXPECT_FALSE(vel::AppPaths::indexFile("manual").empty());
    EXPECT_FALSE(fs::exists(vel::AppPaths::indexFile("manual")));
    EXPECT_FALSE(store->made("index:manual"));
}

} // namespace
