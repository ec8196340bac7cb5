/*
 * Checks the fixed configuration rows, the current configuration that the whole process shares,
 * and the message texts with their formatter. Tests that change the shared value use a fixture
 * that puts the unconfigured row back afterwards; the others only read fixed rows or work on
 * copies. The texts are checked both as raw templates and after UpdateTexts::format has filled
 * their places.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OTAUpdate/UpdateConfiguration.h"

using ota::UpdateConfiguration;
using ota::UpdatePolicy;
using ota::UpdateTexts;

namespace {

class CurrentConfigurationTest : public ::testing::Test {
  protected:
    // The current configuration outlives a test, so without this reset UnconfiguredUntilSet could
    // start with a row left by another test in the same process.
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }
};

TEST_F(CurrentConfigurationTest, UnconfiguredUntilSet) {
    EXPECT_EQ(UpdateConfiguration::current(), UpdateConfiguration::unconfigured());
    EXPECT_EQ(UpdateConfiguration::current().distributionKey, "QuarnCoreUnconfiguredDistribution");
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    EXPECT_EQ(UpdateConfiguration::current(), UpdateConfiguration::dravik());
}

// changeCurrent hands its callback a reference to edit. If the callback throws, the edits made up
// to then are still stored and the exception goes on to the caller, so there is no rollback:
// envPrefix stays "HALF".
TEST_F(CurrentConfigurationTest, ChangesAreWrittenBackEvenWhenAbandoned) {
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    UpdateConfiguration::changeCurrent([](UpdateConfiguration& value) { value.appName = "Renamed"; });
    EXPECT_EQ(UpdateConfiguration::current().appName, "Renamed");
    EXPECT_THROW(UpdateConfiguration::changeCurrent([](UpdateConfiguration& value) {
                     value.envPrefix = "HALF";
                     throw std::runtime_error("abandoned");
                 }),
                 std::runtime_error);
    EXPECT_EQ(UpdateConfiguration::current().envPrefix, "HALF");
}

TEST_F(CurrentConfigurationTest, ReadersSeeWholeValuesWhileItChanges) {
    // Set before the readers start, because they accept just dravik and quarnOps; the unconfigured
    // row left by the fixture would count as torn.
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                // Takes one copy and compares that copy with both rows. Calling current() once per
                // comparison could see two different values and miscount.
                auto value = UpdateConfiguration::current();
                bool whole =
                    value == UpdateConfiguration::dravik() || value == UpdateConfiguration::quarnOps();
                if (!whole) ++torn;
            }
        });
    }
    // Even turns store quarnOps and odd ones dravik, so each store after the first two replaces
    // one row with the other, and a mix of their fields would match neither.
    for (int i = 0; i < 2000; ++i) {
        UpdateConfiguration::setCurrent(i % 2 ? UpdateConfiguration::dravik()
                                              : UpdateConfiguration::quarnOps());
    }
    // Readers loop until this is set, so it has to come before the joins. The count is read after
    // them, when it can no longer change.
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// Equality has to take the optional fields into account, which the two altered copies test. The
// rest pins the values in which the rows differ, so a changed row needs a matching change here.
TEST(UpdateConfiguration, RowsDifferWhereTheyShould) {
    const auto& dravik = UpdateConfiguration::dravik();
    EXPECT_EQ(dravik, UpdateConfiguration::dravik());
    // A copy, so the shared dravik row stays untouched. Its idleLimit goes from nullopt to 600
    // seconds, and that alone must make the two unequal.
    auto limited = dravik;
    limited.idleLimit = std::chrono::seconds(600);
    EXPECT_NE(limited, dravik);
    // An iosBase set to an empty string is not the same as dravik's own value, even though
    // dravik's iosBaseURL() falls back to macBase.
    auto emptyIos = dravik;
    emptyIos.iosBase = "";
    EXPECT_NE(emptyIos, dravik);

    EXPECT_EQ(dravik.appName, "Dravik");
    EXPECT_EQ(dravik.envPrefix, "DRAVIK");
    EXPECT_EQ(dravik.distributionKey, "DravikDistribution");
    EXPECT_EQ(dravik.branchSlugKey, "DravikBranchSlug");
    EXPECT_EQ(dravik.publicPolicy, UpdatePolicy::manual);
    EXPECT_FALSE(dravik.asksBetaOrigin);
    EXPECT_EQ(dravik.idleLimit, std::nullopt);
    EXPECT_EQ(dravik.idlePoll, std::chrono::seconds(1));
    EXPECT_FALSE(dravik.english);
    EXPECT_EQ(dravik.texts, UpdateTexts::dravik());
    // The team ID and the base URLs are checked by shape, not by full value: length, scheme and
    // closing path.
    EXPECT_EQ(dravik.teamID.size(), 10u);
    EXPECT_TRUE(dravik.macBase.starts_with("https://") && dravik.macBase.ends_with("/dravik/"));
    EXPECT_TRUE(dravik.publicBase.ends_with("/dravik/"));
    EXPECT_NE(dravik.macBase, dravik.publicBase);
    // The key is envPrefix, an underscore and the name: "DRAVIK" and "HOME" give "DRAVIK_HOME".
    EXPECT_EQ(dravik.environmentKey("HOME"), "DRAVIK_HOME");

    const auto& ops = UpdateConfiguration::quarnOps();
    EXPECT_TRUE(ops.asksBetaOrigin);
    EXPECT_EQ(ops.idleLimit, std::chrono::seconds(600));
    EXPECT_EQ(ops.idlePoll, std::chrono::seconds(5));
    EXPECT_EQ(ops.texts, UpdateTexts::english());
    EXPECT_EQ(UpdateConfiguration::unconfigured().texts, UpdateTexts::english());
    EXPECT_EQ(UpdateConfiguration::unconfigured().appName, "app");
    EXPECT_EQ(UpdateConfiguration::unconfigured().bundleID, "");
    // The rows share one team ID. Taking their addresses works because the functions return
    // references to lasting objects, not temporaries.
    for (const auto* row :
         {&dravik, &ops, &UpdateConfiguration::quarnAgent(), &UpdateConfiguration::unconfigured()})
        EXPECT_EQ(row->teamID, dravik.teamID);
}

TEST(UpdateConfiguration, IosBaseFallsBackToTheMacBase) {
    EXPECT_EQ(UpdateConfiguration::dravik().iosBaseURL(), UpdateConfiguration::dravik().macBase);
    EXPECT_EQ(UpdateConfiguration::quarnAgent().iosBaseURL(), UpdateConfiguration::quarnAgent().macBase);
    // quarnOps reads its iOS feeds from the update server itself.
    EXPECT_EQ(UpdateConfiguration::quarnOps().iosBaseURL(), UpdateConfiguration::unconfigured().macBase);
}

TEST(UpdateConfiguration, UnsetKeysFailClosed) {
    // Without keys in the build settings nothing can verify; with them, both are PEM.
    for (const auto* key :
         {&UpdateConfiguration::dravik().makerPublicKey, &UpdateConfiguration::dravik().notaryPublicKey}) {
        EXPECT_TRUE(key->empty() || key->starts_with("-----BEGIN PUBLIC KEY-----\n"));
    }
}

// The size received comes first and the expected size second, in each of the three texts. A caller
// that swaps the arguments still gets a fluent sentence, but a false one.
TEST(UpdateTexts, SizeMismatchFillsPlacesByPosition) {
    struct Case {
        const UpdateTexts& texts;
        std::string expected;
    };
    const Case cases[] = {
        {UpdateTexts::dravik(), "받은 크기 10 MB가 예상 12 MB와 달라요"},
        {UpdateTexts::english(), "download size 10 MB differs from the expected 12 MB"},
        {UpdateTexts::quarnAgent(), "내려받은 크기 10 MB이(가) 예상 12 MB과 달라요"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateTexts::format(c.texts.sizeMismatch, {"10 MB", "12 MB"}), c.expected);
}

// A plain %@ takes the next argument, while %N$@ takes argument N, counted from 1, so a
// translation can change the order: "%2$@ then %1$@" with a and b gives "b then a".
TEST(UpdateTexts, FormatFillsPlacesWithoutPrintf) {
    EXPECT_EQ(UpdateTexts::format("%@ 폴더에 쓸 수 없어요", {"/opt"}), "/opt 폴더에 쓸 수 없어요");
    EXPECT_EQ(UpdateTexts::format("빌드 %1$@, 기대 %2$@", {"120", "121"}), "빌드 120, 기대 121");
    EXPECT_EQ(UpdateTexts::format("%2$@ then %1$@", {"a", "b"}), "b then a");
    EXPECT_EQ(UpdateTexts::format("%@ and %@", {"a", "b"}), "a and b");
    // Arguments are text, never formats: "%s" and "%n" in them or in the text do nothing.
    EXPECT_EQ(UpdateTexts::format("%@", {"%s %n %@"}), "%s %n %@");
    // %% shrinks to a single percent sign, but %d and %s are not places and are copied as they
    // stand.
    EXPECT_EQ(UpdateTexts::format("100%% %d %s", {}), "100% %d %s");
    // A place without an argument becomes empty text instead of failing, which leaves two spaces
    // after "missing".
    EXPECT_EQ(UpdateTexts::format("missing %@ and %2$@.", {}), "missing  and .");
    // A percent sign at the very end has nothing after it to read and is kept.
    EXPECT_EQ(UpdateTexts::format("trailing %", {}), "trailing %");
}

// Pins the wording word for word. The quarnAgent texts are a mixture: some equal the English ones
// and others the dravik ones, so editing a shared sentence in one set alone breaks the comparisons
// below.
TEST(UpdateTexts, NameWhatIsHere) {
    EXPECT_EQ(UpdateTexts::dravik().noInfoPlist, "Info.json 없음");
    EXPECT_EQ(UpdateTexts::dravik().needsNewerOS, "Debian %@ 이상이 필요해요");
    EXPECT_EQ(UpdateTexts::english().noInfoPlist, "no Info.json");
    EXPECT_EQ(UpdateTexts::english().needsNewerOS, "it needs Debian %@ or later");
    EXPECT_EQ(UpdateTexts::quarnAgent().noInfoPlist, "no Info.json");
    EXPECT_EQ(UpdateTexts::quarnAgent().needsNewerOS, "Debian %@ 이상이 필요해요");
    // The places a build is sent to are this platform's.
    EXPECT_EQ(UpdateTexts::dravik().notReplaceable,
              "이 Dravik은 스스로 업데이트할 수 없어요: %@. 새 빌드를 받아 홈 폴더에 풀어 주세요.");
    EXPECT_EQ(UpdateTexts::dravik().blockerTranslocated,
              "격리된 임시 경로에서 실행 중이에요 — 먼저 홈 폴더로 옮겨 주세요");
    EXPECT_EQ(
        UpdateTexts::english().notReplaceable,
        "this copy of quarnOps can't update itself: %@. Download the new build and unpack it in your home "
        "folder.");
    EXPECT_EQ(UpdateTexts::english().blockerTranslocated,
              "it runs from a temporary isolated path (move it to your home folder first)");
    EXPECT_EQ(UpdateTexts::quarnAgent().notReplaceable,
              "이 quarnAgent는 스스로 바꿔 끼울 수 없어요(%@). 새 빌드를 받아 홈 폴더에 풀어 주세요.");
    EXPECT_EQ(UpdateTexts::quarnAgent().blockerTranslocated, UpdateTexts::english().blockerTranslocated);
    EXPECT_EQ(UpdateTexts::dravik().failedEarlier,
              "이 빌드는 앞서 설치에 실패했어요. 앱을 다시 시작하기 전에는 다시 시도하지 않아요");
    EXPECT_EQ(UpdateTexts::quarnAgent().blockerVolume, UpdateTexts::english().blockerVolume);
    EXPECT_EQ(UpdateTexts::quarnAgent().noURL, UpdateTexts::dravik().noURL);
    // The template keeps its %@ until format fills it, here with "13".
    EXPECT_EQ(UpdateTexts::format(UpdateTexts::dravik().needsNewerOS, {"13"}), "Debian 13 이상이 필요해요");
}

} // namespace
