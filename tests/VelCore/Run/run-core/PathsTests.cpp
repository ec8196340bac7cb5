/*
 * Fixes where a run's files live: the data root taken from the environment, ids and titles turned
 * into single path components, time stamps, and the dated folder a run writes to. Tests that touch
 * the disk first create a runcoretest::DataRoot, which points DRAVIK_HOME at a temporary folder
 * for as long as it lives. Environment variables and the time zone belong to the whole process, so
 * a test that sets them clears them again before the next one runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/AppPaths.h"

using namespace std::chrono;
using vel::AppPaths;

namespace {

// 2027-02-03 09:05:07 in the zone the test sets.
system_clock::time_point localMoment(int year, int month, int day, int hour, int minute, int second) {
    // mktime reads these parts in the zone in force at the time of the call, so a ZoneScope has to
    // exist before this is called.
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: February 2027 is stored as 127 and 1.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value leaves it to mktime to work out whether daylight saving time applies.
    parts.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&parts));
}

// Sets the zone of the whole process while it lives; tzset makes the C library read TZ again. The
// end of a scope unsets TZ, so scopes must not be nested.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        ::unsetenv("TZ");
        ::tzset();
    }
};

} // namespace

TEST(AppPaths, RootFollowsDravikHomeAndFallsBackToXDG) {
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    ::setenv("DRAVIK_HOME", "", 1);
    // An empty DRAVIK_HOME counts as not set. The trailing slash matters in these comparisons:
    // std::filesystem treats "/a" and "/a/" as different paths.
    EXPECT_EQ(AppPaths::root(), std::filesystem::path("/data/home/Dravik/"));
    ::setenv("DRAVIK_HOME", "  ", 1);
    // Blanks are not trimmed: two spaces are taken as a folder name.
    EXPECT_EQ(AppPaths::root(), std::filesystem::path("  /"));
    ::setenv("DRAVIK_HOME", "/srv/dravik", 1);
    EXPECT_EQ(AppPaths::state(), std::filesystem::path("/srv/dravik/state.json"));
    EXPECT_EQ(AppPaths::samples(), std::filesystem::path("/srv/dravik/samples/"));
    EXPECT_EQ(AppPaths::outputs(), std::filesystem::path("/srv/dravik/outputs/"));
    EXPECT_EQ(AppPaths::logs(), std::filesystem::path("/srv/dravik/logs/"));
    EXPECT_EQ(AppPaths::voice(), std::filesystem::path("/srv/dravik/voice/"));
    EXPECT_EQ(AppPaths::catalog(), std::filesystem::path("/srv/dravik/Catalog/"));
    // Both the colon and the slash of the id become dashes, which keeps the index one file
    // directly under indexes.
    EXPECT_EQ(AppPaths::indexFile("rag:clinic/main"),
              std::filesystem::path("/srv/dravik/indexes/rag-clinic-main.json"));
    ::unsetenv("DRAVIK_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(AppPaths, SafeNamesAreOneComponentInsideTheirFolder) {
    // Slash, colon and the zero byte become dashes; case, spaces and inner dots stay. An empty id
    // and the two names with a meaning of their own, "." and "..", get an underscore in front,
    // while "..." is an ordinary name. The explicit length 3 is needed because a plain literal
    // would end at its zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"clinic/call:live", "clinic-call-live"},
        {"Clinic Call.v2", "Clinic Call.v2"},
        {"", "_"},
        {"..", "_.."},
        {".", "_."},
        {"...", "..."},
        {"../../etc", "..-..-etc"},
        {std::string("a\0b", 3), "a-b"},
    };
    for (const auto& [id, safe] : cases) {
        EXPECT_EQ(AppPaths::safeName(id), safe) << id;
    }
}

// Separators are replaced as in safeName, but a name that is empty, "." or ".." is refused with an
// error instead of being given an underscore.
TEST(AppPaths, PlainFileNamesCannotLeaveTheRunFolder) {
    EXPECT_EQ(AppPaths::plainFileName("통화-정리.md"), "통화-정리.md");
    EXPECT_EQ(AppPaths::plainFileName("../../x"), "..-..-x");
    EXPECT_EQ(AppPaths::plainFileName("/etc/passwd"), "-etc-passwd");
    EXPECT_EQ(AppPaths::plainFileName(std::string("a\0b", 3)), "a-b");
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_THROW(AppPaths::plainFileName(bad), quarn::QuarnError) << bad;
    }
}

TEST(AppPaths, StampsUseWesternDigitsInTheLocalZone) {
    // Must stand before localMoment, which depends on the zone.
    ZoneScope zone("Asia/Seoul");
    const auto moment = localMoment(2027, 2, 3, 9, 5, 7);
    EXPECT_EQ(AppPaths::stamp(moment), "20270203-090507");
    EXPECT_EQ(AppPaths::formatDate("yyyy-MM-dd", moment), "2027-02-03");
    EXPECT_EQ(AppPaths::formatDate("yyyy-MM", moment), "2027-02");
    EXPECT_EQ(AppPaths::formatDate("HH:mm", moment), "09:05");
    // Single letters print without a leading zero, so February 3 is "2.3", and text in single
    // quotes is copied as it stands.
    EXPECT_EQ(AppPaths::formatDate("yy.M.d 'at' H", moment), "27.2.3 at 9");
}

TEST(AppPaths, RunFoldersInOneSecondGetSuffixes) {
    runcoretest::DataRoot root;
    // One moment is used for all three folders, so the test does not depend on the clock staying
    // within a second.
    const auto moment = system_clock::now();
    const std::string stamp = AppPaths::stamp(moment);
    const auto first = AppPaths::newOutputFolder("clinic/call:live", moment);
    const auto second = AppPaths::newOutputFolder("clinic/call:live", moment);
    const auto third = AppPaths::newOutputFolder("clinic/call:live", moment);
    const auto parent = root.folder.path() / "outputs" / "clinic-call-live";
    // Appending an empty component gives the trailing slash the returned folders have. The first
    // folder has the bare stamp, and numbering starts at 2.
    EXPECT_EQ(first, parent / stamp / "");
    EXPECT_EQ(second, parent / (stamp + "-2") / "");
    EXPECT_EQ(third, parent / (stamp + "-3") / "");
    EXPECT_TRUE(std::filesystem::is_directory(third));
}

TEST(AppPaths, RunsStartedTogetherNeverShareAFolder) {
    runcoretest::DataRoot root;
    const auto moment = system_clock::now();
    constexpr int runs = 12;
    std::vector<std::filesystem::path> folders(runs);
    std::vector<std::thread> starters;
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it.
    for (int index = 0; index < runs; ++index)
        starters.emplace_back([&, index] { folders[index] = AppPaths::newOutputFolder("s", moment); });
    for (auto& starter : starters)
        starter.join();
    // The set drops duplicates, so a size of 12 means that no two runs were given the same folder.
    EXPECT_EQ(std::set<std::filesystem::path>(folders.begin(), folders.end()).size(), size_t(runs));
    for (const auto& folder : folders)
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

TEST(AppPaths, AStrayFileTakesTheStamp) {
    runcoretest::DataRoot root;
    const auto moment = system_clock::now();
    const std::string stamp = AppPaths::stamp(moment);
    quarntest::writeFile(root.folder.path() / "outputs" / "s" / stamp, "stray");
    // A link to nowhere also takes its name. An exists() check follows the link and would call the
    // name free, so this case tells the two ways of checking apart.
    std::filesystem::create_symlink("/nonexistent", root.folder.path() / "outputs" / "s" / (stamp + "-2"));
    EXPECT_EQ(AppPaths::newOutputFolder("s", moment),
              root.folder.path() / "outputs" / "s" / (stamp + "-3") / "");
}

TEST(AppPaths, HostileScenarioIdsStayInsideOutputs) {
    runcoretest::DataRoot root;
    for (const char* id : {"..", "../..", "/etc", "."}) {
        const auto folder =
            std::filesystem::weakly_canonical(AppPaths::newOutputFolder(id, system_clock::now()));
        const auto outputs = std::filesystem::weakly_canonical(root.folder.path() / "outputs");
        // A run folder lies two levels below outputs, under the scenario's name and the stamp.
        // Both sides are resolved first, so dots or links in the path cannot hide an escape.
        EXPECT_EQ(folder.parent_path().parent_path(), outputs) << id;
    }
}

TEST(AppPaths, AFileWhereAFolderBelongsIsThrown) {
    runcoretest::DataRoot root;
    quarntest::writeFile(root.folder.path() / "outputs", "not a folder");
    EXPECT_THROW(AppPaths::newOutputFolder("s", system_clock::now()), std::filesystem::filesystem_error);
    // The parent is a plain file, so the folder cannot be made and the error reaches the caller.
    EXPECT_THROW(AppPaths::ensure(root.folder.path() / "outputs" / "x"), std::filesystem::filesystem_error);
    AppPaths::ensure(root.folder.path() / "a" / "b");
    // Asking again for a folder that exists is not an error.
    AppPaths::ensure(root.folder.path() / "a" / "b");
    EXPECT_TRUE(std::filesystem::is_directory(root.folder.path() / "a" / "b"));
}
