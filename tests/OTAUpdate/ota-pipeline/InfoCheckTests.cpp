/*
 * Checks how the verifier reads Contents/Info.json, using throwaway bundles that hold nothing but
 * that file. Each table row takes one good dictionary, changes a key or two, writes it into a new
 * temporary folder and runs the check on it. The checks report refusal by throwing, so the tests
 * turn a throw into an optional text, where none means the bundle passed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateVerifier.h"
#include "PipelineSupport.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;
using namespace pipelinetest;
using ota::InfoDictionary;
using ota::OSVersion;
using ota::UpdateInstallError;
namespace UpdateVerifier = ota::UpdateVerifier;

namespace {

// The bundleMismatch text of the Info.json checks, or none when they pass.
std::optional<std::string> infoFailure(const fs::path& app) {
    try {
        UpdateVerifier::checkInfo(app, "125", testConfiguration());
        return std::nullopt;
    } catch (const UpdateInstallError& error) {
        // EXPECT rather than ASSERT, so the text is still returned for comparison when the kind is
        // wrong. An exception of another type is not caught here and fails the test.
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::bundleMismatch);
        return error.message();
    }
}

// Passes all three checks: the build is the "125" that infoFailure asks for, and the identifier is
// the one pinned in testConfiguration.
InfoDictionary releaseInfo() {
    return {{"CFBundleVersion", "125"},
            {"CFBundleIdentifier", kBundleID},
            {"DravikDistribution", "developer-id"}};
}

TEST(InfoChecks, BuildThenIdentifierThenChannel) {
    struct Case {
        const char* name;
        InfoDictionary info;
        std::optional<std::string> failure;
    };
    // A null value erases the key, so nullptr in a row means an absent key and not a JSON null.
    auto with = [](const char* key, InfoDictionary value) {
        auto info = releaseInfo();
        if (value.is_null()) {
            info.erase(key);
        } else {
            info[key] = value;
        }
        return info;
    };
    // Build and identifier are both wrong here, yet the row expects only the build's text, which
    // pins the order of the checks.
    auto wrongEverything = with("CFBundleVersion", "124");
    wrongEverything["CFBundleIdentifier"] = "x";
    // The build is compared as it stands, so "125 " is refused, while the channel is trimmed first
    // and " developer-id " passes. A number counts like a missing value: 125 without quotes is
    // reported as "?".
    const Case cases[] = {
        {"the release", releaseInfo(), std::nullopt},
        {"build with a blank", with("CFBundleVersion", "125 "), "빌드 125 , 기대 125"},
        {"no build", with("CFBundleVersion", nullptr), "빌드 ?, 기대 125"},
        {"build not a text", with("CFBundleVersion", 125), "빌드 ?, 기대 125"},
        {"wrong id", with("CFBundleIdentifier", "x"), "번들 ID x"},
        {"no id", with("CFBundleIdentifier", nullptr), "번들 ID ?"},
        {"build before id", wrongEverything, "빌드 124, 기대 125"},
        {"channel with blanks", with("DravikDistribution", " developer-id "), std::nullopt},
        {"no channel", with("DravikDistribution", nullptr), "배포 채널 이(가) developer-id가 아니에요"},
        {"store channel", with("DravikDistribution", "ota"), "배포 채널 ota이(가) developer-id가 아니에요"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        quarntest::TempDir folder;
        writeText(folder / "Dravik.app/Contents/Info.json", item.info.dump());
        EXPECT_EQ(infoFailure(folder / "Dravik.app"), item.failure);
    }
}

TEST(InfoChecks, NoInfoFileIsNamedAsConfigured) {
    quarntest::TempDir folder;
    fs::create_directories(folder / "Dravik.app/Contents");
    EXPECT_EQ(infoFailure(folder / "Dravik.app"), testConfiguration().texts.noInfoPlist);
    // Valid JSON that is not an object gives the same text as a missing file.
    writeText(folder / "Dravik.app/Contents/Info.json", "[1, 2]");
    EXPECT_EQ(infoFailure(folder / "Dravik.app"), testConfiguration().texts.noInfoPlist);
    // Without a dictionary the minimum-system check has nothing to refuse.
    EXPECT_NO_THROW(UpdateVerifier::checkMinimumSystem(folder / "Dravik.app", OSVersion{1, 0, 0}));
}

TEST(MinimumSystemCheck, AnOlderSystemNeedsTheMinimum) {
    struct Case {
        InfoDictionary minimum;
        OSVersion running;
        std::optional<std::string> needs;
    };
    // System 26.0.5 is below 26.1 and is refused; 26.1.0 equals it and passes. Blanks around the
    // minimum are dropped, also in the error's text. A minimum that is no version, no text or
    // absent refuses nothing, even on system 1.0.0.
    const Case cases[] = {
        {"26.1", {26, 0, 5}, "26.1"},   {" 26.1\n", {26, 0, 5}, "26.1"}, {"26.1", {26, 1, 0}, std::nullopt},
        {"x", {1, 0, 0}, std::nullopt}, {26, {1, 0, 0}, std::nullopt},   {nullptr, {1, 0, 0}, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.minimum.dump());
        auto info = releaseInfo();
        if (!item.minimum.is_null()) info["LSMinimumSystemVersion"] = item.minimum;
        quarntest::TempDir folder;
        writeText(folder / "Dravik.app/Contents/Info.json", info.dump());
        try {
            UpdateVerifier::checkMinimumSystem(folder / "Dravik.app", item.running);
            // Reached only when nothing was thrown, so a row that names a needed version fails
            // here.
            EXPECT_FALSE(item.needs);
        } catch (const UpdateInstallError& error) {
            EXPECT_EQ(error.kind(), UpdateInstallError::Kind::needsNewerOS);
            EXPECT_EQ(error.message(), item.needs);
        }
    }
}

} // namespace
