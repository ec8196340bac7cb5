/*
 * Checks how the application model opens, warms up, closes and shuts down scenario runs, reading
 * the results from the model's observable values and from what the fakes recorded. A test acts on
 * the model, then usually calls settle() so that queued work and its notifications land before the
 * counts are compared. The fixture installs an edited catalog and demands a session before each
 * body; the last test builds on the plain base instead, to have no session. Room requests, warmed
 * models and the lease file are the traces by which a warm-up is judged.
 */
#include <thread>

#include "AppModelTestSupport.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "VelCore/Session/VelSession.h"

namespace appmodeltest {
namespace {

class AppRunsTest : public AppModelTest {
  protected:
    void SetUp() override {
        AppModelTest::SetUp();
        // "basics" lists one scenario of the dental package and one that no other package lists.
        install(catalogVersion("v1", [](nlohmann::json& packages) {
            auto basics = packages[0];
            basics["id"] = "basics";
            basics["scenarios"] = {"dental-call", "sales-ocr"};
            for (auto& package : packages) {
                if (package["id"] == "sales") {
                    auto& ids = package["scenarios"];
                    ids.erase(std::remove(ids.begin(), ids.end(), "sales-ocr"), ids.end());
                }
            }
            // Inserted once the loop is over, since inserting would invalidate its iterators. At
            // the front it is found before the dental package, so a lookup taking the first match
            // for dental-call would answer basics.
            packages.insert(packages.begin(), basics);
        }));
        start();
        ASSERT_TRUE(model->session().get());
    }
};

TEST_F(AppRunsTest, ARunIsMadeOnceAndUnknownIdsGiveNone) {
    auto runs = count(model->runs());
    auto first = model->run("dental-call");
    auto second = model->run("dental-call");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(fakes->runsMade, 1);
    EXPECT_FALSE(model->run("nope"));
    settle();
    EXPECT_EQ(*runs, 1);
    model->warmUp("nope");
    EXPECT_TRUE(model->warmUpTasks("nope").empty());
    EXPECT_TRUE(fakes->rooms.empty());
}

TEST_F(AppRunsTest, AWarmUpRecordsWhileTheRunIsOpen) {
    auto run = model->run("dental-call");
    // Two voice models and one text model give the three tasks counted below, and three records on
    // the run.
    fakes->voiceModels["dental-call"] = {vel::VoiceModel::qtts, vel::VoiceModel::asr};
    model->warmUp("dental-call");
    settle();
    ASSERT_EQ(fakes->rooms.size(), 1u);
    EXPECT_EQ(fakes->rooms[0].keep, std::vector<std::string>{"gemma3:4b"});
    EXPECT_EQ(fakes->rooms[0].extraBytes, 0);
    EXPECT_EQ(fakes->rooms[0].available, fakes->available.load());
    // The fake names an open run's needs by its scenario id, so the set shows which runs were
    // taken into account.
    EXPECT_EQ(fakes->rooms[0].protectedModels, (std::set<std::string>{"embed", "dental-call"}));
    EXPECT_EQ(fakes->warmed, std::vector<std::string>{"gemma3:4b"});
    auto recorded = whats(*run);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"모델 미리 올리기", "음성 모델 미리 올리기",
                                                  "음성 모델 미리 올리기"}));
    EXPECT_EQ(model->warmUpTasks("dental-call").size(), 3u);
    // The lease names this process with the warmed models.
    auto holder = quarn::LeaseFile::read(core / "state" / "leases.json");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->models, std::vector<std::string>{"gemma3:4b"});
}

TEST_F(AppRunsTest, ASecondWarmUpCancelsTheFirst) {
    model->run("dental-call");
    model->warmUp("dental-call");
    auto first = model->warmUpTasks("dental-call");
    model->warmUp("dental-call");
    ASSERT_FALSE(first.empty());
    for (const auto& task : first)
        EXPECT_TRUE(task.isCancelled());
    for (const auto& task : model->warmUpTasks("dental-call"))
        EXPECT_FALSE(task.isCancelled());
    settle();
    // The cancelled text task stopped before loading anything.
    EXPECT_EQ(fakes->warmed, std::vector<std::string>{"gemma3:4b"});
}

TEST_F(AppRunsTest, OnlyRecognitionScenariosWarmUpRecognition) {
    auto ocr = model->run("sales-ocr");
    auto report = model->run("dental-report");
    // With nothing installed no text model warms up, which leaves document recognition as the one
    // thing that can be recorded.
    fakes->installed.clear();
    model->warmUp("sales-ocr");
    model->warmUp("dental-report");
    settle();
    EXPECT_EQ(fakes->documentWarmUps, 1);
    EXPECT_EQ(whats(*ocr), std::vector<std::string>{"문서 인식 모델 미리 올리기"});
    EXPECT_TRUE(whats(*report).empty());
}

TEST_F(AppRunsTest, WithoutTextModelsNoLeaseAndNothingKept) {
    fakes->textModels["cafe-menu"] = {};
    auto run = model->run("cafe-menu");
    model->warmUp("cafe-menu");
    settle();
    // Room is still made once, but with an empty keep list; it is the lease and the text warm-up
    // that drop out.
    ASSERT_EQ(fakes->rooms.size(), 1u);
    EXPECT_TRUE(fakes->rooms[0].keep.empty());
    EXPECT_FALSE(quarn::LeaseFile::read(core / "state" / "leases.json"));
    EXPECT_TRUE(fakes->warmed.empty());
    EXPECT_TRUE(whats(*run).empty());
}

TEST_F(AppRunsTest, AWarmUpEndingAfterTheWindowClosedLeavesNoTrace) {
    auto run = model->run("sales-ocr");
    model->warmUp("sales-ocr");
    // Closed before settle(), so the warm-up comes to its end with the run already gone from the
    // model; the handle above still lets the run be read.
    model->closeDemo("sales-ocr");
    settle();
    EXPECT_TRUE(whats(*run).empty());
    EXPECT_EQ(static_cast<FakeRun&>(*run).stops, 1);
}

TEST_F(AppRunsTest, ClosingADemoMakesRoomWithoutItsRun) {
    model->run("sales-ocr");
    model->run("dental-report");
    fakes->rooms.clear();
    model->closeDemo("sales-ocr");
    // Run and tasks are gone as soon as the call returns; the room request, read after settle(),
    // therefore protects only what dental-report needs besides the embedding model.
    EXPECT_FALSE(model->runs().get().contains("sales-ocr"));
    EXPECT_TRUE(model->warmUpTasks("sales-ocr").empty());
    settle();
    ASSERT_EQ(fakes->rooms.size(), 1u);
    EXPECT_TRUE(fakes->rooms[0].keep.empty());
    EXPECT_EQ(fakes->rooms[0].extraBytes, 0);
    EXPECT_EQ(fakes->rooms[0].protectedModels, (std::set<std::string>{"embed", "dental-report"}));
}

TEST_F(AppRunsTest, RoomBeforeDrawingAndFreeingMemory) {
    model->run("cafe-poster");
    model->makeRoomBeforeDrawing();
    model->freeMemory();
    ASSERT_EQ(fakes->rooms.size(), 2u);
    // Drawing asks for extra bytes on top of the measured memory; freeing asks for none but
    // reports 0 available, as if nothing were left.
    EXPECT_EQ(fakes->rooms[0].extraBytes, 7'670'000'000);
    EXPECT_EQ(fakes->rooms[0].available, fakes->available.load());
    EXPECT_EQ(fakes->rooms[1].extraBytes, 0);
    EXPECT_EQ(fakes->rooms[1].available, 0);
    EXPECT_TRUE(fakes->rooms[1].keep.empty());
}

TEST_F(AppRunsTest, TheSessionsDrawingHookWaitsForTheRoom) {
    auto hook = model->session().get()->beforeDrawing;
    ASSERT_TRUE(hook);
    std::atomic<bool> returned = false;
    // The hook blocks its caller until the room is made, so it runs on its own thread while this
    // one drives the queue in runUntil; called here directly, it could wait for work that this
    // thread has to run.
    std::thread step([&] {
        hook();
        returned = true;
    });
    ASSERT_TRUE(runUntil([&] { return returned.load(); }));
    step.join();
    ASSERT_EQ(fakes->rooms.size(), 1u);
    EXPECT_EQ(fakes->rooms[0].extraBytes, dravik::AppModel::drawingBytes);
}

TEST_F(AppRunsTest, ImageRunsAddNoModelsInUse) {
    auto session = model->session().get();
    // The real rule, not the fake's: the poster alone needs just the embedding model, and a report
    // beside it brings in the plan's main model.
    auto needed = dravik::PreparerServices::standard().neededModels;
    auto poster = session->catalog().scenario("cafe-poster");
    auto report = session->catalog().scenario("dental-report");
    ASSERT_TRUE(poster && report);
    auto plan = session->plan();
    EXPECT_EQ(needed(*session, {*poster}), std::set<std::string>{plan.embed});
    auto withReport = needed(*session, {*poster, *report});
    EXPECT_TRUE(withReport.contains(plan.embed));
    EXPECT_TRUE(withReport.contains(plan.main));
}

TEST_F(AppRunsTest, ThePackageOfAScenarioPrefersOneOtherThanBasics) {
    EXPECT_EQ(model->package("dental-call")->id, "dental");
    EXPECT_EQ(model->package("sales-ocr")->id, "basics");
    EXPECT_FALSE(model->package("nope"));
    auto dental = model->session().get()->catalog().package("dental");
    EXPECT_EQ(model->readyCount(*dental), 0);
}

TEST_F(AppRunsTest, PreparingStartsAndCancels) {
    auto preparing = count(model->preparing());
    model->startPreparing({*model->session().get()->catalog().scenario("dental-call")});
    ASSERT_TRUE(model->preparing().get());
    auto task = *model->preparing().get();
    model->cancelPreparing();
    EXPECT_TRUE(task.token().isCancelled());
    EXPECT_EQ(fakes->cancelCalls, 1);
    EXPECT_FALSE(model->preparing().get());
    EXPECT_EQ(fakes->prepared.size(), 1u);
    settle();
    // Start and cancel both come before settle(), and the watcher is told once.
    EXPECT_EQ(*preparing, 1);
}

TEST_F(AppRunsTest, TheProbeAnswersBusyWhileARunIsOpen) {
    ASSERT_TRUE(fakes->probe);
    EXPECT_FALSE(fakes->probe());
    model->run("dental-call");
    EXPECT_TRUE(fakes->probe());
    model->discardRun("dental-call");
    EXPECT_FALSE(fakes->probe());
    fakes->preparerBusy = true;
    EXPECT_TRUE(fakes->probe());
    fakes->preparerBusy = false;
    // The probe outlives the model: it must answer without it, and the override below still makes
    // it busy.
    model.reset();
    EXPECT_FALSE(fakes->probe());
    fakes->busyOverride = true;
    EXPECT_TRUE(fakes->probe());
}

TEST_F(AppRunsTest, LoadedModelsComeOnlyFromARunningServer) {
    auto loaded = count(model->loaded());
    auto pass = [&] {
        queue->advance(dravik::AppModel::monitorInterval);
        settle();
    };
    fakes->loaded = std::vector{loadedModel("gemma3:4b", 5'000'000'000)};
    pass();
    EXPECT_TRUE(model->loaded().get().empty());
    fakes->serverRunning = true;
    pass();
    EXPECT_EQ(model->loaded().get().size(), 1u);
    fakes->serverRunning = false;
    // An empty list behind a stopped server must not be taken over: the last known model stays,
    // and the equal list that follows adds no change.
    fakes->loaded = std::vector<quarn::OllamaLoaded>{};
    pass();
    EXPECT_EQ(model->loaded().get().size(), 1u);
    fakes->serverRunning = true;
    fakes->loaded = std::vector{loadedModel("gemma3:4b", 5'000'000'000)};
    pass();
    EXPECT_EQ(*loaded, 1);
    // No answer from a running server clears the list, which is the second and last change.
    fakes->loaded = std::nullopt;
    pass();
    EXPECT_TRUE(model->loaded().get().empty());
    EXPECT_EQ(*loaded, 2);
}

TEST_F(AppRunsTest, ShutdownCancelsEverythingAndStopsTheServer) {
    auto run = model->run("sales-ocr");
    model->warmUp("sales-ocr");
    auto tasks = model->warmUpTasks("sales-ocr");
    model->shutdown();
    for (const auto& task : tasks)
        EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(model->warmUpTasks("sales-ocr").empty());
    EXPECT_EQ(static_cast<FakeRun&>(*run).stops, 1);
    // Unlike closeDemo, shutdown stops the run but leaves it in the map.
    EXPECT_TRUE(model->runs().get().contains("sales-ocr"));
    EXPECT_EQ(fakes->stopServerCalls, 1);
    settle();
}

// No catalog is installed on this base fixture, so there is no session: the lease still goes, but
// the server is not told to stop.
TEST_F(AppModelTest, ShutdownWithoutASessionReleasesTheLease) {
    start();
    model->lease().acquire({"gemma3:4b"});
    settle();
    ASSERT_TRUE(quarn::LeaseFile::read(core / "state" / "leases.json"));
    model->shutdown();
    EXPECT_FALSE(quarn::LeaseFile::read(core / "state" / "leases.json"));
    EXPECT_EQ(fakes->stopServerCalls, 0);
}

} // namespace
} // namespace appmodeltest
