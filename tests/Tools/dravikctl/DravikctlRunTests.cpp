#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/ClosedPort.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A data folder with the minimal catalog published under a key of the test's own and installed through the
// signed store, and a core folder of its own.
class DravikctlRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = run({"catalog", "keygen", "--key", (dir / "signing.pem").string()});
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
        publicKey = made.standardOutput.substr(0, made.standardOutput.find('\n'));
        auto published = run({"catalog", "publish", "--src",
                              (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string(),
                              "--version", "2026.12", "--min-app", "0", "--track", "public", "--key",
                              (dir / "signing.pem").string(), "--out", (dir / "dist").string()});
        ASSERT_EQ(published.exitCode, 0) << published.standardError;
        auto installed = run({"catalog", "install", "--dist", (dir / "dist").string(), "--data",
                              (dir / "data").string(), "--trust", publicKey});
        ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
    }

    quarntest::ProgramResult run(std::vector<std::string> arguments) {
        // Runs trust the test's key, not the build's.
        if (!arguments.empty() && arguments[0] == "run" && !publicKey.empty() &&
            std::find(arguments.begin(), arguments.end(), "--help") == arguments.end()) {
            arguments.push_back("--trust");
            arguments.push_back(publicKey);
        }
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                                     arguments,
                                     {{"QUARNCORE_HOME", (dir / "core").string()},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                      {"DRAVIK_HOME", ""}});
    }

    quarntest::TempDir dir;
    std::string publicKey;
};

TEST_F(DravikctlRunTest, AFailedStepIsPrintedAndTheRunExitsOne) {
    auto result = run({"run", "--data", (dir / "data").string(), "--scenario", "clinic-call"});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_NE(result.standardOutput.find("step 1\t"), std::string::npos) << result.standardOutput;
    // The call's recording is not prepared in this data folder, so its first step fails.
    EXPECT_NE(result.standardOutput.find("\tfailed: 통화 녹음이 없다"), std::string::npos)
        << result.standardOutput;
    // Without --all the run stops at the first failed step.
    EXPECT_NE(result.standardOutput.find("step 2\t"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("\twaiting\n"), std::string::npos);
    // The session saved its plan in the data folder.
    EXPECT_TRUE(fs::exists(dir / "data" / "state.json"));

    auto every = run(
        {"run", "--data", (dir / "data").string(), "--scenario", "clinic-call", "--all", "--pace", "fast"});
    EXPECT_EQ(every.exitCode, 1);
    EXPECT_EQ(every.standardOutput.find("\twaiting\n"), std::string::npos) << every.standardOutput;
}

// A run whose session cannot save its state says so, with the file and why, and runs no step: it would
// otherwise pass its check with nothing of it kept.
TEST_F(DravikctlRunTest, AStateThatCannotBeSavedEndsTheRunBeforeItsSteps) {
    const fs::path url = dir / "data" / "state.json";
    fs::create_directories(url / "inside");
    auto result = run({"run", "--data", (dir / "data").string(), "--scenario", "clinic-call"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("dravikctl: 상태를 저장하지 못했다: " + url.string() +
                                        "은 일반 파일이 아니다 (폴더)\n"),
              std::string::npos)
        << result.standardError;
    EXPECT_EQ(result.standardOutput.find("step 1"), std::string::npos) << result.standardOutput;
    EXPECT_FALSE(fs::exists(dir / "data" / "outputs" / "clinic-call")) << "no run folder";
}

TEST_F(DravikctlRunTest, BadArgumentsAndUnknownScenariosAreNamed) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    };
    const std::string data = (dir / "data").string();
    const std::vector<Case> cases{
        {{"run", "--data", data}, 2, "usage: run --data DIR --scenario ID"},
        {{"run", "--data", data, "--scenario", "clinic-call", "--pace", "slow"}, 2, "--pace: \"slow\""},
        {{"run", "--data", data, "--scenario", "nowhere"}, 1, "시나리오 nowhere가 카탈로그에 없다"},
        {{"run", "--data", (dir / "empty").string(), "--scenario", "clinic-call"},
         1,
         "쓸 수 있는 카탈로그가 없다"},
        {{"run", "--data", data, "--scenario", "clinic-call", "--trust", "bm90IGEga2V5"}, 2, "--trust"},
    };
    for (const auto& test : cases) {
        auto result = run(test.arguments);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.standardError;
        EXPECT_NE(result.standardError.find(test.error), std::string::npos) << result.standardError;
    }
}

TEST_F(DravikctlRunTest, AnInstalledVersionWhoseFilesChangedIsNotRun) {
    const fs::path packages = dir / "data" / "Catalog" / "2026.12" / "root" / "packages.json";
    ASSERT_TRUE(fs::exists(packages));
    fs::permissions(packages, fs::perms::owner_write, fs::perm_options::add);
    { std::ofstream(packages, std::ios::app) << " "; }
    auto result = run({"run", "--data", (dir / "data").string(), "--scenario", "clinic-call"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("쓸 수 있는 카탈로그가 없다"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(result.standardOutput.find("step 1"), std::string::npos);
}

// A scenario this computer can never run (its picture tool is an MLX engine) is not started: its reason
// comes first and alone, with what to do instead.
TEST(DravikctlBlockedRun, AScenarioThatCannotRunHereSaysWhyAndRunsNothing) {
    quarntest::TempDir dir;
    const fs::path dravikctl = fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
    const std::map<std::string, std::string> environment{{"QUARNCORE_HOME", (dir / "core").string()},
                                                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                         {"DRAVIK_HOME", ""},
                                                         {"QUARN_STAND_IN_MLX", "0"}};
    auto made = quarntest::runProgram(
        dravikctl, {"catalog", "keygen", "--key", (dir / "signing.pem").string()}, environment);
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    const std::string publicKey = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    auto published =
        quarntest::runProgram(dravikctl,
                              {"catalog", "publish", "--src",
                               (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog").string(),
                               "--version", "2026.12", "--min-app", "0", "--track", "public", "--key",
                               (dir / "signing.pem").string(), "--out", (dir / "dist").string()},
                              environment);
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    auto installed = quarntest::runProgram(dravikctl,
                                           {"catalog", "install", "--dist", (dir / "dist").string(), "--data",
                                            (dir / "data").string(), "--trust", publicKey},
                                           environment);
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
    auto result = quarntest::runProgram(dravikctl,
                                        {"run", "--data", (dir / "data").string(), "--scenario",
                                         "clinic-notice", "--pace", "fast", "--all", "--trust", publicKey},
                                        environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    // Its voice and its picture tool are both MLX engines; which voice is named depends on the memory.
    EXPECT_TRUE(
        result.standardError.starts_with("dravikctl: clinic-notice: 이 컴퓨터에서 불가 — 이 컴퓨터에서는 "))
        << result.standardError;
    EXPECT_TRUE(result.standardError.ends_with(
        " 쓸 수 없다 (Apple silicon 전용) — 이 컴퓨터에서 되는 다른 시나리오를 실행하세요\n"))
        << result.standardError;
}

// With no model server installed in the core folder, the tool names its own way to prepare one, not a
// retry that could never start a server.
TEST(DravikctlLocalModel, AMissingLocalModelServerNamesTheToolsWayToPrepareIt) {
    quarntest::TempDir dir;
    quarntest::ClosedPort closed;
    auto deleted = quarntest::runProgram(
        fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
        {"prepare", "delete", "--base", "http://127.0.0.1:" + std::to_string(closed.port()), "m:1"},
        {{"QUARNCORE_HOME", (dir / "core").string()}, {"DRAVIK_HOME", (dir / "data").string()}});
    EXPECT_EQ(deleted.exitCode, 1);
    EXPECT_EQ(deleted.standardError,
              "dravikctl: 로컬 모델 서버가 아직 설치되지 않았어요 — 먼저 준비하세요: dravikctl prepare run "
              "--scenario ID\n");
}

TEST_F(DravikctlRunTest, HelpNamesTheOptions) {
    auto result = run({"run", "--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("--scenario ID"), std::string::npos);
}

} // namespace
