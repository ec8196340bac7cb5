/*
 * Checks which release track a build starts on, how that choice is kept in a key-value store, and
 * what follows from a track: feed addresses, update policy and the version line. The build's slug
 * and the stored texts go into one resolution, which is reached both through the store and
 * directly and must agree. Two tests set the process-wide current configuration, which the calls
 * without a configuration argument read, and put the unconfigured one back when they are done.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/ReleaseTrack.h"
#include "OTAUpdate/TrackStore.h"
#include "QuarnSupport/KeyValueStore.h"
#include "common/TempDir.h"

using ota::AppDistribution;
using ota::ReleaseTrack;
using ota::TrackStore;
using ota::UpdateConfiguration;
using ota::UpdatePolicy;

namespace {

// Builds a store in memory with the two texts that the starting track depends on. Passing nullopt
// leaves the key absent, so a case can stand for a store that was never written.
TrackStore storeHolding(const std::optional<std::string>& leftBranch,
                        const std::optional<std::string>& track) {
    TrackStore store{quarn::KeyValueStore::inMemory()};
    store.setLeftBranch(leftBranch);
    store.setTrack(track);
    return store;
}

TEST(TrackStore, StartingTrackFollowsTheBuildsBranchUnlessLeft) {
    struct Case {
        std::optional<std::string> slug;
        std::optional<std::string> leftBranch;
        std::optional<std::string> stored;
        ReleaseTrack expected;
    };
    // A valid slug wins unless the left branch names that same slug: feature-x left as "feature-x"
    // falls to the stored track, while left as "other" it stays on its branch. The length limit
    // lies between the two long slugs, with 63 characters valid and 64 not.
    const Case cases[] = {
        {"feature-x", std::nullopt, std::nullopt, ReleaseTrack::branch("feature-x")},
        {"feature-x", "feature-x", "beta", ReleaseTrack::beta()},
        {"feature-x", "feature-x", std::nullopt, ReleaseTrack::publicTrack()},
        {"feature-x", "other", "beta", ReleaseTrack::branch("feature-x")},
        // No valid slug: the stored track decides, and only "beta" means beta.
        {"Feature", std::nullopt, "Beta", ReleaseTrack::publicTrack()},
        {std::string(64, 'a'), std::nullopt, "Beta", ReleaseTrack::publicTrack()},
        {"a_b", std::nullopt, "Beta", ReleaseTrack::publicTrack()},
        {"a/b", std::nullopt, "beta", ReleaseTrack::beta()},
        {"", std::nullopt, "public", ReleaseTrack::publicTrack()},
        {std::nullopt, std::nullopt, std::nullopt, ReleaseTrack::publicTrack()},
        {std::nullopt, std::nullopt, "beta", ReleaseTrack::beta()},
        {std::string(63, 'a'), std::nullopt, std::nullopt, ReleaseTrack::branch(std::string(63, 'a'))},
    };
    for (const auto& c : cases) {
        auto store = storeHolding(c.leftBranch, c.stored);
        EXPECT_EQ(store.initialTrack(c.slug), c.expected) << c.slug.value_or("(none)");
        EXPECT_EQ(ReleaseTrack::resolve(c.slug, c.leftBranch, c.stored, false), c.expected);
    }
    // With the last argument true, a build without a slug gets beta even though "public" is
    // stored. A valid slug still decides first, as the next call shows.
    EXPECT_EQ(ReleaseTrack::resolve(std::nullopt, std::nullopt, "public", true), ReleaseTrack::beta());
    EXPECT_EQ(ReleaseTrack::resolve("x", std::nullopt, std::nullopt, true), ReleaseTrack::branch("x"));
}

TEST(TrackStore, WritingNoneRemovesTheKey) {
    // The test keeps its own handle on the data behind the store, so it can look at the raw keys
    // and plant a value of another type.
    auto defaults = quarn::KeyValueStore::inMemory();
    TrackStore store{defaults};
    store.setTrack("beta");
    store.setLeftBranch("feature-x");
    store.setSwitchedAtBuild("212");
    EXPECT_EQ(defaults->string("UpdateTrack"), "beta");
    EXPECT_EQ(defaults->string("UpdateLeftBranch"), "feature-x");
    EXPECT_EQ(store.switchedAtBuild(), "212");
    store.setSwitchedAtBuild(std::nullopt);
    // Asking for the raw value, not for text, proves that the key is gone and does not merely hold
    // something that reads as no text.
    EXPECT_EQ(defaults->value("UpdateTrackSwitchedAtBuild"), std::nullopt);
    // A value of another kind is no text.
    defaults->set("UpdateTrack", 5);
    EXPECT_EQ(store.track(), std::nullopt);
}

TEST(TrackStore, StandardStoreIsTheApplicationsUserDefaults) {
    quarntest::TempDir dir;
    // getenv points into the environment, which setenv may change, so the text is copied first.
    // Unset and empty both give an empty copy; the pointer, later tested only for null, tells them
    // apart.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string previous = saved ? saved : "";
    // The standard store lies under this folder, so the variable must be changed before the first
    // call to standard(), or the test would write into the user's own settings.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    auto store = TrackStore::standard();
    EXPECT_EQ(store.defaults->file(), dir / (UpdateConfiguration::dravik().bundleID + "/settings.json"));
    // The application's own settings share the store.
    EXPECT_EQ(store.defaults, quarn::KeyValueStore::standard(UpdateConfiguration::dravik().bundleID));
    store.setTrack("beta");
    // A store made afresh sees what the first one wrote, because both work on the data of the same
    // bundle identifier.
    EXPECT_EQ(TrackStore::standard().initialTrack(std::nullopt), ReleaseTrack::beta());
    UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured());
    // The location follows the configuration that is current at the call, so the same function now
    // leads to another folder.
    EXPECT_EQ(TrackStore::standard().defaults->file(), dir / "app/settings.json");
    // The environment outlives this test, so later tests in the process must find the variable
    // with its old text, or unset if it was unset.
    if (saved) {
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(ReleaseTrack, SlugRule) {
    EXPECT_EQ(ReleaseTrack::validSlug("feature-x2"), "feature-x2");
    // A slug is refused as a whole, never trimmed or lowered into shape: " x" and "Feature" give
    // nullopt. It becomes a path segment of the feed address, so a slash or a dot must not get
    // through.
    for (const std::string& bad :
         std::vector<std::string>{"", "Feature", "a_b", "a/b", "a.b", " x", "한글", std::string(64, 'a')})
        EXPECT_EQ(ReleaseTrack::validSlug(bad), std::nullopt) << bad;
    EXPECT_EQ(ReleaseTrack::validSlug(std::nullopt), std::nullopt);
    EXPECT_EQ(ReleaseTrack::publicTrack().storedName(), "public");
    EXPECT_EQ(ReleaseTrack::beta().storedName(), "beta");
    // A branch track has no name to store, since a stored text can bring back only beta or public.
    // The branch itself comes from the build's slug.
    EXPECT_EQ(ReleaseTrack::branch("x").storedName(), std::nullopt);
    EXPECT_NE(ReleaseTrack::branch("x"), ReleaseTrack::branch("y"));
}

TEST(ReleaseTrack, OriginLabel) {
    struct Case {
        std::optional<std::string> branch;
        std::optional<std::string> label;
    };
    // The text is trimmed before it is judged, so " \n" counts as no branch. The label is only for
    // display and is not held to the slug rule, which is why feature/x keeps its slash.
    const Case cases[] = {
        {"HEAD", std::nullopt},
        {"main", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {std::nullopt, std::nullopt},
        {"develop", "beta"},
        {" feature/x ", "branch feature/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReleaseTrack::originLabel(c.branch), c.label) << c.branch.value_or("-");
}

TEST(ReleaseTrack, FeedLocations) {
    auto config = UpdateConfiguration::dravik();
    // The two bases have different hosts, so each expected address shows which base it was built
    // from.
    config.macBase = "https://u.test/dravik/";
    config.publicBase = "https://d.test/dravik/";
    AppDistribution developerID = AppDistribution::developerID;
    AppDistribution otaChannel = AppDistribution::ota;
    EXPECT_EQ(ReleaseTrack::publicTrack().macFeedURL(config), "https://d.test/dravik/mac.json");
    EXPECT_EQ(ReleaseTrack::beta().macFeedURL(config), "https://u.test/dravik/beta/mac.json");
    EXPECT_EQ(ReleaseTrack::branch("s").macFeedURL(config), "https://u.test/dravik/branch/s/mac.json");
    // With the ota distribution even the public track builds on macBase, so the host is u.test and
    // not d.test.
    EXPECT_EQ(ReleaseTrack::publicTrack().feedBase(otaChannel, config), "https://u.test/dravik/");
    // Beta has no folder of its own for iOS and shares the public feed, whereas a branch gets its
    // own folder on the next line.
    EXPECT_EQ(ReleaseTrack::beta().iosFeedURL(config), ReleaseTrack::publicTrack().iosFeedURL(config));
    EXPECT_EQ(ReleaseTrack::branch("s").feedBase(otaChannel, config), "https://u.test/dravik/branch/s/");
    // From here on the iOS address starts at iosBase. The bases for the other two distributions
    // stay on macBase.
    config.iosBase = "https://i.test/";
    EXPECT_EQ(ReleaseTrack::beta().iosFeedURL(config), "https://i.test/ios.json");
    EXPECT_EQ(ReleaseTrack::beta().feedBase(developerID, config), "https://u.test/dravik/beta/");
    EXPECT_EQ(ReleaseTrack::beta().feedBase(AppDistribution::store, config), "https://u.test/dravik/beta/");

    // The public track takes its policy from the configuration, so two configurations are tried:
    // manual for one, automatic for the other.
    EXPECT_EQ(ReleaseTrack::publicTrack().policy(UpdateConfiguration::dravik()), UpdatePolicy::manual);
    EXPECT_EQ(ReleaseTrack::publicTrack().policy(UpdateConfiguration::quarnOps()), UpdatePolicy::automatic);
    EXPECT_EQ(ReleaseTrack::beta().policy(UpdateConfiguration::dravik()), UpdatePolicy::automatic);
    EXPECT_EQ(ReleaseTrack::branch("s").policy(UpdateConfiguration::dravik()), UpdatePolicy::automatic);

    // The forms without a configuration read the current one.
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    EXPECT_EQ(ReleaseTrack::publicTrack().macFeedBase(), UpdateConfiguration::dravik().publicBase);
    EXPECT_EQ(ReleaseTrack::branchSlugInfoKey(), "DravikBranchSlug");
    UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured());
}

TEST(AppInfo, VersionLine) {
    using ota::AppInfo::versionLine;
    const std::string display = "1.4 (212)";
    AppDistribution developerID = AppDistribution::developerID;
    // A store build shows the bare display text, whatever its track and branch are.
    EXPECT_EQ(versionLine(display, AppDistribution::store, ReleaseTrack::beta(), "develop"), display);
    // A debug build adds only the label of its origin branch, so without one the beta track goes
    // unmentioned.
    EXPECT_EQ(versionLine(display, AppDistribution::debug, ReleaseTrack::beta(), std::nullopt), display);
    EXPECT_EQ(versionLine(display, AppDistribution::debug, ReleaseTrack::beta(), "feature/x"),
              "1.4 (212) · branch feature/x");
    EXPECT_EQ(versionLine(display, developerID, ReleaseTrack::beta(), std::nullopt),
              "1.4 (212) · Developer ID · beta");
    // The label of develop is beta, the same as the track's, and equal labels are written once.
    // The next case does the same for branch x.
    EXPECT_EQ(versionLine(display, developerID, ReleaseTrack::beta(), "develop"),
              "1.4 (212) · Developer ID · beta");
    EXPECT_EQ(versionLine(display, developerID, ReleaseTrack::branch("x"), "x"),
              "1.4 (212) · Developer ID · branch x");
    // Built from one branch and following another, the line names only the origin. On the beta
    // track, in the next case, both are shown.
    EXPECT_EQ(versionLine(display, developerID, ReleaseTrack::branch("x"), "feature/y"),
              "1.4 (212) · Developer ID · branch feature/y");
    EXPECT_EQ(versionLine(display, developerID, ReleaseTrack::beta(), "feature/y"),
              "1.4 (212) · Developer ID · branch feature/y · beta");
    // main has no origin label and the public track adds none, so only the distribution is left.
    EXPECT_EQ(versionLine(display, AppDistribution::ota, ReleaseTrack::publicTrack(), "main"),
              "1.4 (212) · OTA");
}

} // namespace
