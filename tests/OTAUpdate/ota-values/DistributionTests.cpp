/*
 * Checks how a build learns its update channel and version from its own Info.json. BundleInfo
 * finds the bundle folder from the program's path and reads the dictionary, AppDistribution turns
 * the configured key in it into a channel, and AppInfo reads version and build. Missing or
 * unusable input ends in defaults, not errors: the store channel, version "?" and build "0". Only
 * ota and developerID update themselves, so falling back to store also turns self-updating off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "common/TempDir.h"

using ota::AppDistribution;
using ota::InfoDictionary;
using ota::UpdateConfiguration;

namespace {

// The debug flag wins over whatever the dictionary says. Otherwise the value is trimmed and must
// then match exactly, in lower case: "\tota " gives ota, but "OTA" gives store. The word "debug"
// in the dictionary does not make a debug build, and a missing key, a number or an array gives
// store as well.
TEST(AppDistribution, ResolvesTheChannelWrittenInTheDictionary) {
    struct Case {
        InfoDictionary info;
        bool isDebug;
        AppDistribution expected;
    };
    const Case cases[] = {
        {{{"DravikDistribution", " developer-id\n"}}, false, AppDistribution::developerID},
        {{{"DravikDistribution", " developer-id\n"}}, true, AppDistribution::debug},
        {{{"DravikDistribution", "\tota "}}, false, AppDistribution::ota},
        {{{"DravikDistribution", "Developer-ID"}}, false, AppDistribution::store},
        {{{"DravikDistribution", "OTA"}}, false, AppDistribution::store},
        {{{"DravikDistribution", "debug"}}, false, AppDistribution::store},
        {{{"DravikDistribution", ""}}, false, AppDistribution::store},
        {{{"CFBundleVersion", "12"}}, false, AppDistribution::store},
        {{{"DravikDistribution", 5}}, false, AppDistribution::store},
        {InfoDictionary::object(), false, AppDistribution::store},
        {InfoDictionary::object(), true, AppDistribution::debug},
        {InfoDictionary::array(), false, AppDistribution::store},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppDistribution::resolve(c.info, c.isDebug, UpdateConfiguration::dravik()), c.expected)
            << c.info.dump() << " debug " << c.isDebug;
    }
    // Another application's key is not this one's.
    InfoDictionary sibling{{"QuarnAgentDistribution", "ota"}};
    // The same dictionary gives two answers, because the key looked up comes from the
    // configuration passed in.
    EXPECT_EQ(AppDistribution::resolve(sibling, false, UpdateConfiguration::dravik()),
              AppDistribution::store);
    EXPECT_EQ(AppDistribution::resolve(sibling, false, UpdateConfiguration::quarnAgent()),
              AppDistribution::ota);
}

TEST(AppDistribution, RawValuesLabelsAndSelfUpdating) {
    EXPECT_EQ(AppDistribution::fromRawValue("ota"), AppDistribution::ota);
    EXPECT_EQ(AppDistribution::fromRawValue("developer-id"), AppDistribution::developerID);
    EXPECT_EQ(AppDistribution::fromRawValue("store"), AppDistribution::store);
    // fromRawValue does not trim, unlike resolve, which accepts the same word with spaces around
    // it.
    EXPECT_EQ(AppDistribution::fromRawValue(" ota"), std::nullopt);
    EXPECT_EQ(AppDistribution::fromRawValue("Debug"), std::nullopt);
    EXPECT_EQ(AppDistribution(AppDistribution::developerID).rawValue(), "developer-id");
    // Label and self-updating go together: ota and developerID have both, debug and store have
    // neither.
    EXPECT_EQ(AppDistribution(AppDistribution::ota).label(), "OTA");
    EXPECT_EQ(AppDistribution(AppDistribution::developerID).label(), "Developer ID");
    EXPECT_EQ(AppDistribution(AppDistribution::debug).label(), std::nullopt);
    EXPECT_EQ(AppDistribution(AppDistribution::store).label(), std::nullopt);
    EXPECT_TRUE(AppDistribution(AppDistribution::ota).isSelfUpdating());
    EXPECT_TRUE(AppDistribution(AppDistribution::developerID).isSelfUpdating());
    EXPECT_FALSE(AppDistribution(AppDistribution::debug).isSelfUpdating());
    EXPECT_FALSE(AppDistribution(AppDistribution::store).isSelfUpdating());
}

TEST(AppDistribution, UnconfiguredProcessUsesTheUnconfiguredKey) {
    // Sets the shared configuration by hand, since this test has no fixture to reset it. infoKey()
    // follows each change at once, so the key is not fixed at first use.
    UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured());
    EXPECT_EQ(AppDistribution::infoKey(), "QuarnCoreUnconfiguredDistribution");
    // The test program is no bundle: its development dictionary names no channel.
    EXPECT_EQ(AppDistribution::current(), AppDistribution::store);
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    EXPECT_EQ(AppDistribution::infoKey(), "DravikDistribution");
    EXPECT_EQ(AppDistribution::current(), AppDistribution::store);
    // Puts the shared value back for later tests. A failed EXPECT does not leave the test, so this
    // line is still reached.
    UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured());
}

// The form is "version (build)", and each part falls back by itself: a dictionary with just the
// build gives "? (212)".
TEST(AppInfo, VersionBuildAndDisplayVersion) {
    InfoDictionary full{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}};
    EXPECT_EQ(ota::AppInfo::displayVersion(full), "1.4 (212)");
    InfoDictionary buildOnly{{"CFBundleVersion", "212"}};
    EXPECT_EQ(ota::AppInfo::displayVersion(buildOnly), "? (212)");
    EXPECT_EQ(ota::AppInfo::displayVersion(InfoDictionary::object()), "? (0)");
    // JSON numbers are not converted to text. Both values must be strings, so 1.4 and 212 count as
    // missing.
    InfoDictionary numbers{{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 212}};
    EXPECT_EQ(ota::AppInfo::version(numbers), "?");
    EXPECT_EQ(ota::AppInfo::build(numbers), "0");
}

TEST(BundleInfo, FindsTheBundleAroundItsProgram) {
    EXPECT_EQ(ota::BundleInfo::bundleFolder("/opt/Dravik.app/Contents/Linux/Dravik"),
              std::filesystem::path("/opt/Dravik.app"));
    EXPECT_EQ(ota::BundleInfo::bundleFolder("/opt/Dravik/Contents/Linux/Dravik"), std::nullopt);
    EXPECT_EQ(ota::BundleInfo::bundleFolder("/opt/.app/Contents/Linux/Dravik"), std::nullopt);
    EXPECT_EQ(ota::BundleInfo::bundleFolder("/opt/Dravik.app/Contents/MacOS/Dravik"), std::nullopt);
    EXPECT_EQ(ota::BundleInfo::bundleFolder("/home/me/build/Dravik/dravik"), std::nullopt);
}

TEST(BundleInfo, ReadsTheBundlesInfoJson) {
    quarntest::TempDir dir;
    auto executable = dir / "Dravik.app/Contents/Linux/Dravik";
    quarntest::writeFile(executable, "");
    quarntest::writeFile(dir / "Dravik.app/Contents/Info.json",
                         R"({"CFBundleShortVersionString": "1.5", "CFBundleVersion": "120",
                             "DravikDistribution": "developer-id", "DravikBranchSlug": "feature-x"})");
    // Goes the whole way from the program's path to the folder, the file, the version and the
    // channel.
    auto info = ota::BundleInfo::infoForExecutable(executable);
    EXPECT_EQ(ota::AppInfo::displayVersion(info), "1.5 (120)");
    EXPECT_EQ(AppDistribution::resolve(info, false, UpdateConfiguration::dravik()),
              AppDistribution::developerID);
}

// Whatever sits where Info.json should be, the build counts as a store build of unknown version, and
// nothing blocks or fills memory on the way.
TEST(BundleInfo, AnythingButAnInfoObjectIsAnEmptyDictionary) {
    quarntest::TempDir dir;
    auto executable = dir / "Dravik.app/Contents/Linux/Dravik";
    // Also creates the Contents folder, which create_symlink and create_directory below need, as
    // neither makes missing parents.
    quarntest::writeFile(executable, "");
    auto info = dir / "Dravik.app/Contents/Info.json";
    // Well-formed JSON with a valid channel, so nothing but its size, just over 65 KiB, can cause
    // its refusal.
    std::string padded = R"({"DravikDistribution": "ota", "CFBundleVersion": "7", "pad": ")" +
                         std::string(65 * 1024, 'x') + "\"}";
    // A hundred arrays inside each other with matching brackets: valid JSON, refused for its depth
    // alone.
    std::string deep = std::string(100, '[') + std::string(100, ']');
    // In order of the index printed on failure: 0 no file, 1 too large, 2 endless device, 3 array
    // at the top, 4 missing closing brace, 5 too deep, 6 a folder. Several of them name the ota
    // channel, so a partly accepted file would show up as ota instead of store.
    const std::function<void()> setups[] = {
        [&] {},
        [&] { quarntest::writeFile(info, padded); },
        [&] { std::filesystem::create_symlink("/dev/zero", info); },
        [&] { quarntest::writeFile(info, R"([{"DravikDistribution": "ota"}])"); },
        [&] { quarntest::writeFile(info, R"({"DravikDistribution": "ota")"); },
        [&] { quarntest::writeFile(info, R"({"DravikDistribution": "ota", "x": )" + deep + "}"); },
        [&] { std::filesystem::create_directory(info); },
    };
    int index = 0;
    for (const auto& setup : setups) {
        // Removes the link itself, not its target. Left in place, the link from setup 2 would send
        // the next writeFile into /dev/zero. When nothing is there, remove_all simply removes
        // nothing.
        std::filesystem::remove_all(info);
        setup();
        auto dictionary = ota::BundleInfo::infoForExecutable(executable);
        // The result must be an empty object, not null or an array, so that later lookups find no
        // key and give their defaults.
        EXPECT_TRUE(dictionary.is_object() && dictionary.empty()) << "setup " << index;
        EXPECT_EQ(AppDistribution::resolve(dictionary, false, UpdateConfiguration::dravik()),
                  AppDistribution::store)
            << "setup " << index;
        EXPECT_EQ(ota::AppInfo::version(dictionary), "?");
        EXPECT_EQ(ota::AppInfo::build(dictionary), "0");
        ++index;
    }
}

// A program outside a bundle gets the development dictionary, which has a real version but no
// channel. This differs from a bundle whose Info.json is missing, which gets an empty dictionary
// and version "?".
TEST(BundleInfo, DevelopmentBuildsCarryNoChannel) {
    auto info = ota::BundleInfo::developmentInfo();
    EXPECT_FALSE(info.contains("DravikDistribution"));
    EXPECT_NE(ota::AppInfo::version(info), "?");
    EXPECT_EQ(ota::BundleInfo::infoForExecutable("/home/me/build/Dravik/dravik"), info);
    // The test program is itself outside a bundle, so mainInfo() and displayVersion() without
    // arguments end at the same development dictionary.
    EXPECT_EQ(ota::BundleInfo::mainBundle(), std::nullopt);
    EXPECT_EQ(ota::BundleInfo::mainInfo(), info);
    EXPECT_EQ(ota::AppInfo::displayVersion(), ota::AppInfo::displayVersion(info));
}

} // namespace
