/*
 * Checks how a new build takes the place of the installed one and how the traces of updates are
 * cleared away. The bundles are small trees whose Info.json tells their build, so after each swap
 * the tests can read which build lies where. A ReplacePlan derives the previous copy and the
 * staging folder from the application's path, and replace moves bundles between those places.
 * FileMoves lets a test make a chosen move fail and then check that the running build is back. The
 * configuration comes from a fixture or is passed in.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;
namespace installer = ota::UpdateInstaller;
using ota::ReplacePlan;
using ota::UpdateConfiguration;
using ota::UpdateInstallError;
using Names = std::vector<std::string>;

namespace {

// Hidden names are included and the order is by byte, so names with a leading dot come before
// capitals, and capitals before small letters.
Names namesIn(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A bundle whose program names its build, with a library link, a private file and a private folder.
void makeApp(const fs::path& app, const std::string& build) {
    quarntest::writeFile(app / "Contents/Linux/Dravik", "#!/bin/sh\necho build " + build + "\n");
    fs::permissions(app / "Contents/Linux/Dravik", fs::perms(0755));
    quarntest::writeFile(app / "Contents/Info.json", "{\"CFBundleVersion\": \"" + build + "\"}");
    quarntest::writeFile(app / "Contents/lib/libquarn.so.1", "library " + build);
    // The link's target is relative, so it still points inside the bundle after a move or a copy.
    fs::create_symlink("libquarn.so.1", app / "Contents/lib/libquarn.so");
    quarntest::writeFile(app / "Contents/Resources/secret", "key");
    // Modes 0600 and 0750 differ from what newly created files and folders usually get, so a copy
    // that dropped them would be noticed.
    fs::permissions(app / "Contents/Resources/secret", fs::perms(0600));
    fs::permissions(app / "Contents/Resources", fs::perms(0750));
}

// The build of the bundle at `app`, or "none".
std::string buildAt(const fs::path& app) {
    // With an error code the check does not throw, so a bundle that is not there reads as "none".
    std::error_code error;
    if (!fs::exists(app / "Contents/Info.json", error)) return "none";
    auto text = quarntest::readFile(app / "Contents/Info.json");
    // Cuts out the text between the quotes of the value. In {"CFBundleVersion": "120"} the
    // separator is at 18 and the last quote at 24, so the cut starts at 21 and takes 24 - 18 - 3 =
    // 3 characters.
    return text.substr(text.find(": \"") + 3, text.rfind('"') - text.find(": \"") - 3);
}

// A fresh folder on the shared-memory file system, unlike the temporary folder.
class ShmDir {
  public:
    ShmDir() {
        // mkdtemp replaces the six X in place. If it fails, `path` stays empty, the destructor
        // removes nothing and the test can skip.
        std::string pattern = "/dev/shm/ota-test-XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~ShmDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Two paths with the same device number lie on the same file system, where a rename works; across
// devices it fails.
dev_t deviceOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_dev;
}

// The shared configuration is set for each test and taken back after it, so the order of tests
// does not matter.
class ConfiguredTest : public ::testing::Test {
  protected:
    void SetUp() override { UpdateConfiguration::setCurrent(UpdateConfiguration::dravik()); }
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }
};

using ReplaceBlockerTest = ConfiguredTest;

TEST_F(ReplaceBlockerTest, TheFirstBlockerThatAppliesIsReported) {
    const auto& texts = UpdateConfiguration::dravik().texts;
    struct Case {
        const char* path;
        bool writable;
        std::optional<std::string> blocker;
        // Whether the check gets as far as asking about the folder; it should do so only when
        // nothing in the path itself already rules the update out.
        bool asksWritability;
    };
    // Several rows have two blockers, to fix the order. The second is translocated and also not a
    // bundle, and is reported as translocated. /Volumes/Work is a volume and also not writable,
    // and is reported as a volume. The writability of the folder comes last.
    const Case cases[] = {
        {"/tmp/.mount/AppTranslocation/4F2A/d/Dravik.app", true, texts.blockerTranslocated, false},
        {"/home/u/AppTranslocation/x/Dravik", true, texts.blockerTranslocated, false},
        {"/Volumes/Work/Dravik.app", false, texts.blockerVolume, false},
        {"/media/u/USB/Dravik.app", true, texts.blockerVolume, false},
        {"/run/media/u/USB/Dravik.app", true, texts.blockerVolume, false},
        {"/opt/Dravik/Dravik.app", true, std::nullopt, true},
        {"/opt/Dravik/Dravik.app", false, "/opt/Dravik 폴더에 쓸 수 없어요", true},
        {"build/Dravik/Dravik", true, texts.blockerNotBundle, false},
        {"/opt/Dravik.app/Contents/Linux/Dravik", true, texts.blockerNotBundle, false},
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> asked;
        auto blocker = installer::replaceBlocker(
            testCase.path,
            [&](const std::string& folder) {
                asked.push_back(folder);
                return testCase.writable;
            },
            UpdateConfiguration::dravik());
        EXPECT_EQ(blocker, testCase.blocker) << testCase.path;
        EXPECT_EQ(!asked.empty(), testCase.asksWritability) << testCase.path;
        if (!asked.empty()) {
            // The question is about the folder that holds the application, not the bundle, because
            // the swap renames entries there.
            EXPECT_EQ(asked, std::vector<std::string>{"/opt/Dravik"});
        }
    }
}

// Whether `folder` is writable for an unprivileged user: a root test process would find every folder
// writable, so the test runs as "nobody" in a child there.
bool writableForUser(const std::string& folder) {
    if (::geteuid() != 0) return installer::isWritableFolder(folder);
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because without root it could no longer be changed. _exit leaves
        // at once, without the cleanup that belongs to the parent's copy of the test program.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(installer::isWritableFolder(folder) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a normal exit with 0 means writable. A child that could not change its user ends with 2
    // and counts as not writable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ReplaceBlockerTest, AReadOnlyFolderIsNamed) {
    quarntest::TempDir root;
    // Lets other users pass through the temporary folder, so that for "nobody" only the mode of F
    // decides.
    fs::permissions(root.path(), fs::perms(0755));
    auto folder = root / "F";
    makeApp(folder / "Dravik.app", "120");
    fs::permissions(folder, fs::perms(0555));
    auto blocker = installer::replaceBlocker((folder / "Dravik.app").string(), writableForUser,
                                             UpdateConfiguration::dravik());
    // Made writable again before anything is checked, so the temporary folder can be deleted and
    // the second call below finds no blocker.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(blocker, folder.string() + " 폴더에 쓸 수 없어요");
    EXPECT_EQ(installer::replaceBlocker((folder / "Dravik.app").string(), installer::isWritableFolder,
                                        UpdateConfiguration::dravik()),
              std::nullopt);
}

TEST(ReplacePlan, NamesThePlacesBesideTheApplication) {
    ReplacePlan plan("/opt/Dravik/Dravik.app", "120", "125", UpdateConfiguration::dravik());
    // The four paths are the application, its folder, the previous copy with the old build and the
    // hidden staging folder with the new one. All lie in one folder, so a swap can be done with
    // renames.
    EXPECT_EQ(plan, ReplacePlan("/opt/Dravik/Dravik.app", "/opt/Dravik",
                                "/opt/Dravik/Dravik.app.previous-120", "/opt/Dravik/.Dravik-update-125"));
    // A slash at the end must not change the names derived from the path.
    EXPECT_EQ(ReplacePlan("/opt/Dravik/Dravik.app/", "120", "125", UpdateConfiguration::dravik()), plan);
    EXPECT_EQ(installer::stagingPrefix(UpdateConfiguration::quarnAgent()), ".quarnAgent-update-");
}

class SwapTest : public ConfiguredTest {
  protected:
    void SetUp() override {
        ConfiguredTest::SetUp();
        // Build 120 is installed and 125 lies expanded in the staging folder, which is the state
        // replace expects.
        makeApp(app, "120");
        makeApp(newApp, "125");
    }

    fs::path appFolder() const { return folder / "Apps"; }

    quarntest::TempDir folder;
    // These initialisers build on each other from `folder` to `newApp`, so the order of the
    // members must stay.
    fs::path app = folder / "Apps" / "Dravik.app";
    ReplacePlan plan{app, "120", "125", UpdateConfiguration::dravik()};
    fs::path newApp = plan.stagingURL / "expanded" / "Dravik.app";
};

TEST_F(SwapTest, TheNewBuildTakesThePlaceOfTheOld) {
    for (bool removePrevious : {true, false}) {
        SCOPED_TRACE(removePrevious);
        installer::replace(plan, newApp, removePrevious);
        EXPECT_EQ(buildAt(app), "125");
        EXPECT_EQ(buildAt(plan.previousURL), removePrevious ? "none" : "120");
        // The staging folder stays in both cases: replace moves the bundle out of it and leaves
        // its removal to the caller.
        Names expected{".Dravik-update-125", "Dravik.app"};
        if (!removePrevious) expected.push_back("Dravik.app.previous-120");
        EXPECT_EQ(namesIn(appFolder()), expected);
        // Again from the start.
        fs::remove_all(appFolder());
        // The first round used up the staged build, so both bundles are made anew for the second.
        makeApp(app, "120");
        makeApp(newApp, "125");
    }
}

TEST_F(SwapTest, AStalePreviousCopyIsDeletedFirst) {
    // A rename cannot replace a folder that has something in it, so a leftover at this path would
    // block keeping the old build.
    quarntest::writeFile(plan.previousURL / "stale", "from a failed attempt");
    installer::replace(plan, newApp, false);
    EXPECT_EQ(buildAt(plan.previousURL), "120");
    EXPECT_FALSE(fs::exists(plan.previousURL / "stale"));
}

// Moves that fail where a test says, and otherwise do what the system does.
installer::FileMoves failingMoves(int exchangeError,
                                  std::function<int(const fs::path&, const fs::path&)> rename) {
    // The lambdas copy the real moves, because they are called after this function has returned.
    auto system = installer::FileMoves::system();
    return {
        .exchange =
            [system, exchangeError](const fs::path& a, const fs::path& b) {
                // Moves report errors as errno values, and 0 means success. An exchangeError of 0
                // therefore lets the real exchange run.
                return exchangeError ? exchangeError : system.exchange(a, b);
            },
        .rename =
            [system, rename](const fs::path& from, const fs::path& to) {
                // A null function refuses nothing. Otherwise it decides by path, and where it
                // returns 0 the real rename follows.
                int error = rename ? rename(from, to) : 0;
                return error ? error : system.rename(from, to);
            },
    };
}

// Returns the message of the failed swap, which names the step and the reason. If nothing was
// thrown it returns a text that matches none of the expected messages.
std::string replaceFailure(const std::function<void()>& swap) {
    try {
        swap();
    } catch (const UpdateInstallError& error) {
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::replaceFailed);
        return error.message();
    }
    return "no failure";
}

TEST_F(SwapTest, AFailedExchangeKeepsTheRunningBuild) {
    auto message =
        replaceFailure([&] { installer::replace(plan, newApp, true, failingMoves(EIO, nullptr)); });
    EXPECT_EQ(message, "들여오기: 입출력 오류가 났다");
    EXPECT_EQ(buildAt(app), "120");
    EXPECT_EQ(buildAt(newApp), "125");
}

TEST_F(SwapTest, AFailedPreviousCopyPutsTheRunningBuildBack) {
    auto refuseAside = [&](const fs::path&, const fs::path& to) {
        // Only the move to the previous copy's place is refused. By then the exchange has worked,
        // so 125 is installed and the old build must be brought back.
        return to == plan.previousURL ? EACCES : 0;
    };
    auto message =
        replaceFailure([&] { installer::replace(plan, newApp, false, failingMoves(0, refuseAside)); });
    EXPECT_EQ(message, "옆으로 옮기기: 권한이 없다");
    EXPECT_EQ(buildAt(app), "120");
    // The new build is in the staging folder again, so the attempt can be repeated.
    EXPECT_EQ(buildAt(newApp), "125");
}

// EINVAL and ENOSYS mean that the system or the file system cannot exchange two paths. The swap
// then takes two renames: the running build moves aside, and the new one moves in.
TEST_F(SwapTest, WithoutExchangeTheMovesRollBack) {
    // Move in refused: the running build moves back.
    auto refuseIn = [&](const fs::path& from, const fs::path&) { return from == newApp ? EACCES : 0; };
    auto message =
        replaceFailure([&] { installer::replace(plan, newApp, false, failingMoves(EINVAL, refuseIn)); });
    EXPECT_EQ(message, "들여오기: 권한이 없다");
    EXPECT_EQ(buildAt(app), "120");
    EXPECT_FALSE(fs::exists(plan.previousURL));

    // Move aside refused: nothing changed.
    auto refuseAside = [&](const fs::path& from, const fs::path&) { return from == app ? EACCES : 0; };
    message =
        replaceFailure([&] { installer::replace(plan, newApp, false, failingMoves(ENOSYS, refuseAside)); });
    EXPECT_EQ(message, "옆으로 옮기기: 권한이 없다");
    EXPECT_EQ(buildAt(app), "120");

    // Both failures above left the bundles where they started, so the same plan now goes through
    // with plain renames alone.
    installer::replace(plan, newApp, false, failingMoves(EINVAL, nullptr));
    EXPECT_EQ(buildAt(app), "125");
    EXPECT_EQ(buildAt(plan.previousURL), "120");
}

TEST_F(SwapTest, ANewBuildOnAnotherFileSystemIsCopiedBesideFirst) {
    ShmDir shm;
    // Without a second file system the staged build could simply be renamed, and the copy would
    // not be tested.
    if (shm.path.empty() || deviceOf(shm.path) == deviceOf(folder.path()))
        GTEST_SKIP() << "no second file system at /dev/shm";
    auto elsewhere = shm.path / "Dravik-update-125" / "expanded" / "Dravik.app";
    makeApp(elsewhere, "125");
    // The staging folder is given outright on the other file system, while the previous copy stays
    // beside the application.
    ReplacePlan tempPlan(app, app.parent_path(), plan.previousURL, shm.path / "Dravik-update-125");

    // A rename cannot cross file systems, so the bundle is copied first. SetUp had already made
    // .Dravik-update-125 beside the application; the listing below expects that folder gone as
    // well.
    installer::replace(tempPlan, elsewhere, false);
    EXPECT_EQ(buildAt(app), "125");
    EXPECT_EQ(buildAt(plan.previousURL), "120");
    // The link must arrive as a link with the same target, not as a copy of the library, and the
    // modes must survive too.
    EXPECT_EQ(fs::read_symlink(app / "Contents/lib/libquarn.so"), "libquarn.so.1");
    EXPECT_EQ(fs::status(app / "Contents/Linux/Dravik").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(app / "Contents/Resources/secret").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(app / "Contents/Resources").permissions(), fs::perms(0750));
    // The hidden copy's folder is gone; the staged build on the other file system is the caller's.
    EXPECT_EQ(namesIn(app.parent_path()), (Names{"Dravik.app", "Dravik.app.previous-120"}));
    EXPECT_EQ(buildAt(elsewhere), "125");
}

TEST(Leftovers, OnlyTheApplicationsOwnLeftoversGoAndLinksAreNotFollowed) {
    quarntest::TempDir folder;
    auto apps = folder / "Apps";
    auto config = UpdateConfiguration::dravik();
    makeApp(apps / "Dravik.app", "125");
    makeApp(apps / "Dravik.app.previous-118", "118");
    quarntest::writeFile(apps / ".Dravik-update-125" / "update.zip", "archive");
    quarntest::writeFile(folder / "elsewhere" / "keep", "not a leftover");
    // A link with the name of a previous copy. It is listed and removed like one, but the folder
    // it points to must keep its file.
    fs::create_directory_symlink(folder / "elsewhere", apps / "Dravik.app.previous-119");
    quarntest::writeFile(apps / "notes.txt", "mine");
    // Both names have the form of a leftover but start with another application's name, so they
    // must stay.
    quarntest::writeFile(apps / "Other.app.previous-1" / "x", "another app's");
    quarntest::writeFile(apps / ".quarnAgent-update-3" / "x", "another app's");

    EXPECT_EQ(installer::previousCopies(apps, "Dravik.app"),
              (std::vector<fs::path>{apps / "Dravik.app.previous-118", apps / "Dravik.app.previous-119"}));
    EXPECT_EQ(installer::stagingFolders(apps, config), std::vector<fs::path>{apps / ".Dravik-update-125"});
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(installer::previousCopies(folder / "missing", "Dravik.app").empty());

    installer::removeLeftovers(apps / "Dravik.app", config);
    EXPECT_EQ(namesIn(apps),
              (Names{".quarnAgent-update-3", "Dravik.app", "Other.app.previous-1", "notes.txt"}));
    EXPECT_EQ(quarntest::readFile(folder / "elsewhere" / "keep"), "not a leftover");
    EXPECT_EQ(buildAt(apps / "Dravik.app"), "125");
}

TEST(Staging, RemovalTakesTheWholeFolder) {
    quarntest::TempDir folder;
    auto config = UpdateConfiguration::dravik();
    ReplacePlan plan(folder / "Dravik.app", "120", "125", config);
    quarntest::writeFile(plan.stagingURL / "update.zip", "archive");
    makeApp(plan.stagingURL / "expanded" / "Dravik.app", "125");
    // The feed entry is left empty, since removal needs only the places in the plan.
    ota::StagedUpdate staged{.feed = {}, .plan = plan, .newApp = plan.stagingURL / "expanded" / "Dravik.app"};
    installer::removeStaging(staged);
    EXPECT_FALSE(fs::exists(plan.stagingURL));
    // A second removal finds nothing there and must not throw.
    installer::removeStaging(staged);
}

TEST(Quarantine, TheMarkGoesFromTheBundleButNotThroughLinks) {
    quarntest::TempDir folder;
    auto config = UpdateConfiguration::dravik();
    // Points into `config`, which therefore has to outlive each use of the mark.
    const char* mark = config.quarantineAttribute.c_str();
    auto app = folder / "Dravik.app";
    makeApp(app, "125");
    quarntest::writeFile(folder / "outside", "not part of the bundle");
    fs::create_symlink(folder / "outside", app / "Contents/Resources/link");
    // setxattr follows links, so the file outside is marked by its own path.
    auto setMark = [&](const fs::path& path) { return ::setxattr(path.c_str(), mark, "1", 1, 0) == 0; };
    // Some file systems have no user attributes; the first attempt shows this, and the test skips.
    if (!setMark(app)) GTEST_SKIP() << "no user extended attributes here (" << errno << ")";
    const fs::path marked[] = {app / "Contents", app / "Contents/Linux/Dravik",
                               app / "Contents/Resources/secret"};
    for (const auto& path : marked)
        ASSERT_TRUE(setMark(path)) << path;
    ASSERT_TRUE(setMark(folder / "outside"));

    installer::clearQuarantine(app, config);
    // lgetxattr does not follow links. With size 0 it returns only the length of the value, so 0
    // or more means the mark is there and a negative result is read as no mark.
    auto hasMark = [&](const fs::path& path) { return ::lgetxattr(path.c_str(), mark, nullptr, 0) >= 0; };
    EXPECT_FALSE(hasMark(app));
    for (const auto& path : marked)
        EXPECT_FALSE(hasMark(path)) << path;
    EXPECT_TRUE(hasMark(folder / "outside")) << "a link inside the bundle is not followed";
}

} // namespace
