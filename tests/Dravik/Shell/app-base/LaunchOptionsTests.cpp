/*
 * Checks how command-line style arguments turn into launch settings: the page to open, the call
 * mode, zoom and snapshot times, the quit delay and the window size. The arguments go through a
 * UserDefaults into a LaunchOptions function, which answers with a value, an empty list, nullopt
 * or a default. Much of the checking is about telling an absent argument from an unusable one. The
 * pure helpers for time lists, tags, file names and sizes are also called directly with plain
 * values.
 */
#include <gtest/gtest.h>

#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "QuarnSupport/KeyValueStore.h"
#include "common/DecimalCommaLocale.h"
#include "common/TempDir.h"

using dravik::SidebarItem;
using dravik::UserDefaults;
namespace LaunchOptions = dravik::LaunchOptions;

namespace {

// The in-memory store starts fresh on each call, so an expectation sees just the arguments it
// passes.
UserDefaults defaultsWith(std::vector<std::string> arguments) {
    return UserDefaults(arguments, quarn::KeyValueStore::inMemory());
}

} // namespace

TEST(LaunchOptionsTest, OpenSelectsAPage) {
    EXPECT_EQ(LaunchOptions::initialSelection(defaultsWith({"-open", "Home"})), SidebarItem::package("Home"));
    // Page names match by exact case: "home" is the built-in page, while "Home" above is taken as
    // a package name.
    EXPECT_EQ(LaunchOptions::initialSelection(defaultsWith({"-open", "home"})), SidebarItem::home());
    EXPECT_EQ(LaunchOptions::initialSelection(defaultsWith({"-open", "storage"})), SidebarItem::storage());
    // An empty value still counts as given and selects a package with an empty name; only the
    // missing argument gives nullopt.
    EXPECT_EQ(LaunchOptions::initialSelection(defaultsWith({"-open", ""})), SidebarItem::package(""));
    EXPECT_EQ(LaunchOptions::initialSelection(defaultsWith({})), std::nullopt);
}

TEST(LaunchOptionsTest, ModesNumbersAndBooleans) {
    EXPECT_EQ(LaunchOptions::callMode(defaultsWith({"-callMode", "LIVE"})), std::nullopt);
    EXPECT_EQ(LaunchOptions::callMode(defaultsWith({"-callMode", "live"})), dravik::CallModeOption::live);
    EXPECT_EQ(LaunchOptions::callMode(defaultsWith({"-callMode", "recording"})),
              dravik::CallModeOption::recording);
    EXPECT_EQ(LaunchOptions::zoomTimes(defaultsWith({"-zoomAt", "5,,10"})), (std::vector<double>{5, 10}));
    EXPECT_TRUE(LaunchOptions::zoomTimes(defaultsWith({})).empty());
    // Unreadable text becomes 0.0, not nullopt, so a caller can't tell "abc" from an explicit
    // zero.
    EXPECT_EQ(LaunchOptions::quitAfter(defaultsWith({"-quitAfter", "abc"})), 0.0);
    EXPECT_EQ(LaunchOptions::quitAfter(defaultsWith({"-quitAfter", "2.5"})), 2.5);
    EXPECT_EQ(LaunchOptions::quitAfter(defaultsWith({})), std::nullopt);
    EXPECT_TRUE(defaultsWith({"-about", "YES"}).boolean("about"));
}

TEST(LaunchOptionsTest, SnapshotTimes) {
    // Order and duplicates survive parsing.
    EXPECT_EQ(LaunchOptions::snapshotTimes(defaultsWith({"-snapshotAt", "3, 12.4,3"})),
              (std::vector<double>{3, 12.4, 3}));
    // A list with no usable number gives the same default of 8 as a missing argument.
    EXPECT_EQ(LaunchOptions::snapshotTimes(defaultsWith({"-snapshotAt", "a, ,b"})), (std::vector<double>{8}));
    EXPECT_EQ(LaunchOptions::snapshotTimes(defaultsWith({"-snapshotAt", ",, ,"})), (std::vector<double>{8}));
    EXPECT_EQ(LaunchOptions::snapshotTimes(defaultsWith({})), (std::vector<double>{8}));
    EXPECT_EQ(LaunchOptions::snapshotFolder(defaultsWith({"-snapshotAt", "3"})), std::nullopt);
}

TEST(LaunchOptionsTest, TimeListRule) {
    struct Case {
        const char* text;
        std::vector<double> times;
    };
    // An entry counts only if the whole of it, after trimming, is a number: "3s" is dropped rather
    // than read as 3.
    const Case cases[] = {
        {"\t7\t, 1e1 ,x", {7, 10}},
        {"1 2", {}},
        {"3s", {}},
        {"-1,0.5", {-1, 0.5}},
        {"", {}},
        {"4,4", {4, 4}},
        {" 6 ", {6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchOptions::parseTimeList(c.text), c.times) << c.text;
}

TEST(LaunchOptionsTest, TagsAndFileNamesIgnoreTheLocale) {
    // Under a decimal comma, locale-aware parsing would stop "12.4" at the point.
    quarntest::DecimalCommaLocale commaLocale;
    EXPECT_EQ(LaunchOptions::parseTimeList("12.4"), (std::vector<double>{12.4}));
    EXPECT_EQ(LaunchOptions::snapshotTag(8), "008s");
    EXPECT_EQ(LaunchOptions::snapshotTag(90.4), "090s");
    EXPECT_EQ(LaunchOptions::snapshotTag(125), "125s");
    EXPECT_EQ(LaunchOptions::snapshotTag(12.4), "012s");
    // The slash is replaced so that a title stays a single path component.
    EXPECT_EQ(LaunchOptions::snapshotFileName("008s", "a/b", 3), "008s a·b.png");
    EXPECT_EQ(LaunchOptions::snapshotFileName("008s", "", 7), "008s window-7.png");
    EXPECT_EQ(LaunchOptions::snapshotFileName("008s", "../x", 7), "008s ..·x.png");
}

TEST(LaunchOptionsTest, WindowSize) {
    using Size = std::optional<std::pair<int, int>>;
    EXPECT_EQ(LaunchOptions::windowSize(defaultsWith({"-windowSize", "1280x800"})), Size(std::pair(1280, 800)));
    EXPECT_EQ(LaunchOptions::windowSize(defaultsWith({})), std::nullopt);
    // "100x100" and "99999x800" are well formed, so their refusal shows a range check on top of
    // the syntax.
    for (const char* wrong : {"", "1280", "1280x", "x800", "1280X800", "1280x800x2", "-1280x800", "100x100",
                              "99999x800", "1280 x 800", "12a0x800"})
        EXPECT_EQ(LaunchOptions::parseWindowSize(wrong), std::nullopt) << wrong;
    EXPECT_EQ(LaunchOptions::parseWindowSize("1920x1200"), Size(std::pair(1920, 1200)));
}
