/*
 * Takes the update checker from a build found in a feed through download, staging, the hold until
 * it may replace the application, and the swap with its relaunch. The test steers the app's busy
 * state, the pipeline's results and the queue's clock, and reads back the checker's state, the
 * folders on disk and the counted terminations. Settings such as the idle limit are put in place
 * before make(), and a check or a direct call then starts the work. Work runs on both the worker
 * pool and the queue, so tests that look for late results let the pool finish before they drain
 * the queue.
 */
#include "CheckerSupport.h"

using namespace checkertest;
using ota::UpdateInstallError;

namespace {

// A newer build 125 on every track; Dravik's row: public manual, no idle limit, a poll of 1 s.
class InstallControlTest : public CheckerTest {
  protected:
    void SetUp() override {
        CheckerTest::SetUp();
        serveBuild(publicFeed(), "125");
        serveBuild(betaFeed(), "125");
    }

    // The folder name carries the new build's number, so a test that stages 126 has to spell out
    // its own path.
    fs::path staging() const { return apps / ".Dravik-update-125"; }
    // Named after the build being replaced, 120, not the one moving in.
    fs::path previous() const { return apps / "Dravik.app.previous-120"; }

    // Checks, and waits until the new build waits in `kind`.
    void stageInto(Kind kind) {
        // The folder check below relies on staging beside the application; a test that stages in a
        // private folder cannot use this helper.
        checkAndWait();
        waitFor(kind);
        ASSERT_TRUE(checker->staged().has_value());
        EXPECT_TRUE(fs::exists(staging() / "expanded/Dravik.app/build"));
    }
    void waitForSwap() {
        // A failed ASSERT returns from this helper only; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(drive([this] { return terminations > 0; })) << checker->state().get().name();
    }
    void expectSwappedAndRelaunched() {
        EXPECT_EQ(appBuild(), "125");
        // After a swap with relaunch the old application is gone too; the swap on quitting keeps
        // it.
        EXPECT_FALSE(fs::exists(previous()));
        EXPECT_FALSE(fs::exists(staging()));
        EXPECT_EQ(relaunched, std::vector<fs::path>{apps / "Dravik.app"});
        EXPECT_EQ(terminations, 1);
    }
};

TEST_F(InstallControlTest, PublicManualWaitsForTheRestartEvenWhenIdle) {
    make();
    stageInto(Kind::deferred);
    // Thirty polls' worth of time with an idle app: an automatic swap would have happened by now.
    queue.advance(30);
    EXPECT_EQ(checker->state().get().kind, Kind::deferred);
    // Under the manual policy the busy probe is not asked.
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(appBuild(), "120");
    EXPECT_EQ(checker->policy(), ota::UpdatePolicy::manual);

    // Made busy so that the swap can only come from the request, not from an idle app.
    busy = true;
    checker->requestRestart();
    queue.advance(1);
    waitForSwap();
    expectSwappedAndRelaunched();
    // Termination is only counted here, so the checker lives on and its last state can still be
    // read.
    EXPECT_EQ(checker->state().get().kind, Kind::installing);
}

TEST_F(InstallControlTest, ProgressAndInstallingAreReported) {
    // Held before the check starts, so the download cannot finish before its progress is seen.
    pipeline.setHold(true);
    make();
    checkAndWait();
    waitFor(Kind::downloading);
    EXPECT_EQ(checker->state().get().received, 1);
    EXPECT_EQ(checker->state().get().total, 10);
    // While an installation runs no check starts.
    checker->checkNow();
    EXPECT_FALSE(checker->isChecking());
    pipeline.setHold(false);
    waitFor(Kind::deferred);
    // Still the one request of the first check: the call made during the download was dropped, not
    // put off until later.
    EXPECT_EQ(feedRequests(), 1u);
}

TEST_F(InstallControlTest, ABuildFoundAgainBeforeItsDownloadReportsIsStagedOnce) {
    pipeline.setHold(true);
    make();
    // Built by hand and applied directly, so both calls come before the queue can run and before
    // the first download has reported anything.
    UpdateFeed feed;
    feed.version = "1.5";
    feed.build = "125";
    feed.url = configuration.publicBase + "Dravik-125.zip";
    checker->apply(feed);
    checker->apply(feed);
    queue.runUntilIdle();
    pipeline.setHold(false);
    waitFor(Kind::deferred);
    EXPECT_EQ(pipeline.runs, 1);
}

TEST_F(InstallControlTest, BetaIsDeferredWhileBusyAndSwappedAtTheFirstIdlePoll) {
    busy = true;
    make(ReleaseTrack::beta());
    stageInto(Kind::deferred);
    queue.advance(5);
    EXPECT_EQ(checker->state().get().kind, Kind::deferred);
    // Five seconds at a poll of 1 s give five probes; the lower bound leaves room for one more
    // when the hold begins.
    EXPECT_GE(probes, 5);
    EXPECT_EQ(appBuild(), "120");

    busy = false;
    queue.advance(1);
    waitForSwap();
    expectSwappedAndRelaunched();
}

TEST_F(InstallControlTest, BetaWhileIdleSwapsWithoutHolding) {
    make(ReleaseTrack::beta());
    checkAndWait();
    // Waits for the termination rather than a state, as an idle app gives no hold to stop at.
    waitForSwap();
    expectSwappedAndRelaunched();
}

TEST_F(InstallControlTest, ARestartRequestEndsTheHoldEvenWhenBusy) {
    busy = true;
    make(ReleaseTrack::beta());
    stageInto(Kind::deferred);
    checker->requestRestart();
    // The request is remembered first and acted on once the queue moves on.
    EXPECT_TRUE(checker->restartRequested());
    queue.advance(1);
    waitForSwap();
    expectSwappedAndRelaunched();
}

TEST_F(InstallControlTest, TicksAndActivationsWhileDeferredStartNothing) {
    make();
    // start() leads to the first check by itself, so checkAndWait() is not called here.
    checker->start();
    waitFor(Kind::deferred);
    ASSERT_EQ(feedRequests(), 1u);
    // An hour of ticks and then an activation must neither ask the feed again nor disturb the
    // waiting build.
    queue.advance(3600);
    becomeActive();
    queue.runUntilIdle();
    EXPECT_EQ(feedRequests(), 1u);
    EXPECT_EQ(checker->state().get().kind, Kind::deferred);
}

TEST_F(InstallControlTest, WithAnIdleLimitABusyAppIsReplacedWhenTheLimitHasPassed) {
    // With a limit set, a busy app leads to waitingForIdle instead of the open-ended deferred
    // state.
    configuration.idleLimit = std::chrono::seconds(10);
    busy = true;
    make(ReleaseTrack::beta());
    stageInto(Kind::waitingForIdle);
    EXPECT_EQ(logLines.at(0), "update 125: the app is busy; waiting up to 10 seconds");
    // A restart request does not shorten this wait.
    checker->requestRestart();
    // Half of the limit: the request made above would have ended a deferred hold by now. The next
    // 5 s bring the total to 10, where the limit ends the wait.
    queue.advance(5);
    EXPECT_EQ(checker->state().get().kind, Kind::waitingForIdle);
    EXPECT_EQ(terminations, 0);
    queue.advance(5);
    waitForSwap();
    EXPECT_EQ(logLines.at(1), "update 125: gave up waiting, replacing while it is busy");
    expectSwappedAndRelaunched();
}

TEST_F(InstallControlTest, WithAnIdleLimitAnAppThatBecomesIdleIsReplacedThen) {
    // Far beyond the 4 s this test lets pass, so only the idle answer can cause the swap.
    configuration.idleLimit = std::chrono::seconds(600);
    busy = true;
    make(ReleaseTrack::beta());
    stageInto(Kind::waitingForIdle);
    queue.advance(3);
    busy = false;
    queue.advance(1);
    waitForSwap();
    EXPECT_EQ(logLines.at(1), "update 125: the app is idle");
    expectSwappedAndRelaunched();
}

TEST_F(InstallControlTest, AFailedBuildIsNotTriedAgain) {
    pipeline.failure = UpdateInstallError::signature("bad seal");
    make();
    checkAndWait();
    waitFor(Kind::failed);
    auto failed = checker->state().get();
    EXPECT_EQ(failed.text, UpdateInstallError::signature("bad seal").description(configuration.texts));
    EXPECT_TRUE(checker->abandonedBuilds().contains("125"));

    checkAndWait();
    // The second check finds the same build and shows the text for an earlier failure, not the
    // signature error again.
    EXPECT_EQ(checker->state().get(), UpdateState::failed(*failed.feed, configuration.texts.failedEarlier));
    // Lets whatever the second check posted run before the pipeline's runs are counted.
    queue.runUntilIdle();
    EXPECT_EQ(pipeline.runs, 1);
}

TEST_F(InstallControlTest, ABuildThatNeedsANewerSystemIsRememberedWithItsMinimum) {
    pipeline.failure = UpdateInstallError::needsNewerOS("13.0");
    make();
    checkAndWait();
    waitFor(Kind::needsNewerOS);
    // In this state the text holds the bare minimum version, which the band and the status line
    // build their sentences around.
    EXPECT_EQ(checker->state().get().text, "13.0");
    EXPECT_EQ(checker->unsupportedBuilds().at("125"), "13.0");
    EXPECT_EQ(logLines.back(), "update 125: needs Debian 13.0, this computer has 12.11");

    // The second check answers from the remembered minimum: the state is the same, yet the
    // pipeline does not run again.
    checkAndWait();
    EXPECT_EQ(checker->state().get().kind, Kind::needsNewerOS);
    EXPECT_EQ(checker->state().get().text, "13.0");
    queue.runUntilIdle();
    EXPECT_EQ(pipeline.runs, 1);
}

TEST_F(InstallControlTest, ASwitchDuringTheDownloadDropsItsProgressAndItsBuild) {
    pipeline.setHold(true);
    // Beta offers the build already installed, so the new track ends at current and any trace of
    // 125 must come from the old download.
    serveBuild(betaFeed(), "120");
    make();
    checkAndWait();
    waitFor(Kind::downloading);

    checker->switchTrack(ReleaseTrack::beta());
    // The switch resets the state at once; the check of the new track begins only when the queue
    // runs.
    EXPECT_EQ(checker->state().get(), UpdateState::idle());
    queue.runUntilIdle();
    EXPECT_EQ(checker->state().get().kind, Kind::checking);
    waitFor(Kind::current);

    // The old download goes on, reports and stages; all of it is dropped.
    pipeline.setHold(false);
    // The pool has to finish first, since its work posts results to the queue; draining the queue
    // earlier could miss them and the test would prove nothing.
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
    queue.runUntilIdle();
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    EXPECT_FALSE(checker->staged().has_value());
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(appBuild(), "120");
}

TEST_F(InstallControlTest, ASwitchWhileABuildWaitsDiscardsIt) {
    make();
    stageInto(Kind::deferred);
    // Made for the public build; it must not carry over to what beta offers.
    checker->requestRestart();
    serveBuild(betaFeed(), "120");
    checker->switchTrack(ReleaseTrack::beta());
    EXPECT_FALSE(checker->restartRequested());
    EXPECT_FALSE(checker->staged().has_value());
    EXPECT_FALSE(fs::exists(staging()));
    waitFor(Kind::current);
    // Five more polls show that the hold of the discarded build no longer fires.
    queue.advance(5);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(appBuild(), "120");
}

TEST_F(InstallControlTest, AStaleFailureLeavesTheNewTracksBuildAlone) {
    // Public offers 125, beta 126. The public download fails only once beta's build is staged.
    serveBuild(betaFeed(), "126");
    // Only 125 is held, so beta's 126 can be downloaded and staged while the public download
    // hangs.
    pipeline.holdBuild("125");
    pipeline.failures.emplace("125", UpdateInstallError::download("HTTP 500"));
    // Keeps 126 in its hold, so that a staged build is there when the old failure arrives.
    busy = true;
    make();
    checkAndWait();
    waitFor(Kind::downloading);
    checker->switchTrack(ReleaseTrack::beta());
    waitFor(Kind::deferred);
    ASSERT_EQ(checker->staged()->feed.build, "126");

    pipeline.setHold(false);
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
    queue.runUntilIdle();
    EXPECT_EQ(checker->state().get().kind, Kind::deferred);
    ASSERT_TRUE(checker->staged().has_value());
    EXPECT_TRUE(fs::exists(apps / ".Dravik-update-126/expanded/Dravik.app"));
    // The late failure is not recorded against 125 either, as its track is no longer followed.
    EXPECT_TRUE(checker->abandonedBuilds().empty());

    // The hold of 126 must still be polling after the stale failure, not merely look unchanged.
    busy = false;
    queue.advance(1);
    waitForSwap();
    EXPECT_EQ(appBuild(), "126");
}

TEST_F(InstallControlTest, AFailedSwapIsReportedAndLeavesNoStaging) {
    make(ReleaseTrack::beta());
    // Without an installer the check stops at the newer build, and the test starts the
    // installation itself once the app is busy.
    checker->setInstaller(nullptr);
    checkAndWait();
    busy = true;
    // The staged application is gone before the swap: moving it in fails.
    pipeline.failure.reset();
    checker->install(*checker->state().get().feed);
    waitFor(Kind::deferred);
    // The hold gives the test time to remove the staged application; the idle poll below then
    // starts a swap that has nothing to move in.
    fs::remove_all(staging() / "expanded/Dravik.app");
    busy = false;
    queue.advance(1);
    waitFor(Kind::failed);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(appBuild(), "120");
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(checker->abandonedBuilds().contains("125"));
}

// Quitting: only a waiting build beside the application, and never public under the manual policy.
TEST_F(InstallControlTest, QuitInstallsAWaitingBetaBuildAndKeepsTheQuittingOne) {
    busy = true;
    make(ReleaseTrack::beta());
    stageInto(Kind::deferred);
    // The swap is finished when this returns: the queue is not advanced before the folders are
    // checked.
    checker->installStagedUpdate();
    EXPECT_EQ(appBuild(), "125");
    EXPECT_EQ(quarntest::readFile(previous() / "build"), "120");
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(checker->staged().has_value());
    // The state is left as it was, though nothing is staged any more.
    EXPECT_EQ(checker->state().get().kind, Kind::deferred);
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(InstallControlTest, QuitLeavesEverythingElseAsItIs) {
    struct Case {
        const char* name;
        ReleaseTrack track;
        std::function<void()> arrange;
    };
    // Each case changes one condition: the policy, whether a build is staged at all, a failure, or
    // where the build is staged.
    const Case cases[] = {
        {"public under the manual policy", ReleaseTrack::publicTrack(),
         [this] { stageInto(Kind::deferred); }},
        {"newer, not staged yet", ReleaseTrack::beta(),
         [this] {
             checker->setInstaller(nullptr);
             checkAndWait();
             ASSERT_EQ(checker->state().get().kind, Kind::newer);
         }},
        {"failed", ReleaseTrack::beta(),
         [this] {
             pipeline.failure = UpdateInstallError::noSpace();
             checkAndWait();
             waitFor(Kind::failed);
         }},
        {"staged in the temporary folder", ReleaseTrack::beta(),
         [this] {
             pipeline.privateFolder = privateBase.path();
             checkAndWait();
             waitFor(Kind::deferred);
             ASSERT_FALSE(checker->staged()->nextToApp);
         }},
    };
    for (const auto& c : cases) {
        busy = true;
        // The pipeline is shared by all cases, so a failure or private folder set by one would
        // leak into the next.
        pipeline.failure.reset();
        pipeline.privateFolder.reset();
        make(c.track);
        c.arrange();
        auto before = checker->state().get();
        auto stagedBefore = checker->staged();
        checker->installStagedUpdate();
        EXPECT_EQ(appBuild(), "120") << c.name;
        EXPECT_FALSE(fs::exists(previous())) << c.name;
        EXPECT_EQ(checker->state().get(), before) << c.name;
        EXPECT_EQ(checker->staged(), stagedBefore) << c.name;
        if (stagedBefore) {
            // Checked at its own path, since the last case stages outside the applications folder.
            EXPECT_TRUE(fs::exists(stagedBefore->newApp)) << c.name;
        }
        // The checker goes before its staging folder is removed, so the next case starts with
        // neither.
        checker.reset();
        fs::remove_all(staging());
    }
}

} // namespace
