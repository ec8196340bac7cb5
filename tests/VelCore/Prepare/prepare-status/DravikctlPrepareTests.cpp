/*
 * Runs the dravikctl binary as a child process and checks its `prepare` command from outside: exit
 * codes, both output streams and the files it leaves behind. A fixture gives a test its own
 * temporary home folders and a fixed memory size, so results depend on neither the user's settings
 * nor the machine. Output is compared as tab-separated rows with Korean status words, which makes
 * the exact wording and spacing part of what is tested. Two tests plant a damaged or unwritable
 * state file before the command starts and then look at what became of it.
 */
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

// Splits by line and then by tab. An empty line gives an empty row, which callers use as a section
// break. An empty last cell is lost: "a\t" gives one cell, while "a\t\tb" gives three.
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
    // Puts "prepare" in front of the arguments and waits for the exit code and both streams. All
    // three home variables point below `dir`, so consecutive calls in one test share the same
    // state file. The 32 GB setting fixes which voices are chosen, and the empty engine variables
    // name no preference.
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
    // googletest builds a new fixture object for every test, so the folder and the state in it are
    // not carried from one test to the next.
    quarntest::TempDir dir;
};

TEST_F(DravikctlPrepare, StatusListsEachResourceOnceInOrder) {
    auto result = prepare({"status", "--catalog", catalog, "--package", "clinic"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto lines = tabbedLines(result.standardOutput);
    std::vector<vel::ResourceID> ids;
    std::map<std::string, std::string> statusOf;
    size_t line = 0;
    // Stops at the blank line between resources and scenarios, leaving `line` as its index. With
    // eleven resource rows that index is 11, and the scenarios start at 12.
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        ASSERT_EQ(lines[line].size(), 3u) << result.standardOutput;
        auto id = vel::ResourceID::fromText(lines[line][0]);
        ASSERT_TRUE(id) << lines[line][0];
        if (!ids.empty()) {
            // Strictly less, so this proves that no id is listed twice as well as that the rows
            // are sorted.
            EXPECT_LT(ids.back(), *id) << lines[line][0];
        }
        ids.push_back(*id);
        statusOf[lines[line][0]] = lines[line][2];
    }
    // The ids are turned back into text from their parsed form, so a match below also shows that
    // fromText and description agree.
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
    // Just the start is compared, because the reason after the second dash is left open here.
    EXPECT_TRUE(statusOf["apple:intelligence"].starts_with("불가 — Apple Intelligence — "));
    EXPECT_EQ(statusOf["image"], "준비 필요");

    // Resource rows, one blank line and four scenarios, with nothing after them. It has to be an
    // ASSERT, since the loop below indexes up to the last of these rows.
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
    // The leading newline pins the match to the start of a row, so the id cannot be found inside
    // another cell.
    EXPECT_NE(one.standardOutput.find("\nclinic-consent\t준비 필요\n"), std::string::npos)
        << one.standardOutput;

    auto preview = prepare({"preview", "--catalog", catalog, "--package", "clinic"});
    ASSERT_EQ(preview.exitCode, 0) << preview.standardError;
    EXPECT_NE(preview.standardOutput.find("ollama\tOllama 0.40.6 (로컬 모델 실행기)\t"), std::string::npos)
        << preview.standardOutput;
    EXPECT_NE(preview.standardOutput.find("\n합계\t"), std::string::npos);
    EXPECT_NE(preview.standardOutput.find("\n예상 시간\t"), std::string::npos);
    // The same translation that has a row in the status listing must have none in the preview,
    // which lists what would be fetched.
    EXPECT_EQ(preview.standardOutput.find("apple:translation:"), std::string::npos)
        << "a translation the local model serves fetches nothing of its own";
}

TEST_F(DravikctlPrepare, RefusesUnknownIdsAndBadArguments) {
    // A well-formed command naming an unknown id exits with 1 and says what was wrong. A malformed
    // command line, as in the list below, exits with 2.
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

// However the state file was spoiled, the command that first changes the state moves it aside and says so
// once on standard error, naming where it was kept and what that means; the next command finds a good file
// and says nothing.
TEST_F(DravikctlPrepare, ASpoiledStateIsMovedAsideAndSaidOnce) {
    const std::string good =
        R"({"made":{"samples:clinic-calls":{"at":"2026-12-13T01:23:45Z","version":"1"}}})";
    // Three kinds of damage: no text at all, JSON that ends too early, and JSON whose structure is
    // intact but whose key is not UTF-8. In the last, byte 0xC3 calls for a continuation byte from
    // 0x80 to 0xBF, and 0x28 is not one.
    const std::pair<const char*, std::string> cases[] = {
        {"emptied", ""},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"invalid UTF-8",
         "{\"made\":{\"samples:\xc3\x28\":{\"at\":\"2026-12-13T01:23:45Z\",\"version\":\"1\"}}}"},
    };
    const fs::path data = dir.path() / "data";
    const fs::path url = data / "state.json";
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // Clears the file kept by the previous case, otherwise the count of exactly one kept file
        // below would fail from the second case on.
        fs::remove_all(data);
        quarntest::writeFile(url, text);
        auto first = prepare({"status", "--catalog", catalog, "--scenario", "clinic-consent"});
        ASSERT_EQ(first.exitCode, 0) << first.standardError;
        std::vector<fs::path> kept;
        // The rest of the kept name is not known beforehand, so it is found by prefix and then
        // used to build the expected message.
        for (const auto& entry : fs::directory_iterator(data))
            if (entry.path().filename().string().starts_with("state.json.bad-")) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        // The spoiled text must survive byte for byte; moving it aside may not repair or shorten
        // it.
        EXPECT_EQ(quarntest::readFile(kept[0]), text);
        const std::string said = "dravikctl: " + url.string() + ": 상태 파일을 읽을 수 없어 " +
                                 kept[0].string() +
                                 "에 옮겨 두었다 — 준비 기록이 비었으니 준비한 것을 다시 확인한다\n";
        // Compares the whole stream, so a second copy of the message or any other warning fails
        // the test too.
        EXPECT_EQ(first.standardError, said);

        auto second = prepare({"status", "--catalog", catalog, "--scenario", "clinic-consent"});
        ASSERT_EQ(second.exitCode, 0) << second.standardError;
        EXPECT_EQ(second.standardError, "");
        // The first run already worked from an empty record, so starting from the newly written
        // file must list the same things.
        EXPECT_EQ(second.standardOutput, first.standardOutput);
    }
}

// A state that cannot be saved is the command's failure, said with the file and why, before anything is
// listed.
TEST_F(DravikctlPrepare, AStateThatCannotBeSavedFailsTheCommand) {
    const fs::path url = dir.path() / "data" / "state.json";
    // Puts a folder where the state file belongs. Having a child, it can be neither overwritten by
    // a file nor removed as an empty folder, and the last check shows that the command left it
    // alone.
    fs::create_directories(url / "inside");
    auto result = prepare({"status", "--catalog", catalog, "--scenario", "clinic-consent"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
              "dravikctl: 상태를 저장하지 못했다: " + url.string() + "은 일반 파일이 아니다 (폴더)\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(fs::is_directory(url / "inside"));
}

} // namespace
