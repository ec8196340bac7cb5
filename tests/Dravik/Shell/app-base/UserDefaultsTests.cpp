/*
 * Checks how settings are looked up, converted and watched. Launch arguments of the form "-key
 * value" are read first and the JSON store second, and a typed getter converts the text it finds.
 * Tests that need a settings file keep it in a temporary folder, while the conversion cases pass
 * the value as an argument with no store behind it. Watchers are counted per key, so a write is
 * expected to signal when the value that readers get has changed.
 */
#include <gtest/gtest.h>

#include "Dravik/Model/App/UserDefaults.h"
#include "QuarnSupport/KeyValueStore.h"
#include "common/TempDir.h"

using dravik::UserDefaults;

TEST(UserDefaultsTest, ArgumentsComeBeforeTheSettingsFile) {
    quarntest::TempDir folder;
    auto file = folder / "settings.json";
    quarntest::writeFile(file,
                         R"({"measureGrouping": "engine", "open": "storage", "count": 4, "flag": true})");
    // "open" stands in both places and shows the order. "stray" follows a finished pair and has no
    // dash, so it is skipped and the pairing goes on at "-zoom".
    UserDefaults defaults({"-open", "home", "stray", "-zoom", "z1"}, quarn::KeyValueStore::shared(file));
    EXPECT_EQ(defaults.string("open"), "home");
    EXPECT_EQ(defaults.string("zoom"), "z1");
    EXPECT_EQ(defaults.string("measureGrouping"), "engine");
    EXPECT_EQ(defaults.string("count"), "4");
    EXPECT_EQ(defaults.integer("count"), 4);
    EXPECT_TRUE(defaults.boolean("flag"));
    EXPECT_FALSE(defaults.contains("stray"));
    EXPECT_FALSE(defaults.contains("absent"));
    EXPECT_FALSE(defaults.boolean("absent"));
    EXPECT_EQ(defaults.number("absent"), 0);
}

TEST(UserDefaultsTest, ArgumentDomainPairs) {
    // Read in order: "a" gets "1", "b" gets "-c", and the later "-a" "2" replaces the first.
    // "-last" has no word after it and makes no entry, and a lone "-" must not make an entry with
    // an empty key.
    auto domain = UserDefaults::argumentDomain({"-a", "1", "-b", "-c", "x", "-", "y", "-a", "2", "-last"});
    EXPECT_EQ(domain.at("a"), "2");
    // "-b" takes "-c" as its value, so "x" is a stray word.
    EXPECT_EQ(domain.at("b"), "-c");
    EXPECT_EQ(domain.count("last"), 0u);
    EXPECT_EQ(domain.count(""), 0u);
}

TEST(UserDefaultsTest, BooleanAndNumberConversions) {
    struct Case {
        const char* text;
        bool boolean;
        double number;
        int64_t integer;
    };
    // The integer conversion stops where the digits stop, so "1e2x" is 100 as a number but 1 as an
    // integer. "nan" must come out as 0, because a NaN would not compare equal to anything.
    const Case cases[] = {
        {"YES", true, 0, 0},     {"yes", true, 0, 0},     {"True", true, 0, 0},   {"y", true, 0, 0},
        {"T", true, 0, 0},       {"no", false, 0, 0},     {"1", true, 1, 1},      {"0", false, 0, 0},
        {"12abc", true, 12, 12}, {" 3.5s", true, 3.5, 3}, {"-2", true, -2, -2},   {"abc", false, 0, 0},
        {"0.9", false, 0.9, 0},  {"", false, 0, 0},       {"1e2x", true, 100, 1}, {"nan", false, 0, 0},
    };
    for (const auto& c : cases) {
        UserDefaults defaults({"-k", c.text}, nullptr);
        EXPECT_EQ(defaults.boolean("k"), c.boolean) << c.text;
        EXPECT_EQ(defaults.number("k"), c.number) << c.text;
        EXPECT_EQ(defaults.integer("k"), c.integer) << c.text;
    }
}

TEST(UserDefaultsTest, ChangesAreStoredAndSignalledPerKey) {
    quarntest::TempDir folder;
    auto file = folder / "settings.json";
    UserDefaults defaults({"-pinned", "arg"}, quarn::KeyValueStore::shared(file));
    int grouping = 0;
    int other = 0;
    auto groupingWatch = defaults.observe("measureGrouping", [&] { ++grouping; });
    auto otherWatch = defaults.observe("other", [&] { ++other; });
    defaults.set("measureGrouping", "step");
    EXPECT_EQ(grouping, 1);
    defaults.set("measureGrouping", "step");
    EXPECT_EQ(grouping, 1);
    EXPECT_EQ(other, 0);
    EXPECT_NE(quarntest::readFile(file).find("\"step\""), std::string::npos);

    // The argument still wins, so nothing that reads the key changes.
    int pinned = 0;
    auto pinnedWatch = defaults.observe("pinned", [&] { ++pinned; });
    defaults.set("pinned", "stored");
    EXPECT_EQ(pinned, 0);
    EXPECT_EQ(defaults.string("pinned"), "arg");

    // Cancelled before the removal, which does change the value, so a count still at 1 shows that
    // the watch is gone.
    groupingWatch.cancel();
    defaults.remove("measureGrouping");
    EXPECT_EQ(grouping, 1);
    EXPECT_FALSE(defaults.contains("measureGrouping"));
}

TEST(UserDefaultsTest, ASubscriptionMayOutliveItsDefaults) {
    quarn::Subscription watch;
    {
        UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
        // The subscription moves to the outer variable, and the defaults are destroyed at the
        // closing brace before it is cancelled.
        watch = defaults.observe("k", [] {});
    }
    watch.cancel();
}
