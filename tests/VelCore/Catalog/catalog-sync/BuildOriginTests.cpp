/*
 * Checks how a build's branch, slug, description, distribution and release track combine into one
 * origin, and how that origin is written after a version string. One table drives both steps: each
 * row is resolved first, and the resolved origin, not the expected one, goes on to the line
 * formatter, so one wrong origin can show up as two failures. The remaining tests cover the track
 * label, the equality the table depends on, and the readers that take the same values from the
 * running build's own info. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OTAUpdate/BundleInfo.h"
#include "VelCore/Run/BuildOrigin.h"

namespace {

using ota::AppDistribution;
using ota::ReleaseTrack;
using vel::BuildOrigin;

using Text = std::optional<std::string>;

// One row: five inputs, then the origin they must give and the full version line. An empty Text is
// a key that is not there; the rows keep it apart from a key holding only blanks, though both must
// end the same way.
struct OriginCase {
    // Printed with each failure, since all rows pass through the same two checks and could not be
    // told apart otherwise.
    const char* name;
    Text gitBranch;
    Text slug;
    Text description;
    AppDistribution distribution;
    ReleaseTrack track;
    BuildOrigin origin;
    std::string line;
};

// The rows show what decides. A slug makes even main a branch build, and the branch name wins over
// the slug when both are there: main with feature-x gives branch main. The beta track turns main
// into beta for developerID and ota, while a debug build without a branch stays production on that
// same track.
TEST(BuildOrigin, ResolvesAndNamesTheOrigin) {
    // The head of each expected line. Production adds nothing to it, so there the whole line
    // equals v.
    const std::string v = "1.4 (212)";
    const std::vector<OriginCase> cases = {
        {"no keys, store build",
         {},
         {},
         {},
         AppDistribution::store,
         ReleaseTrack::publicTrack(),
         BuildOrigin::production(),
         v},
        {"develop in a store build",
         "develop",
         {},
         {},
         AppDistribution::store,
         ReleaseTrack::beta(),
         BuildOrigin::beta(),
         v + " · beta"},
        {"HEAD is no branch",
         "HEAD",
         {},
         "about",
         AppDistribution::store,
         ReleaseTrack::publicTrack(),
         BuildOrigin::production(),
         v},
        {"blanks and a line break are trimmed",
         "  feature/x \n",
         {},
         " why \n",
         AppDistribution::store,
         ReleaseTrack::publicTrack(),
         BuildOrigin::branch("feature/x", "why"),
         v + " · branch feature/x"},
        {"slug with main", "main", "feature-x", "work", AppDistribution::store, ReleaseTrack::publicTrack(),
         BuildOrigin::branch("main", "work"), v + " · branch main"},
        {"slug without a branch",
         {},
         "feature-x",
         {},
         AppDistribution::store,
         ReleaseTrack::publicTrack(),
         BuildOrigin::branch("feature-x"),
         v + " · branch feature-x"},
        {"empty values are absent", "  ", "\n", "", AppDistribution::store, ReleaseTrack::publicTrack(),
         BuildOrigin::production(), v},
        {"description on production is dropped",
         "main",
         {},
         "text",
         AppDistribution::store,
         ReleaseTrack::publicTrack(),
         BuildOrigin::production(),
         v},
        {"description on beta is dropped",
         "develop",
         {},
         "text",
         AppDistribution::developerID,
         ReleaseTrack::beta(),
         BuildOrigin::beta(),
         v + " · beta"},
        {"self-updating main on beta says beta once",
         "main",
         {},
         "text",
         AppDistribution::developerID,
         ReleaseTrack::beta(),
         BuildOrigin::beta(),
         v + " · beta"},
        {"self-updating, no branch, branch track",
         {},
         {},
         {},
         AppDistribution::ota,
         ReleaseTrack::branch("x"),
         BuildOrigin::branch("x"),
         v + " · branch x"},
        {"self-updating branch a on track b",
         "a",
         {},
         {},
         AppDistribution::developerID,
         ReleaseTrack::branch("b"),
         BuildOrigin::branch("a"),
         v + " · branch a"},
        {"self-updating main on branch track",
         "main",
         {},
         "d",
         AppDistribution::ota,
         ReleaseTrack::branch("b"),
         BuildOrigin::branch("main", "d"),
         v + " · branch main"},
        {"self-updating production on public",
         {},
         {},
         {},
         AppDistribution::developerID,
         ReleaseTrack::publicTrack(),
         BuildOrigin::production(),
         v},
        {"self-updating production from main on beta track",
         "main",
         {},
         {},
         AppDistribution::ota,
         ReleaseTrack::beta(),
         BuildOrigin::beta(),
         v + " · beta"},
        {"not self-updating never names the track",
         {},
         {},
         {},
         AppDistribution::debug,
         ReleaseTrack::beta(),
         BuildOrigin::production(),
         v},
        {"not self-updating branch on beta track",
         "feature",
         {},
         {},
         AppDistribution::store,
         ReleaseTrack::beta(),
         BuildOrigin::branch("feature"),
         v + " · branch feature"},
        {"self-updating branch build on beta track",
         "feature",
         {},
         {},
         AppDistribution::developerID,
         ReleaseTrack::beta(),
         BuildOrigin::branch("feature"),
         v + " · branch feature · beta"},
    };
    for (const auto& c : cases) {
        auto origin = BuildOrigin::resolve(c.gitBranch, c.slug, c.description, c.distribution, c.track);
        // An expectation rather than an assertion, so one bad row does not hide the rows after it.
        EXPECT_EQ(origin, c.origin) << c.name;
        // The track can add a part of its own: feature on beta ends in "branch feature · beta"
        // with developerID, but stops at the branch with store. An origin that is beta already
        // says so once.
        EXPECT_EQ(BuildOrigin::versionLine(v, origin, c.distribution, c.track), c.line) << c.name;
    }
}

TEST(BuildOrigin, TrackLabels) {
    // The public track has no label at all, not an empty one, so callers have to handle the absent
    // value.
    EXPECT_EQ(BuildOrigin::trackLabel(ReleaseTrack::publicTrack()), std::nullopt);
    EXPECT_EQ(BuildOrigin::trackLabel(ReleaseTrack::beta()), "beta");
    EXPECT_EQ(BuildOrigin::trackLabel(ReleaseTrack::branch("x")), "branch x");
}

TEST(BuildOrigin, OriginsAreEqualByKindNameAndDescription) {
    EXPECT_EQ(BuildOrigin::branch("a", "d"), BuildOrigin::branch("a", "d"));
    // The table above relies on this: if equality left out the description, a row that wrongly
    // lost or kept its text would still pass.
    EXPECT_NE(BuildOrigin::branch("a", "d"), BuildOrigin::branch("a"));
    EXPECT_NE(BuildOrigin::branch("a"), BuildOrigin::branch("b"));
    EXPECT_NE(BuildOrigin::production(), BuildOrigin::beta());
}

// A development build carries what the build knew of its origin, as an installed build's Info.json does.
TEST(BuildOrigin, TheRunningBuildReadsItsOwnInfo) {
    // The expected values come from the info itself, so the test holds whether or not this build
    // was given a branch.
    auto info = ota::BundleInfo::mainInfo();
    auto expected = [&info](const char* key) -> std::optional<std::string> {
        // A missing key is a valid outcome here and must match a reader that returns no value.
        if (!info.contains(key)) return std::nullopt;
        return info[key].get<std::string>();
    };
    EXPECT_EQ(BuildOrigin::gitBranch(), expected("DravikGitBranch"));
    EXPECT_EQ(BuildOrigin::branchSlug(), expected("DravikBranchSlug"));
    EXPECT_EQ(BuildOrigin::infoDescription(), expected("DravikBranchDescription"));
    EXPECT_EQ(BuildOrigin::infoString("CFBundleName"), "Dravik");
    EXPECT_EQ(BuildOrigin::infoString("NoSuchKey"), std::nullopt);
    // Only the track comes from the caller; current must equal resolve fed with the three readers
    // and the current distribution.
    EXPECT_EQ(BuildOrigin::current(ReleaseTrack::publicTrack()),
              BuildOrigin::resolve(BuildOrigin::gitBranch(), BuildOrigin::branchSlug(),
                                   BuildOrigin::infoDescription(), AppDistribution::current(),
                                   ReleaseTrack::publicTrack()));
}

} // namespace
