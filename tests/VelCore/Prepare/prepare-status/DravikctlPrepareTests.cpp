#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VelCore/Prepare/ResourceID.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> tabbedLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        std::vector<std::string> cells;
        std::istringstream cellStream(line);
        std::string cell;
        while (std::getline(cellStream, cell, '\t'))
            cells.push_back(cell);
        lines.push_back(cells);
    }
    return lines;
}

class DravikctlPrepare : public ::testing::Test {
  protected:
    quarntest::ProgramResult prepare(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{"prepare"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", full,
                                     {{"DRAVIK_HOME", (dir.path() / "data").string()},
                                      {"QUARNCORE_HOME", (dir.path() / "core").string()},
                                      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                      {"VEL_MEMORY_GB", "32"},
                                      {"VEL_VOICE_ENGINE", ""},
                                      {"VEL_LISTEN_ENGINE", ""}});
    }

    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog").string();
    quarntest::TempDir dir;
};

TEST_F(DravikctlPrepare, StatusListsEachResourceOnceInOrder) {
    auto result = prepare({"status", "--catalog", catalog, "--package", "clinic"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto lines = tabbedLines(result.standardOutput);
    std::vector<vel::ResourceID> ids;
    std::map<std::string, std::string> statusOf;
    size_t line = 0;
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        ASSERT_EQ(lines[line].size(), 3u) << result.standardOutput;
        auto id = vel::ResourceID::fromText(lines[line][0]);
        ASSERT_TRUE(id) << lines[line][0];
        if (!ids.empty()) {
            EXPECT_LT(ids.back(), *id) << lines[line][0];
        }
        ids.push_back(*id);
        statusOf[lines[line][0]] = lines[line][2];
    }
    std::set<std::string> listed;
    for (const auto& id : ids)
        listed.insert(id.description());
    for (const char* expected :
         {"ollama", "apple:intelligence", "apple:speech:ko-KR", "apple:translation:en",
          "apple:translation:zh", "voice:qwen3-asr", "voice:qwen3-tts", "samples:clinic-calls",
          "index:clinic-manual", "image", "judge:clinic-judge"})
        EXPECT_TRUE(listed.contains(expected)) << expected << "\n" << result.standardOutput;
    EXPECT_EQ(statusOf["ollama"], "준비 필요");
    // No translator of the platform's own and no local model: nothing can translate yet.
    EXPECT_EQ(statusOf["apple:translation:en"], "준비 필요");
    EXPECT_TRUE(statusOf["apple:intelligence"].starts_with("불가 — Apple Intelligence — "));
    EXPECT_EQ(statusOf["image"], "준비 필요");

    ASSERT_EQ(lines.size(), line + 1 + 4) << result.standardOutput;
    const std::vector<std::string> scenarios{"clinic-call", "clinic-manual", "clinic-consent",
                                             "clinic-notice"};
    for (size_t index = 0; index < scenarios.size(); ++index)
        EXPECT_EQ(lines[line + 1 + index], (std::vector<std::string>{scenarios[index], "준비 필요"}));
}

TEST_F(DravikctlPrepare, StatusOfOneScenarioAndThePreview) {
    auto one = prepare({"status", "--catalog", catalog, "--scenario", "clinic-consent"});
    ASSERT_EQ(one.exitCode, 0) << one.standardError;
    EXPECT_NE(one.standardOutput.find("apple:translation:en\t영어 번역\t준비 필요\n"), std::string::npos)
        << one.standardOutput;
    EXPECT_NE(one.standardOutput.find("\nclinic-consent\t준비 필요\n"), std::string::npos)
        << one.standardOutput;

    auto preview = prepare({"preview", "--catalog", catalog, "--package", "clinic"});
    ASSERT_EQ(preview.exitCode, 0) << preview.standardError;
    EXPECT_NE(preview.standardOutput.find("ollama\tOllama 0.40.6 (로컬 모델 실행기)\t"), std::string::npos)
        << preview.standardOutput;
    EXPECT_NE(preview.standardOutput.find("\n합계\t"), std::string::npos);
    EXPECT_NE(preview.standardOutput.find("\n예상 시간\t"), std::string::npos);
    EXPECT_EQ(preview.standardOutput.find("apple:translation:"), std::string::npos)
        << "a translation the local model serves fetches nothing of its own";
}

TEST_F(DravikctlPrepare, RefusesUnknownIdsAndBadArguments) {
    auto unknown = prepare({"status", "--catalog", catalog, "--package", "없는-패키지"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.standardError.find("없는-패키지"), std::string::npos) << unknown.standardError;
    auto scenario = prepare({"status", "--catalog", catalog, "--scenario", "nope"});
    EXPECT_EQ(scenario.exitCode, 1);
    EXPECT_NE(scenario.standardError.find("--scenario"), std::string::npos) << scenario.standardError;
    for (const auto& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"status", "--scenario", "a", "--package", "b"},
                                               {"preview"},
                                               {"status", "extra"},
                                               {"other"}})
        EXPECT_EQ(prepare(bad).exitCode, 2);
    EXPECT_EQ(prepare({"--help"}).exitCode, 0);
}

} // namespace
