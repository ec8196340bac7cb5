/*
 * Drives an UpdateChecker through its states against a scripted loopback server, a fake staging
 * pipeline and a clock that moves only when a test advances it. A fixture test scripts the replies
 * and adjusts the configuration first, because make() copies the configuration into the checker.
 * It then triggers a check and pumps the manual queue until the check ends, since replies arrive
 * from other threads. Each make() replaces the checker, while the store, the server and its
 * request count last for the whole test. The last two suites build checkers without the fixture,
 * to cover the shared instance and the choice of feed address.
 */
#include "CheckerSupport.h"
#include "OTAUpdate/AppInfo.h"
#include "QuarnSupport/NetworkError.h"

using namespace checkertest;

namespace {

// The second start() must add nothing: one request and one activation subscription are expected in
// total. The two folders planted beside the application stand for an earlier swap and an earlier
// staging, and both must go while Dravik.app itself stays at 120.
TEST_F(CheckerTest, StartSchedulesOnceAndChecksAtOnce) {
    serveBuild(publicFeed(), "120");
    pipelinetest::writeText(apps / "Dravik.app.previous-100/build", "100");
    pipelinetest::writeText(apps / ".Dravik-update-119/update.zip", "PK");
    make();
    checker->start();
    checker->start();
    waitForCheck();
    // Leftovers of earlier swaps go in the background.
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(apps / "Dravik.app.previous-100"));
    EXPECT_FALSE(fs::exists(apps / ".Dravik-update-119"));
    EXPECT_EQ(appBuild(), "120");
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    EXPECT_EQ(feedRequests(), 1u);
    EXPECT_EQ(activationSubscriptions, 1);
    // The public track reads from the public base (/d/), whereas beta and branch feeds come from
    // the other base (/u/). The agent text ends with the channel and the track.
    auto seen = server.requests().front();
    EXPECT_EQ(seen.path, "/d/dravik/mac.json");
    EXPECT_EQ(seen.header("User-Agent"),
              UpdateChecker::userAgent(ota::AppDistribution::developerID, ReleaseTrack::publicTrack(),
                                       configuration));
    EXPECT_TRUE(seen.header("User-Agent").ends_with("; developer-id; public)")) << seen.header("User-Agent");
    EXPECT_TRUE(checker->lastChecked().get().has_value());

    // One hourly timer, however often start was called.
    queue.advance(3600);
    // The first hour has passed on the virtual clock. Two timers would have had the chance to ask
    // twice here, so a total of 2 requests confirms a single one.
    waitForCheck();
    EXPECT_EQ(feedRequests(), 2u);
}

// The feed offers 130 to an installed 120, so a check that slipped through would leave the idle
// state. Every way in is tried for both channels: start, checkIfDue, checkNow and an hour of clock
// time. The request count covers both passes of the loop.
TEST_F(CheckerTest, BuildsThatDoNotUpdateThemselvesNeverCheck) {
    serveBuild(publicFeed(), "130");
    for (ota::AppDistribution channel : {ota::AppDistribution::debug, ota::AppDistribution::store}) {
        make(ReleaseTrack::publicTrack(), "120", channel);
        checker->start();
        checker->checkIfDue();
        checker->checkNow();
        queue.advance(3600);
        queue.runUntilIdle();
        EXPECT_EQ(checker->state().get(), UpdateState::idle()) << channel.rawValue();
        EXPECT_EQ(activationSubscriptions, 0);
    }
    EXPECT_EQ(feedRequests(), 0u);
}

// Activation is spaced by the virtual clock, counted from the first check at second 0. Waiting for
// a check does not advance that clock, so the seconds below are exact.
TEST_F(CheckerTest, ActivationChecksOnlyThirtySecondsAfterTheLastCheckBegan) {
    serveBuild(publicFeed(), "120");
    make();
    checker->start();
    waitForCheck();
    ASSERT_EQ(feedRequests(), 1u);

    queue.advance(29);
    becomeActive();
    waitForCheck();
    EXPECT_EQ(feedRequests(), 1u);

    // The limit is inclusive: 29 s was too early, and 29 + 1 = 30 s is enough.
    queue.advance(1);
    becomeActive();
    waitForCheck();
    EXPECT_EQ(feedRequests(), 2u);

    // The hourly tick ignores that spacing: a check 10 s before it does not stop it.
    queue.advance(3600 - 30 - 10);
    // The clock stands at 30 + 3560 = 3590 s, so this check begins 10 s before the hourly tick at
    // 3600 s. An activation at that tick would be too early, but the timer still checks.
    checker->checkNow();
    waitForCheck();
    ASSERT_EQ(feedRequests(), 3u);
    queue.advance(10);
    waitForCheck();
    EXPECT_EQ(feedRequests(), 4u);
}

// The withheld reply keeps the first check running while the hourly tick, an activation and a
// direct checkNow() all arrive. The final count of 1 also shows that none of them was saved up to
// run afterwards.
TEST_F(CheckerTest, TicksAndActivationsDuringACheckStartNothing) {
    serveBuild(publicFeed(), "120");
    setHoldReplies(true);
    make();
    checker->start();
    // The server counts a request before it answers, so this wait ends with the check certainly
    // under way and its reply still held.
    ASSERT_TRUE(drive([this] { return feedRequests() == 1; }));
    EXPECT_EQ(checker->state().get(), UpdateState::checking());
    queue.advance(3600);
    becomeActive();
    checker->checkNow();
    setHoldReplies(false);
    waitForCheck();
    EXPECT_EQ(feedRequests(), 1u);
    EXPECT_EQ(checker->state().get(), UpdateState::current());
}

// An HTTP error gives its status code as the reason, and a body that cannot be accepted gives the
// decoder's own description. In each case the track stays public, since a 404 moves the checker to
// beta only from a branch.
TEST_F(CheckerTest, FailedRequestsAndRefusedFeedsAreUnavailable) {
    struct Case {
        const char* name;
        Reply reply;
        std::string reason;
    };
    // The feed with the foreign address is valid JSON and offers a newer build, so its address is
    // the one ground for refusing it. The description repeats that address.
    const Case cases[] = {
        {"404 on the public track", {404, "gone"}, "HTTP 404"},
        {"500", {500, "{}"}, "HTTP 500"},
        {"garbage", {200, "<html>"}, UpdateFeed::DecodeError::invalidJSON().description()},
        {"address outside the feed folder",
         {200, R"({"build":"130","url":"https://elsewhere.invalid/Dravik.zip"})"},
         UpdateFeed::DecodeError::disallowedURL("https://elsewhere.invalid/Dravik.zip").description()},
        {"a body past the cap",
         {200, std::string(UpdateChecker::maxFeedBytes + 1, ' ')},
         UpdateFeed::DecodeError::invalidJSON().description()},
    };
    for (const auto& c : cases) {
        serve(publicFeed(), c.reply);
        make();
        checkAndWait();
        EXPECT_EQ(checker->state().get(), UpdateState::unavailable(c.reason)) << c.name;
        EXPECT_EQ(checker->track().get(), ReleaseTrack::publicTrack()) << c.name;
    }
}

// No server listens on the closed port, so the request fails before there is any HTTP status. The
// transport's wording can differ between systems, so the test asks only that it is not empty and
// that the status text puts its own prefix before it.
TEST_F(CheckerTest, AServerThatDoesNotAnswerIsUnavailableWithTheTransportText) {
    configuration.publicBase = "http://127.0.0.1:" + std::to_string(quarntest::closedPort()) + "/d/";
    make();
    checkAndWait();
    auto state = checker->state().get();
    EXPECT_EQ(state.kind, Kind::unavailable);
    EXPECT_FALSE(state.text.empty());
    EXPECT_EQ(UpdateChecker::statusText(state, ReleaseTrack::publicTrack(), std::nullopt),
              "Couldn't reach the server: " + state.text);
}

// The first request is plain http but goes to the loopback, so it is allowed. The redirect leads
// to plain http on another host and must be refused. Comparing with the unsupported-URL text tells
// that refusal apart from a failed connection to the host.
TEST_F(CheckerTest, AFeedIsFetchedOnlyOverHttpsOrFromTheLoopback) {
    serve(publicFeed(), {302, "", "http://updates.example.invalid/dravik/mac.json"});
    make();
    checkAndWait();
    auto state = checker->state().get();
    EXPECT_EQ(state.kind, Kind::unavailable);
    EXPECT_EQ(state.text, quarn::NetworkError::describe(quarn::NetworkError::Code::unsupportedURL));
    EXPECT_EQ(feedRequests(), 1u);
}

// A 404 on a branch feed means that the branch is gone. The checker notes the branch it left,
// stores beta as the track and asks the beta feed within the same check, so the one wait below
// covers both requests.
TEST_F(CheckerTest, AVanishedBranchFeedMovesToBetaAndChecksItAtOnce) {
    serve(branchFeed("feature-x"), {404, "gone"});
    serveBuild(betaFeed(), "120");
    make(ReleaseTrack::branch("feature-x"), "120", ota::AppDistribution::developerID, "feature-x");
    checkAndWait();
    EXPECT_EQ(checker->track().get(), ReleaseTrack::beta());
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    EXPECT_EQ(store.leftBranch(), "feature-x");
    EXPECT_EQ(store.track(), "beta");
    // The beta feed said "current", which clears the switch build again.
    EXPECT_EQ(store.switchedAtBuild(), std::nullopt);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/u/dravik/branch/feature-x/mac.json");
    // The agent names the kind of track only; the slug appears in the path but not here.
    EXPECT_TRUE(seen[0].header("User-Agent").ends_with("; branch)")) << seen[0].header("User-Agent");
    EXPECT_EQ(seen[1].path, "/u/dravik/beta/mac.json");
    EXPECT_TRUE(seen[1].header("User-Agent").ends_with("; beta)"));
    // The move to beta counts as one track change, just as a switch by the user does.
    EXPECT_EQ(checker->generation(), 1);
}

// Beta offers 100, which is behind the installed 120, so the switch build stays stored. Because
// 100 is also below that switch build, the verdict is awaitingTrack and not regressed.
TEST_F(CheckerTest, AVanishedBranchFeedStoresTheSwitchBuild) {
    serve(branchFeed("feature-x"), {404, "gone"});
    serveBuild(betaFeed(), "100");
    make(ReleaseTrack::branch("feature-x"), "120", ota::AppDistribution::developerID, "feature-x");
    checkAndWait();
    EXPECT_EQ(store.switchedAtBuild(), "120");
    EXPECT_EQ(checker->state().get().kind, Kind::awaitingTrack);
}

// Builds are compared as numbers: 0 is below 12 and 13 is above it. An installed build that is
// empty or not a number cannot be compared and counts as current, so it is never offered an
// update.
TEST_F(CheckerTest, VerdictOfTheInstalledBuild) {
    struct Case {
        std::string installed;
        std::string offered;
        Kind kind;
    };
    const Case cases[] = {
        {"0", "12", Kind::newer},    {"x", "12", Kind::current},    {"", "12", Kind::current},
        {"12", "12", Kind::current}, {"13", "12", Kind::regressed},
    };
    for (const auto& c : cases) {
        serveBuild(publicFeed(), c.offered);
        make(ReleaseTrack::publicTrack(), c.installed);
        // Without an installer a newer verdict stays where it is. Otherwise the checker would go
        // on to stage the build, and the state could have moved past newer by the time it is read.
        checker->setInstaller(nullptr);
        checkAndWait();
        EXPECT_EQ(checker->state().get().kind, c.kind) << "installed '" << c.installed << "'";
    }
    EXPECT_EQ(pipeline.runs, 0);
}

// The installed build is 130 and the switch was made at 120. An offer of 100 is below 120, so the
// new track still has to catch up. An offer of 120 has reached the switch build but is behind 130,
// which is a real regression. An offer of 140 is newer and clears the record.
TEST_F(CheckerTest, AFeedBehindASwitchWaitsForTheTrack) {
    struct Case {
        std::string offered;
        Kind kind;
        std::optional<std::string> switchedAfter;
    };
    const Case cases[] = {
        {"100", Kind::awaitingTrack, "120"},
        {"120", Kind::regressed, "120"},
        {"140", Kind::newer, std::nullopt},
    };
    for (const auto& c : cases) {
        store.setSwitchedAtBuild("120");
        serveBuild(publicFeed(), c.offered);
        make(ReleaseTrack::publicTrack(), "130");
        checker->setInstaller(nullptr);
        checkAndWait();
        EXPECT_EQ(checker->state().get().kind, c.kind) << c.offered;
        EXPECT_EQ(store.switchedAtBuild(), c.switchedAfter) << c.offered;
    }
}

// The dismissal is tied to the offered build, not to regressions in general. Having dismissed 99
// does not silence the warning about 100; only an equal build does.
TEST_F(CheckerTest, RegressionWarningUntilTheUserDismissesThatBuild) {
    serveBuild(publicFeed(), "100");
    make();
    checkAndWait();
    ASSERT_EQ(checker->state().get().kind, Kind::regressed);
    EXPECT_TRUE(checker->regressionUnacknowledged());
    checker->regressionAcknowledgedBuild().setIfChanged(std::string("99"));
    EXPECT_TRUE(checker->regressionUnacknowledged());
    checker->regressionAcknowledgedBuild().setIfChanged(std::string("100"));
    EXPECT_FALSE(checker->regressionUnacknowledged());
}

// make() sets the running system to 12.11.0, below the 13.0 this feed demands. The state carries
// the required version as its text, and the pipeline must not have run.
TEST_F(CheckerTest, ANewerBuildThisSystemCannotRunIsNotDownloaded) {
    serveBuild(publicFeed(), "130", "13.0");
    make();
    checkAndWait();
    EXPECT_EQ(checker->state().get().kind, Kind::needsNewerOS);
    EXPECT_EQ(checker->state().get().text, "13.0");
    queue.runUntilIdle();
    EXPECT_EQ(pipeline.runs, 0);
}

// The public feed offers 100, behind the installed 120, while beta offers exactly 120. The build
// may therefore have come from beta, and with no track stored the checker asks the user instead of
// reporting a regression.
TEST_F(CheckerTest, BetaOriginIsAskedOnlyWithoutAStoredChoice) {
    configuration.asksBetaOrigin = true;
    serveBuild(publicFeed(), "100");
    serveBuild(betaFeed(), "120");
    make();
    checkAndWait();
    auto state = checker->state().get();
    ASSERT_EQ(state.kind, Kind::betaOrigin);
    EXPECT_EQ(state.feed->build, "100");
    EXPECT_EQ(state.betaFeed->build, "120");
    // The public feed is asked first and beta second. The beta probe marks itself as
    // "public?beta", because the track in force is still public.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].header("User-Agent").ends_with(" (120; developer-id; public?beta)"))
        << seen[1].header("User-Agent");

    // Staying needs no new request: the public feed already fetched is judged again. Storing 120
    // as the switch build turns the offer of 100 into awaitingTrack.
    checker->stayOnPublic();
    EXPECT_EQ(checker->state().get(), UpdateState::awaitingTrack(*state.feed));
    EXPECT_EQ(store.track(), "public");
    EXPECT_EQ(store.switchedAtBuild(), "120");
    EXPECT_EQ(checker->track().get(), ReleaseTrack::publicTrack());

    // With a stored choice the probe is not sent: the public feed is judged alone.
    checkAndWait();
    EXPECT_EQ(checker->state().get().kind, Kind::awaitingTrack);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CheckerTest, FollowingTheBetaOriginSwitchesToBeta) {
    configuration.asksBetaOrigin = true;
    serveBuild(publicFeed(), "100");
    serveBuild(betaFeed(), "120");
    make();
    checkAndWait();
    ASSERT_EQ(checker->state().get().kind, Kind::betaOrigin);
    // The track changes within this call, while the verdict comes from the check that follows,
    // where beta's 120 equals the installed build.
    checker->followBetaOrigin();
    EXPECT_EQ(checker->track().get(), ReleaseTrack::beta());
    waitForCheck();
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    EXPECT_EQ(store.track(), "beta");
}

// Beta at 110 cannot have delivered the installed 120, so there is no question to put to the user
// and the public offer of 100 stays a plain regression.
TEST_F(CheckerTest, ABetaFeedBehindTheInstalledBuildIsNoOrigin) {
    configuration.asksBetaOrigin = true;
    serveBuild(publicFeed(), "100");
    serveBuild(betaFeed(), "110");
    make();
    checkAndWait();
    EXPECT_EQ(checker->state().get().kind, Kind::regressed);
}

// A checker can go to public, beta or the branch of its own slug. Each accepted switch raises the
// generation by one and stores the choice, and a refused one leaves the generation and the server
// untouched.
TEST_F(CheckerTest, SwitchingTracks) {
    serveBuild(publicFeed(), "120");
    serveBuild(betaFeed(), "120");
    serveBuild(branchFeed("feature-x"), "120");
    make(ReleaseTrack::branch("feature-x"), "120", ota::AppDistribution::developerID, "feature-x");

    // Another branch, or the track in force: nothing.
    checker->switchTrack(ReleaseTrack::branch("feature-y"));
    checker->switchTrack(ReleaseTrack::branch("feature-x"));
    queue.runUntilIdle();
    EXPECT_EQ(checker->generation(), 0);
    EXPECT_EQ(feedRequests(), 0u);

    checker->switchTrack(ReleaseTrack::publicTrack());
    EXPECT_EQ(checker->state().get(), UpdateState::idle());
    EXPECT_EQ(store.track(), "public");
    EXPECT_EQ(store.leftBranch(), "feature-x");
    EXPECT_EQ(store.switchedAtBuild(), "120");
    // switchTrack() posts its check to the queue and returns with the state idle. drive() empties
    // the queue before it first asks, so this wait cannot end before the check has begun.
    waitForCheck();
    EXPECT_EQ(server.requests().back().path, "/d/dravik/mac.json");

    checker->switchTrack(ReleaseTrack::branch("feature-x"));
    // Coming back to the branch removes the note that it was left.
    EXPECT_EQ(store.leftBranch(), std::nullopt);
    waitForCheck();
    EXPECT_EQ(server.requests().back().path, "/u/dravik/branch/feature-x/mac.json");
    EXPECT_EQ(checker->generation(), 2);
    EXPECT_EQ(checker->policy(), ota::UpdatePolicy::automatic);
}

// The public request is caught halfway by the held reply when the track changes. Its offer of 100
// would read as a regression against 120, so a late verdict from it would be visible.
TEST_F(CheckerTest, ASwitchDuringACheckDropsItsOutcomeAndChecksTheNewTrack) {
    serveBuild(publicFeed(), "100");
    serveBuild(betaFeed(), "120");
    setHoldReplies(true);
    make();
    checker->checkNow();
    ASSERT_TRUE(drive([this] { return feedRequests() == 1; }));
    checker->switchTrack(ReleaseTrack::beta());
    EXPECT_EQ(checker->state().get(), UpdateState::idle());
    queue.runUntilIdle();
    EXPECT_EQ(checker->state().get(), UpdateState::checking());
    setHoldReplies(false);
    waitForCheck();
    // The beta feed's verdict stands; the public feed's regression never shows.
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    // The dropped request may end after the beta check. Waiting for the workers and then running
    // the queue gives its outcome every chance to arrive before the state is read again.
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
    queue.runUntilIdle();
    EXPECT_EQ(checker->state().get(), UpdateState::current());
    EXPECT_EQ(checker->track().get(), ReleaseTrack::beta());
}

// Applying the track already in force must stay silent. The queue is run before each look, so a
// notice delivered through it would be seen.
TEST_F(CheckerTest, ObserversHearOfChangesOnlyOnChange) {
    serveBuild(publicFeed(), "120");
    make();
    std::vector<ReleaseTrack> tracks;
    auto subscription =
        checker->track().subscribe([&tracks](const ReleaseTrack& track) { tracks.push_back(track); });
    checker->applyTrack(ReleaseTrack::publicTrack());
    queue.runUntilIdle();
    EXPECT_TRUE(tracks.empty());
    checker->applyTrack(ReleaseTrack::beta());
    queue.runUntilIdle();
    EXPECT_EQ(tracks, std::vector<ReleaseTrack>{ReleaseTrack::beta()});
}

// The claim goes by build number: the first caller for 130 gets it, a second is refused, and 131
// opens a new claim.
TEST_F(CheckerTest, ClaimAutoOpenOncePerBuild) {
    make();
    UpdateFeed feed;
    feed.build = "130";
    EXPECT_TRUE(checker->claimAutoOpen(feed));
    EXPECT_FALSE(checker->claimAutoOpen(feed));
    feed.build = "131";
    EXPECT_TRUE(checker->claimAutoOpen(feed));
}

// The fixture holds the last strong reference, so the expired weak pointer shows that a request
// under way does not keep the checker alive. The reply then offers 130, which would start the
// pipeline if it still reached a checker.
TEST_F(CheckerTest, ACheckerThatGoesAwayIsNotCalledBack) {
    serveBuild(publicFeed(), "130");
    setHoldReplies(true);
    make();
    checker->checkNow();
    ASSERT_TRUE(drive([this] { return feedRequests() == 1; }));
    std::weak_ptr<UpdateChecker> weak = checker;
    checker.reset();
    EXPECT_TRUE(weak.expired());
    setHoldReplies(false);
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
    queue.runUntilIdle();
    EXPECT_EQ(pipeline.runs, 0);
}

// The shared checker is made on first use and kept for the rest of the process. The settings
// folder, the configuration and the main queue must therefore all be in place before the first
// call of shared().
TEST(UpdateCheckerShared, MadeOnceFromTheCurrentConfigurationAndTheRunningBuild) {
    quarntest::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    auto configuration = ota::UpdateConfiguration::dravik();
    configuration.appName = "DravikSharedTest";
    ota::UpdateConfiguration::setCurrent(configuration);
    auto queue = std::make_shared<quarn::ManualMainQueue>();
    quarn::MainQueue::setShared(queue);
    std::vector<UpdateChecker*> seen(4);
    std::vector<std::thread> threads;
    // The threads race for the first use. Each writes only its own slot of the vector, so the
    // slots need no lock, and the joins make them readable afterwards.
    for (size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] { seen[index] = &UpdateChecker::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* checker : seen)
        EXPECT_EQ(checker, seen.front());
    UpdateChecker& shared = UpdateChecker::shared();
    EXPECT_EQ(&shared, seen.front());
    EXPECT_EQ(shared.configuration(), configuration);
    // A test program is a development build: no channel, so it never checks.
    EXPECT_EQ(shared.channel(), ota::AppDistribution::store);
    EXPECT_EQ(shared.track().get(), ReleaseTrack::publicTrack());
    EXPECT_EQ(shared.installedBuild(), ota::AppInfo::build());
    shared.start();
    queue->runUntilIdle();
    EXPECT_EQ(shared.state().get(), UpdateState::idle());
    // The current configuration is global, so it is put back for the tests that run after this
    // one.
    ota::UpdateConfiguration::setCurrent(ota::UpdateConfiguration::unconfigured());
}

TEST(UpdateCheckerFeeds, DefaultFeedOfEachChannel) {
    quarn::ManualMainQueue queue;
    auto configuration = ota::UpdateConfiguration::dravik();
    // Makes a checker only to read the address it settled on. It is never started, so nothing is
    // sent, and it is gone when the lambda returns.
    auto feedOf = [&](ota::AppDistribution channel, ReleaseTrack track) {
        auto checker = UpdateChecker::create({.configuration = configuration,
                                              .channel = channel,
                                              .track = track,
                                              .installedBuild = "1",
                                              .appURL = "/opt/Dravik.app",
                                              .store = {quarn::KeyValueStore::inMemory()}},
                                             queue);
        return checker->feedURL();
    };
    EXPECT_EQ(feedOf(ota::AppDistribution::developerID, ReleaseTrack::publicTrack()),
              configuration.publicBase + "mac.json");
    EXPECT_EQ(feedOf(ota::AppDistribution::developerID, ReleaseTrack::branch("x")),
              configuration.macBase + "branch/x/mac.json");
    // The ota channel reads ios.json straight from the base, with no beta folder in the path.
    EXPECT_EQ(feedOf(ota::AppDistribution::ota, ReleaseTrack::beta()), configuration.macBase + "ios.json");
    EXPECT_EQ(feedOf(ota::AppDistribution::store, ReleaseTrack::beta()), configuration.iosBaseURL());

    // An address given in the setup takes the place of the one worked out from channel and track.
    auto fixed = UpdateChecker::create({.configuration = configuration,
                                        .channel = ota::AppDistribution::developerID,
                                        .feedURL = "https://feeds.invalid/f.json",
                                        .store = {quarn::KeyValueStore::inMemory()}},
                                       queue);
    EXPECT_EQ(fixed->feedURL(), "https://feeds.invalid/f.json");
    // A slug that is not valid is no slug.
    auto invalid = UpdateChecker::create({.configuration = configuration,
                                          .branchSlug = "Feature_X",
                                          .store = {quarn::KeyValueStore::inMemory()}},
                                         queue);
    EXPECT_EQ(invalid->branchSlug(), std::nullopt);
}

} // namespace
