/*
 * Drives the updater from feed to swapped application against a local HTTP server and temporary
 * folders. The fixture installs build 120, signs, zips and serves build 125, and fills in a feed
 * that matches it. A test then spoils one of these inputs or replaces a system call, runs the
 * pipeline, and checks the error, the callbacks and what is left on disk. Both helpers that run
 * the updater wait for its task, drain the queue and only then take the result, since taking it
 * rethrows a failure. A second fixture goes on to the swap, the relaunch and the termination.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateFeed.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "PipelineSupport.h"
#include "QuarnSupport/MainQueue.h"
#include "common/EndlessStream.h"
#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace pipelinetest;
using ota::OSVersion;
using ota::StagedUpdate;
using ota::UpdateConfiguration;
using ota::UpdateFeed;
using ota::UpdateInstallError;
namespace UpdateInstaller = ota::UpdateInstaller;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of throwing.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hidden names are included, so a leftover ".Dravik-update-125" shows up in a comparison. The sort
// is needed because directory order is unspecified.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An installed build 120 in "apps/", a release 125 served as "/update.zip".
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The current configuration outlives the test object, so TearDown sets it back for
        // whichever test runs next.
        UpdateConfiguration::setCurrent(testConfiguration());
        auto installed = copyFixture(apps / "Dravik.app");
        auto info = readAll(installed / "Contents/Info.json");
        // The quotes count, hence 5 characters. If the fixture no longer held "125", find would
        // give npos and replace would throw, failing the setup at once.
        info.replace(info.find("\"125\""), 5, "\"120\"");
        writeText(installed / "Contents/Info.json", info);

        // Signing has to come after the copy has set its modes and before the folder is zipped.
        // The installed copy above stays unsigned.
        auto release = copyFixture(work / "release/Dravik.app");
        signForRelease(release);
        zipFolder(release, work / "update.zip");
        archive = readAll(work / "update.zip");
        // The handler reads `archive` at each request, so a test can serve other bytes by
        // assigning the member, without a new route. It then has to set feed.bytes too, or the
        // size check refuses the download.
        server.server().Get("/update.zip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(archive, "application/zip");
        });
        endless.serve(server.server(), "/endless.zip");
        server.start();

        feed.version = "1.5";
        feed.build = "125";
        feed.url = server.url("/update.zip");
        feed.bytes = static_cast<int64_t>(archive.size());
        // A made-up 1 TiB of free space keeps the real disk from deciding the outcome.
        environment.availableSpace = [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 40); };
        // The place for staging when the application's own folder refuses it; a temporary folder
        // here, so tests can list what was left in it.
        environment.temporaryFolders = {privateBase.path()};
    }
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }

    StagedUpdate stage(const UpdateInstaller::VerifyHook& verify = nullptr) {
        // The running system 12.11.0 satisfies the fixture's minimum of 12.0, so by default
        // neither the version nor the space gets in the way.
        auto task = UpdateInstaller::stage(
            feed, apps / "Dravik.app", "120", "Dravik-test", testConfiguration(), OSVersion{12, 11, 0},
            [this](int64_t, int64_t) { ++progressReports; }, [this] { ++installingCalls; }, queue, verify,
            environment);
        // get() rethrows the pipeline's failure. Draining the queue first lets queued callbacks
        // reach the counters also when the stage failed.
        task.wait();
        queue.runUntilIdle();
        return task.get();
    }

    // The pipeline's failure; none when it staged the build.
    std::optional<UpdateInstallError> stageFailure(const UpdateInstaller::VerifyHook& verify = nullptr) {
        try {
            stage(verify);
            return std::nullopt;
        } catch (const UpdateInstallError& error) {
            return error;
        }
    }

    // Read from disk on each call, so it shows whether the swap really happened.
    std::string installedBuild() const {
        auto info = readAll(apps / "Dravik.app/Contents/Info.json");
        return nlohmann::json::parse(info)["CFBundleVersion"];
    }

    // The application gets a folder apart from the release's files, so a listing of `apps` shows
    // only the application and what the updater left there.
    quarntest::TempDir apps;
    quarntest::TempDir work;
    quarntest::TempDir privateBase;
    quarntest::TestHttpServer server;
    quarntest::EndlessStream endless;
    quarn::ManualMainQueue queue;
    std::string archive;
    UpdateFeed feed;
    // Starts from the real system's functions; SetUp and single tests replace just the ones they
    // need to control.
    UpdateInstaller::StageEnvironment environment = UpdateInstaller::StageEnvironment::system();
    // Atomic, so that a callback can count from whichever thread runs it.
    std::atomic<int> progressReports = 0;
    std::atomic<int> installingCalls = 0;
};

TEST_F(PipelineTest, StagesTheReleaseBesideTheApplication) {
    auto staged = stage();
    // The staging folder is named after the new build and the set-aside copy after the old one:
    // 125 here, 120 in previousURL. Staging only plans that second path, as the installed build is
    // still 120 at the end.
    const fs::path staging = apps / ".Dravik-update-125";
    EXPECT_TRUE(staged.nextToApp);
    EXPECT_EQ(staged.plan.stagingURL, staging);
    EXPECT_EQ(staged.plan.previousURL, apps / "Dravik.app.previous-120");
    EXPECT_EQ(staged.newApp, staging / "expanded/Dravik.app");
    EXPECT_EQ(staged.feed, feed);
    EXPECT_EQ(readAll(staging / "update.zip"), archive);
    EXPECT_TRUE(fs::is_directory(staging / "expanded/Dravik.app"));
    EXPECT_EQ(installingCalls, 1);
    // The number of reports depends on how the download is cut up, so only a lower bound holds.
    EXPECT_GE(progressReports, 1);
    EXPECT_EQ(server.requests().back().header("User-Agent"), "Dravik-test");
    EXPECT_EQ(installedBuild(), "120");
}

TEST_F(PipelineTest, RefusalsBeforeTheDownloadWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(UpdateFeed&, UpdateInstaller::StageEnvironment&)> change;
        UpdateInstallError::Kind kind;
        std::string message;
    };
    // The first row has two faults, a newer system and no address, and expects needsNewerOS, which
    // pins the system check ahead of the address check.
    const Case cases[] = {
        {"newer system and no address",
         [](UpdateFeed& feed, auto&) {
             feed.minimumSystemVersion = "26.1";
             feed.url.reset();
         },
         UpdateInstallError::Kind::needsNewerOS, "26.1"},
        {"no address", [](UpdateFeed& feed, auto&) { feed.url.reset(); }, UpdateInstallError::Kind::noURL,
         ""},
        {"folder not writable",
         [](auto&, UpdateInstaller::StageEnvironment& environment) {
             environment.isWritable = [](const std::string&) { return false; };
         },
         UpdateInstallError::Kind::notReplaceable, ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A row changes the members in place, so both are put back before the next row starts from
        // them.
        auto savedFeed = feed;
        auto savedEnvironment = environment;
        item.change(feed, environment);
        auto failure = stageFailure();
        feed = savedFeed;
        environment = savedEnvironment;
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), item.kind);
        // An empty message in a row means the text is not checked, not that it has to be empty.
        if (!item.message.empty()) {
            EXPECT_EQ(failure->message(), item.message);
        }
        EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
        EXPECT_TRUE(namesIn(privateBase.path()).empty());
        // The count runs over the whole test, so a request made by one row would also fail the
        // rows after it.
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

TEST_F(PipelineTest, FreeSpaceForThreeTimesTheArchive) {
    struct Case {
        int64_t bytes;
        int64_t available;
        bool enough;
    };
    const int64_t most = std::numeric_limits<int64_t>::max();
    // 100 bytes need 300, so 299 is refused and 300 is enough. Three times `most` does not fit in
    // 64 bits, and most / 3 + 1 is the smallest size whose triple no longer fits. A product that
    // wrapped round could look small and pass; the requirement stops at `most` instead, so most -
    // 1 is still too little.
    const Case cases[] = {
        {100, 299, false}, {100, 300, true}, {most, most - 1, false}, {most / 3 + 1, most - 1, false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.bytes);
        feed.bytes = item.bytes;
        environment.availableSpace = [&item](const fs::path&) {
            return std::optional<int64_t>(item.available);
        };
        auto failure = stageFailure();
        ASSERT_TRUE(failure);
        // Past the space rule the download of a different size fails its size check.
        EXPECT_EQ(failure->kind(),
                  item.enough ? UpdateInstallError::Kind::sizeMismatch : UpdateInstallError::Kind::noSpace);
        EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
    }
    EXPECT_EQ(UpdateInstaller::requiredSpace(most), most);
    EXPECT_EQ(UpdateInstaller::requiredSpace(100), 300);
}

TEST_F(PipelineTest, AnArchiveAByteShortIsRefusedBeforeInstalling) {
    // The feed asks for one byte more than the server sends. The error carries the declared size
    // as expected() and the received one as got().
    feed.bytes = static_cast<int64_t>(archive.size()) + 1;
    auto failure = stageFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::sizeMismatch);
    EXPECT_EQ(failure->expected(), static_cast<int64_t>(archive.size()) + 1);
    EXPECT_EQ(failure->got(), static_cast<int64_t>(archive.size()));
    // The installing callback belongs after the size check, so a refused download must not trigger
    // it.
    EXPECT_EQ(installingCalls, 0);
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
}

// The feed declares 4,001 bytes and the server streams on without end: the transfer stops as soon as it
// passes them, and nothing of it stays on disk.
TEST_F(PipelineTest, ADownloadThatStreamsWithoutEndStopsPastTheDeclaredSize) {
    feed.url = server.url("/endless.zip");
    feed.bytes = 4001;
    auto failure = stageFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::sizeMismatch);
    EXPECT_EQ(failure->expected(), 4001);
    // The excess is noticed only once data past the limit has arrived, so the count is above 4001
    // by an amount that depends on the chunk.
    EXPECT_GT(failure->got(), 4001);
    EXPECT_EQ(installingCalls, 0);
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
    EXPECT_TRUE(namesIn(privateBase.path()).empty());
    // The server finds the client gone, having sent no more than the connection could hold in between.
    ASSERT_TRUE(quarntest::eventually([&] { return endless.ended(); }));
    EXPECT_LE(endless.sent(), 4001 + quarntest::EndlessStream::inFlightBound());
}

TEST_F(PipelineTest, FailedChecksRemoveTheStagingFolder) {
    // Signed by another team's key: the built-in checks refuse it; a test hook takes it.
    auto release = work / "release/Dravik.app";
    // Signs the release again in place. The list still claims kTeam, but the key is not the pinned
    // one. Zip, served bytes and declared size have to be renewed together, or the size check
    // would fail before the signature is looked at.
    signForRelease(release, otherTeamKeys().privateKey);
    zipFolder(release, work / "update.zip");
    archive = readAll(work / "update.zip");
    feed.bytes = static_cast<int64_t>(archive.size());

    auto failure = stageFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::signature);
    // The callback comes before the checks on the unpacked bundle, so it has been called although
    // the update was refused.
    EXPECT_EQ(installingCalls, 1);
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});

    std::vector<std::string> hookSaw;
    // The hook takes the place of the built-in signature check that refused this same archive
    // above. It gets the unpacked application and the build the feed promised.
    auto staged = stage([&](const fs::path& app, const std::string& build) {
        hookSaw = {app.filename().string(), build};
    });
    EXPECT_EQ(hookSaw, (std::vector<std::string>{"Dravik.app", "125"}));
    // A successful stage leaves its folder to the caller; it is removed here so that the last
    // listing shows only what the next attempt leaves.
    UpdateInstaller::removeStaging(staged);

    // The hook never stands in for the minimum-system check.
    auto info = readAll(release / "Contents/Info.json");
    // Changing the file after signing also breaks its signature, but the empty hook below accepts
    // anything, so only the minimum-system check is left to refuse. The quotes make "12.0" 6
    // characters long.
    info.replace(info.find("\"12.0\""), 6, "\"99.0\"");
    writeText(release / "Contents/Info.json", info);
    zipFolder(release, work / "update.zip");
    archive = readAll(work / "update.zip");
    feed.bytes = static_cast<int64_t>(archive.size());
    auto newer = stageFailure([](const fs::path&, const std::string&) {});
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->kind(), UpdateInstallError::Kind::needsNewerOS);
    EXPECT_EQ(newer->message(), "99.0");
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
}

TEST_F(PipelineTest, APlainFileNamedLikeTheAppFailsItsSignature) {
    // The entry has the expected name but is a regular file, so it unpacks without trouble and has
    // to be caught by the signature check.
    writeZip(work / "update.zip", {{"Dravik.app", ZipEntry::file, "not a bundle"}});
    archive = readAll(work / "update.zip");
    feed.bytes = static_cast<int64_t>(archive.size());
    auto failure = stageFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::signature);
}

TEST_F(PipelineTest, APrivateFolderWhenTheAppFolderRefusesStaging) {
    // Someone plants a link where a predictable name would be.
    quarntest::TempDir elsewhere;
    fs::create_symlink(elsewhere.path(), privateBase / "Dravik-update-125");
    // A nonzero errno value stands for failure. Refusing the folder beside the application sends
    // staging to temporaryFolders.
    environment.makeFolder = [](const fs::path&) { return EACCES; };

    auto staged = stage();
    EXPECT_FALSE(staged.nextToApp);
    EXPECT_EQ(staged.plan.stagingURL.parent_path(), privateBase.path());
    // The name goes on after the dot, so it differs from the planted "Dravik-update-125" and the
    // link is not used.
    EXPECT_TRUE(staged.plan.stagingURL.filename().string().starts_with("Dravik-update-125."));
    struct stat info {};
    // lstat, so that a link in this place would show as a link and fail the folder test below.
    // Mode 0700 keeps other users out.
    ASSERT_EQ(::lstat(staged.plan.stagingURL.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(staged.newApp, staged.plan.stagingURL / "expanded/Dravik.app");
    // Nothing was written through the planted link, and the removal below leaves the link itself
    // in place.
    EXPECT_TRUE(namesIn(elsewhere.path()).empty());
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
    UpdateInstaller::removeStaging(staged);
    EXPECT_TRUE(fs::is_symlink(privateBase / "Dravik-update-125"));
}

TEST_F(PipelineTest, InstallStagedRemovesTheStagingFolderAlsoWhenTheSwapFails) {
    auto staged = stage();
    // Both ways of swapping fail, the atomic exchange and the plain renames, so the installation
    // has nothing left to fall back on.
    UpdateInstaller::FileMoves failing{
        .exchange = [](const fs::path&, const fs::path&) { return EIO; },
        .rename = [](const fs::path&, const fs::path&) { return EIO; },
    };
    try {
        UpdateInstaller::installStaged(staged, true, testConfiguration(), failing);
        ADD_FAILURE() << "swapped";
    } catch (const UpdateInstallError& error) {
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::replaceFailed);
    }
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
    EXPECT_EQ(installedBuild(), "120");

    // The failed attempt removed its staging folder, so the second one needs a new stage. With
    // false as the second argument the replaced build stays beside the application as
    // "Dravik.app.previous-120".
    auto again = stage();
    UpdateInstaller::installStaged(again, false, testConfiguration());
    EXPECT_EQ(installedBuild(), "125");
    EXPECT_EQ(namesIn(apps.path()), (std::vector<std::string>{"Dravik.app", "Dravik.app.previous-120"}));
}

// Runs installNow with hooks that record a relaunch or a termination instead of carrying it out,
// so the test program survives and can check that neither happened after a failure.
class InstallNowTest : public PipelineTest {
  protected:
    void install(std::function<void()> beforeReplace,
                 UpdateInstaller::FileMoves moves = UpdateInstaller::FileMoves::system()) {
        UpdateInstaller::InstallNowHooks hooks;
        hooks.moves = std::move(moves);
        hooks.beforeReplace = std::move(beforeReplace);
        hooks.relaunch = [this](const fs::path& app) { relaunched.push_back(app); };
        hooks.terminate = [this] { ++terminated; };
        hooks.appURL = apps / "Dravik.app";
        hooks.runningOS = OSVersion{12, 11, 0};
        hooks.environment = environment;
        // nullopt leaves the user agent to the updater, and nullptr asks for no progress reports.
        auto task = UpdateInstaller::installNow(
            feed, "120", std::nullopt, testConfiguration(), nullptr, [this] { ++installingCalls; }, queue,
            hooks);
        // Same order as in stage(): the hooks' effects must be in before get() can throw.
        task.wait();
        queue.runUntilIdle();
        task.get();
    }

    std::vector<fs::path> relaunched;
    int terminated = 0;
};

TEST_F(InstallNowTest, SwapsRelaunchesAndTerminatesOnce) {
    int asked = 0;
    install([&] { ++asked; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(installedBuild(), "125");
    EXPECT_EQ(relaunched, std::vector<fs::path>{apps / "Dravik.app"});
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(installingCalls, 1);
    // Unlike installStaged with false, a completed installNow leaves no copy of the previous build
    // behind.
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
    // Without a user agent of its own the download says who fetches it.
    EXPECT_TRUE(server.requests().back().header("User-Agent").starts_with("Dravik/"));
    EXPECT_NE(server.requests().back().header("User-Agent").find("; developer-id; public)"),
              std::string::npos);
}

TEST_F(InstallNowTest, AThrowingHookKeepsTheApplication) {
    // The hook runs before the application is touched, and its exception reaches the caller with
    // its own type instead of becoming an UpdateInstallError.
    EXPECT_THROW(install([] { throw std::runtime_error("not now"); }), std::runtime_error);
    EXPECT_EQ(installedBuild(), "120");
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
}

TEST_F(InstallNowTest, AFailedMoveInKeepsTheApplicationAndDoesNotTerminate) {
    auto system = UpdateInstaller::FileMoves::system();
    // A failing exchange makes the updater fall back on renames: the running application goes
    // aside, then the staged one moves in. Only that second step fails here, so the test covers
    // the way back, where the old application has to return to its place.
    UpdateInstaller::FileMoves noExchange{
        .exchange = [](const fs::path&, const fs::path&) { return EINVAL; },
        .rename =
            [system](const fs::path& from, const fs::path& to) {
                // Moving the staged build in fails; moving the running one aside and back works.
                if (from.string().find(".Dravik-update-") != std::string::npos) return EIO;
                return system.rename(from, to);
            },
    };
    try {
        install([] {}, noExchange);
        ADD_FAILURE() << "installed";
    } catch (const UpdateInstallError& error) {
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::replaceFailed);
    }
    EXPECT_EQ(installedBuild(), "120");
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(namesIn(apps.path()), std::vector<std::string>{"Dravik.app"});
}

} // namespace
