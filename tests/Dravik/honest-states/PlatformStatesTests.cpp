// What this platform cannot do reads as such, and the developer tools print what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

const std::string unsupported = "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& each : linesOf(text))
        if (each == line) return true;
    return false;
}

class DravikctlHonest : public ::testing::Test {
  protected:
    quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments,
                                       const std::string& memoryGB) {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                                     arguments,
                                     {{"DRAVIK_HOME", (dir.path() / "data").string()},
                                      {"QUARNCORE_HOME", (dir.path() / "core").string()},
                                      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                      {"VEL_MEMORY_GB", memoryGB},
                                      {"VEL_VOICE_ENGINE", ""},
                                      {"VEL_LISTEN_ENGINE", ""}});
    }

    const std::string fixtureCatalog =
        (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog").string();
    quarntest::TempDir dir;
};

} // namespace

TEST(SpeechResource, OnlyARecognizerWithoutKoreanIsUnavailable) {
    EXPECT_EQ(vel::SpeechAssets::unsupportedText(), unsupported);
    EXPECT_FALSE(vel::SpeechAssets::locale(quarn::SpeechBackend::system()));
    EXPECT_TRUE(vel::SpeechAssets::locale(std::make_shared<quarn::ScriptedSpeechBackend>(
        nlohmann::json{{"locales", {"ko-KR"}}, {"results", nlohmann::json::array()}})));
}

// Below 15 GiB the recognizer is a hard requirement of a listening scenario: it cannot be had here, so the
// scenario cannot run here; above, it is soft and the scenario waits only for what can be prepared.
TEST_F(DravikctlHonest, TheRecognizerReadsUnavailableAndBlocksOnlyWhereItIsHard) {
    const std::string speechRow = "apple:speech:ko-KR\t한국어 음성 인식\t불가 — " + unsupported;
    struct Case {
        std::string catalog;
        std::string scenario;
        std::string memory;
        std::string readiness;
    };
    for (const auto& c : std::vector<Case>{
             {(fs::path(QUARN_SOURCE_DIR) / "catalog").string(), "dental-call", "8", "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "8", "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "32", "준비 필요"},
         }) {
        SCOPED_TRACE(c.scenario + " at " + c.memory + " GB");
        auto result =
            dravikctl({"prepare", "status", "--catalog", c.catalog, "--scenario", c.scenario}, c.memory);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_TRUE(hasLine(result.standardOutput, speechRow)) << result.standardOutput;
        EXPECT_TRUE(hasLine(result.standardOutput, c.scenario + "\t" + c.readiness)) << result.standardOutput;
    }
}

TEST_F(DravikctlHonest, PreparationMakesNoAttemptAtTheUnavailableRecognizer) {
    fakeollama::FakeOllama server;
    auto result = dravikctl({"prepare", "run", "--catalog", fixtureCatalog, "--base", server.baseURL(),
                             "--scenario", "clinic-call"},
                            "8");
    // The managed server cannot be installed here, so the run as a whole fails; the recognizer is not tried.
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    for (const auto& line : linesOf(result.standardOutput)) {
        EXPECT_EQ(line.find("▶ 한국어 음성 인식"), std::string::npos) << line;
        EXPECT_EQ(line.find("✗ 한국어 음성 인식"), std::string::npos) << line;
    }
    EXPECT_TRUE(hasLine(result.standardOutput, "apple:speech:ko-KR\t한국어 음성 인식\t불가 — " + unsupported))
        << result.standardOutput;
}

TEST_F(DravikctlHonest, LanguageRowsNameTheLanguageInKorean) {
    auto result =
        dravikctl({"prepare", "status", "--catalog", fixtureCatalog, "--scenario", "clinic-consent"}, "32");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(hasLine(result.standardOutput, "apple:translation:zh\t중국어 번역\t준비됨"))
        << result.standardOutput;
    EXPECT_TRUE(hasLine(result.standardOutput, "apple:translation:en\t영어 번역\t준비됨"))
        << result.standardOutput;
}

// A feed that offers no newer build installs nothing, and the tool says why in the feed's own word.
TEST_F(DravikctlHonest, UpdateInstallPrintsTheFeedsVerdict) {
    const fs::path app = dir / "apps" / "Dravik.app";
    fs::create_directories(app.parent_path());
    fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/update/Dravik.app", app,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path config = dir / "update.json";
    std::ofstream(config) << "{}";
    auto setInstalled = [&](const std::string& build) {
        nlohmann::json info;
        {
            std::ifstream in(app / "Contents/Info.json");
            info = nlohmann::json::parse(in);
        }
        info["CFBundleVersion"] = build;
        std::ofstream(app / "Contents/Info.json") << info.dump();
    };

    struct Case {
        std::string installed;
        std::string offered;
        std::string verdict;
    };
    // An installed build that is no number cannot be compared: nothing is installed over it.
    const std::vector<Case> cases{
        {"125", "118", "regressed"}, {"125", "125", "current"}, {"local", "126", "unknown"}};
    std::atomic<size_t> current{0};
    quarntest::TestHttpServer server;
    server.server().Get("/feed.json", [&](const httplib::Request&, httplib::Response& response) {
        const std::string& build = cases[current.load()].offered;
        response.set_content(
            nlohmann::json{{"version", "1." + build}, {"build", build}, {"bytes", 1000}}.dump(),
            "application/json");
    });
    server.start();
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        current = index;
        setInstalled(c.installed);
        auto result = dravikctl({"update", "install", "--config", config.string(), "--feed",
                                 server.url("/feed.json"), "--app", app.string()},
                                "32");
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, c.verdict + "\t" + c.installed + "\t" + c.offered + "\n");
        std::ifstream info(app / "Contents/Info.json");
        EXPECT_EQ(nlohmann::json::parse(info)["CFBundleVersion"], c.installed);
    }
}
