/*
 * Takes a signed release through check, download, verification and swap, first with the checker
 * inside the test and then through the dravikctl program. The installed application is marked as
 * build 120 and the served release as 125, so reading the build from disk tells whether a swap
 * took place. Every layer reuses the scripted server of CheckerTest, whose setup has to run first
 * because the feed addresses come from it.
 */
#include "CheckerSupport.h"
#include "common/RunProgram.h"

using namespace checkertest;

namespace {

// Reads the build from the bundle on disk, so it reports what is really installed and not what the
// checker believes. Broken JSON or a missing version throws instead of yielding an empty string.
std::string infoBuild(const fs::path& app) {
    return nlohmann::json::parse(quarntest::readFile(app / "Contents/Info.json"))["CFBundleVersion"];
}

// The installed fixture as build 120, and the signed fixture (build 125) served as a release of every
// track.
class EndToEndTest : public CheckerTest {
  protected:
    void SetUp() override {
        CheckerTest::SetUp();
        // The base class left a bare folder with a build file here; a complete bundle takes its
        // place.
        fs::remove_all(apps / "Dravik.app");
        auto installed = pipelinetest::copyFixture(apps / "Dravik.app");
        auto info = quarntest::readFile(installed / "Contents/Info.json");
        // The quotes are part of the match, so 125 inside a longer number is not touched. The
        // fixture must contain "125" in this form, because replace() throws when find() comes back
        // empty-handed.
        info.replace(info.find("\"125\""), 5, "\"120\"");
        pipelinetest::writeText(installed / "Contents/Info.json", info);

        // The release is a second, unedited copy, so it keeps build 125. It is signed before it is
        // zipped, so that the archive carries the signature.
        auto release = pipelinetest::copyFixture(work / "release/Dravik.app");
        pipelinetest::signForRelease(release);
        pipelinetest::zipFolder(release, work / "update.zip");
        archive = quarntest::readFile(work / "update.zip");
        for (const auto& feedURL : {publicFeed(), betaFeed()}) {
            // The base keeps its final slash, which puts the archive in the folder of its feed. A
            // feed pointing outside that folder is refused.
            const std::string base = feedURL.substr(0, feedURL.rfind('/') + 1);
            nlohmann::json feed{{"version", "1.5"},
                                {"build", "125"},
                                {"bytes", archive.size()},
                                {"url", base + "Dravik-125.zip"}};
            serve(feedURL, {200, feed.dump()});
            serve(base + "Dravik-125.zip", {200, archive});
        }
    }

    quarntest::TempDir work;
    std::string archive;
};

TEST_F(EndToEndTest, ANewerBuildIsDownloadedVerifiedHeldAndSwappedIn) {
    // A busy application holds the finished update at deferred, which lets the test look at the
    // disk before the swap.
    busy = true;
    make(ReleaseTrack::beta());
    // The real pipeline, watched through its callbacks.
    std::vector<Kind> seen;
    checker->setPipeline([this, &seen](UpdateChecker::StageRequest request, quarn::MainQueue& queue) {
        auto progress = request.onProgress;
        request.onProgress = [this, &seen, progress](int64_t received, int64_t total) {
            // The checker's own callback goes first, so the state recorded next is the one this
            // step has led to.
            progress(received, total);
            seen.push_back(checker->state().get().kind);
        };
        auto installing = request.onInstalling;
        request.onInstalling = [this, &seen, installing] {
            installing();
            seen.push_back(checker->state().get().kind);
        };
        return UpdateChecker::realPipeline()(std::move(request), queue);
    });
    checkAndWait();
    // The check ends with its verdict and staging goes on after it, so the held update needs a
    // wait of its own.
    waitFor(Kind::deferred);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), Kind::downloading);
    EXPECT_EQ(seen.back(), Kind::installing);
    EXPECT_EQ(infoBuild(apps / "Dravik.app"), "120");

    // The application still reports busy, so it is the explicit request that lets the swap go
    // ahead. The clock has to be advanced by hand for the restart to proceed.
    checker->requestRestart();
    queue.advance(1);
    ASSERT_TRUE(drive([this] { return terminations > 0; }));
    EXPECT_EQ(infoBuild(apps / "Dravik.app"), "125");
    EXPECT_EQ(relaunched, std::vector<fs::path>{apps / "Dravik.app"});
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(fs::exists(apps / ".Dravik-update-125"));
    EXPECT_FALSE(fs::exists(apps / "Dravik.app.previous-120"));
    auto requests = server.requests();
    EXPECT_EQ(requests.back().path, "/u/dravik/beta/Dravik-125.zip");
    EXPECT_TRUE(requests.back().header("User-Agent").ends_with("; developer-id; beta)"));
}

// The release is complete and newer, but signed with another team's key. The zip and the feed from
// the setup are replaced so that the server delivers this one. Staging must end in failed, remove
// its folder and leave build 120 in place.
TEST_F(EndToEndTest, AReleaseSignedByAnotherTeamFails) {
    auto release = work / "release/Dravik.app";
    pipelinetest::signForRelease(release, pipelinetest::otherTeamKeys().privateKey);
    fs::remove(work / "update.zip");
    pipelinetest::zipFolder(release, work / "update.zip");
    archive = quarntest::readFile(work / "update.zip");
    nlohmann::json feed{
        {"version", "1.5"}, {"build", "125"}, {"url", configuration.macBase + "beta/Dravik-125.zip"}};
    serve(betaFeed(), {200, feed.dump()});
    serve(configuration.macBase + "beta/Dravik-125.zip", {200, archive});
    make(ReleaseTrack::beta());
    // make() installs the fake pipeline, so the real one can only be set after it.
    checker->setPipeline(UpdateChecker::realPipeline());
    checkAndWait();
    waitFor(Kind::failed);
    EXPECT_EQ(infoBuild(apps / "Dravik.app"), "120");
    EXPECT_FALSE(fs::exists(apps / ".Dravik-update-125"));
    EXPECT_EQ(terminations, 0);
}

// dravikctl update check: the checker on a real event loop.
class UpdateCheckCommandTest : public EndToEndTest {
  protected:
    // Hands the fixture's addresses and public keys to a separate process through a JSON file. The
    // scripted server keeps answering from its own threads while this call waits for the program
    // to end.
    quarntest::ProgramResult runCheck(std::vector<std::string> extra) {
        nlohmann::json config{{"macBase", configuration.macBase},
                              {"publicBase", configuration.publicBase},
                              {"bundleID", configuration.bundleID},
                              {"teamID", configuration.teamID},
                              {"makerPublicKey", configuration.makerPublicKey},
                              {"notaryPublicKey", configuration.notaryPublicKey}};
        pipelinetest::writeText(work / "c.json", config.dump());
        std::vector<std::string> arguments{"update",   "check",
                                           "--config", (work / "c.json").string(),
                                           "--app",    (apps / "Dravik.app").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                                     arguments);
    }
};

// Finding an update is a success, so the exit code is 0. Each output line is a name, a tab and a
// text.
TEST_F(UpdateCheckCommandTest, ReportsANewerBuildWithoutInstallingIt) {
    auto result = runCheck({});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("feed\t" + publicFeed() + "\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("newer\tUpdate available: 1.5 (125)\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(infoBuild(apps / "Dravik.app"), "120");
}

// The busy flag makes the program pass through deferred before it swaps. The relaunch line has to
// be the very last output.
TEST_F(UpdateCheckCommandTest, InstallSwapsTheBuildInAndPrintsTheRelaunch) {
    auto result = runCheck({"--busy", "1", "--install"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("deferred\tReady to install 1.5 (125)\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_TRUE(result.standardOutput.ends_with("relaunch\t" + (apps / "Dravik.app").string() + "\n"))
        << result.standardOutput;
    EXPECT_EQ(infoBuild(apps / "Dravik.app"), "125");
}

// An unavailable feed exits with 1 and still prints its state on standard output, while a busy
// value of 2 is refused with exit code 2.
TEST_F(UpdateCheckCommandTest, AMissingFeedExitsOne) {
    serve(publicFeed(), {404, ""});
    auto result = runCheck({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardOutput.find("unavailable\tCouldn't reach the server: HTTP 404\n"),
              std::string::npos)
        << result.standardOutput;
    auto usage = runCheck({"--busy", "2"});
    EXPECT_EQ(usage.exitCode, 2);
}

} // namespace
