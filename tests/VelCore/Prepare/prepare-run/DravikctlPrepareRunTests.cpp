/*
 * Runs the built dravikctl as a separate program with its `prepare` subcommands and judges it from
 * outside, by exit code, printed text and the requests a FakeOllama received. The fixture supplies
 * the environment and the launch; each test that needs a server makes its own and passes its
 * address with --base. What one call changes on that server is still there for the next, so the
 * order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "PrepareRunFixture.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A newline at the end of the text adds no extra entry, while a blank line in the middle stays as
// an empty string: "a\n\nb\n" gives "a", "", "b". The run test relies on this to find its
// separator line.
std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// A file that is missing or is not valid JSON makes parse throw, which fails the calling test
// before its server starts.
nlohmann::json fixtureScript(const std::string& name) {
    std::ifstream file(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare" / name);
    return nlohmann::json::parse(file);
}

// GoogleTest builds a new fixture for each test, so calls within one test share a data folder and
// separate tests do not.
class DravikctlPrepareRun : public ::testing::Test {
  protected:
    // The home folders lie under `dir` to keep the user's own out of the test, and the memory
    // figure is fixed at 32 so that results do not vary with the machine.
    std::map<std::string, std::string> environment() const {
        return {{"DRAVIK_HOME", (dir.path() / "data").string()},
                {"QUARNCORE_HOME", (dir.path() / "core").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                {"VEL_MEMORY_GB", "32"},
                {"VEL_VOICE_ENGINE", ""},
                {"VEL_LISTEN_ENGINE", ""}};
    }

    // The exit code comes back unchecked, since many callers expect a failure.
    quarntest::ProgramResult prepare(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{"prepare"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", full,
                                     environment());
    }

    quarntest::TempDir dir;
};

TEST_F(DravikctlPrepareRun, MakeRoomKeepsOnlyTheKeptModel) {
    fakeollama::FakeOllama server(fixtureScript("loaded.json"));
    auto result = prepare(
        {"make-room", "--base", server.baseURL(), "--available", "1999999999", "--keep", "gemma3:4b"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "gemma3:4b\n");
    // Vectors compare in order, so this also fixes which model is unloaded first.
    EXPECT_EQ(preparerun::unloaded(server), (std::vector<std::string>{"qwen3:8b", "embeddinggemma:latest"}));

    // A second tool asks the server what is still loaded, so the check does not rest on
    // dravikctl's own report.
    auto ps = quarntest::runQuarnctl({"ollama", "--base", server.baseURL(), "ps"});
    ASSERT_EQ(ps.exitCode, 0) << ps.standardError;
    auto lines = outputLines(ps.standardOutput);
    ASSERT_EQ(lines.size(), 1u) << ps.standardOutput;
    // The tab ends the name, so a longer name that merely begins with gemma3:4b would not match.
    EXPECT_TRUE(lines[0].starts_with("gemma3:4b\t")) << lines[0];

    // Enough memory: nothing more goes.
    result = prepare({"make-room", "--base", server.baseURL(), "--available", "2000000000"});
    // This call has no --keep: at 2000000000, one byte more than the first call offered, the model
    // stays because of the figure alone.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "gemma3:4b\n");
}

TEST_F(DravikctlPrepareRun, BadArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 2 marks a command line that is malformed, 1 a well-formed one whose --base value
    // is refused. Messages are matched as fragments of standard error, so a usage line may go on
    // after the part given here.
    const std::vector<Case> cases{
        {{"make-room"}, 2, "usage: dravikctl prepare make-room"},
        {{"make-room", "--available", "lots"}, 2, "--available: not a whole number of bytes: lots"},
        {{"make-room", "--available", "1", "--extra", "1e9"}, 2, "--extra: not a whole number of bytes: 1e9"},
        {{"make-room", "--available", "1", "--base", "http://example.com:80"}, 1, "--base: "},
        {{"warm"}, 2, "usage: dravikctl prepare warm"},
        {{"delete", "a", "b"}, 2, "usage: dravikctl prepare delete"},
        {{"run"}, 2, "usage: dravikctl prepare run"},
        {{"run", "--scenario", "a", "--package", "b"}, 2, "usage: dravikctl prepare run"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + std::to_string(test.arguments.size()));
        auto result = prepare(test.arguments);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.standardError;
        EXPECT_NE(result.standardError.find(test.message), std::string::npos) << result.standardError;
    }
}

// Help for any one of these subcommands has to list the whole family, including status and
// preview, which are not asked for themselves.
TEST_F(DravikctlPrepareRun, HelpNamesEverySubcommand) {
    for (const char* subcommand : {"run", "make-room", "warm", "delete"}) {
        auto result = prepare({subcommand, "--help"});
        ASSERT_EQ(result.exitCode, 0) << subcommand;
        for (const char* named : {"prepare status", "prepare preview", "prepare run", "prepare make-room",
                                  "prepare warm", "prepare delete"})
            EXPECT_NE(result.standardOutput.find(named), std::string::npos) << subcommand << ": " << named;
    }
}

TEST_F(DravikctlPrepareRun, WarmAndDelete) {
    fakeollama::FakeOllama server(fixtureScript("loaded.json"));
    auto result = prepare({"warm", "--base", server.baseURL(), "gemma3:4b"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_FALSE(result.standardOutput.empty());
    // Exactly one chat request shows that warming reached the server, and makes the index below
    // valid.
    ASSERT_EQ(server.requests("/api/chat").size(), 1u);
    EXPECT_EQ(server.requests("/api/chat")[0].json()["model"], "gemma3:4b");

    result = prepare({"warm", "--base", server.baseURL(), "ghost:1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("ghost:1"), std::string::npos) << result.standardError;

    result = prepare({"delete", "--base", server.baseURL(), "gemma3:4b"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_EQ(server.requests("/api/delete").size(), 1u);
    // The fake's script reflects the deletion, so the model must be gone from the server's list
    // and not just reported as deleted.
    for (const auto& model : server.script()["models"])
        EXPECT_NE(model["name"], "gemma3:4b");
    // Repeats the same command on purpose: it succeeded above and now fails because that deletion
    // took effect.
    result = prepare({"delete", "--base", server.baseURL(), "gemma3:4b"});
    EXPECT_EQ(result.exitCode, 1) << "the server no longer has it";
}

TEST_F(DravikctlPrepareRun, RunPrintsTheStepsAndTheFinalStatuses) {
    fakeollama::FakeOllama server;
    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog").string();
    // Without the managed server installed, its installation (not configured here) fails first.
    auto result =
        prepare({"run", "--catalog", catalog, "--base", server.baseURL(), "--scenario", "clinic-consent"});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    auto lines = outputLines(result.standardOutput);
    ASSERT_GE(lines.size(), 3u) << result.standardOutput;
    EXPECT_TRUE(lines[0].starts_with("▶ Ollama ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("✗ Ollama ")) << lines[1];
    // The blank line divides the step lines from the final statuses.
    EXPECT_EQ(lines[2], "");
    bool modelFailed = false;
    for (const auto& line : lines)
        modelFailed = modelFailed ||
                      (line.starts_with("model:") && line.ends_with("\t실패 — 먼저 준비할 것이 실패했다"));
    EXPECT_TRUE(modelFailed) << result.standardOutput;
    // The server at --base is up, yet no pull may reach it: once the Ollama step fails, the model
    // that depends on it is marked failed without being tried.
    EXPECT_TRUE(server.requests("/api/pull").empty());

    result = prepare({"run", "--catalog", catalog, "--scenario", "nope"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("--scenario: 시나리오 nope"), std::string::npos)
        << result.standardError;
}

} // namespace
