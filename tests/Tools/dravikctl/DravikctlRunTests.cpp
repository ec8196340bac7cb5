#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ClosedPort.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A data folder whose installed catalog is the minimal one, and a core folder of its own.
class DravikctlRunTest : public ::testing::Test {
  protected:
    DravikctlRunTest() {
        fs::create_directories(dir / "data");
        fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min", dir / "data" / "Catalog",
                 fs::copy_options::recursive);
    }

    quarntest::ProgramResult run(const std::vector<std::string>& arguments) {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                                     arguments,
                                     {{"QUARNCORE_HOME", (dir / "core").string()},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                      {"DRAVIK_HOME", ""}});
    }

    quarntest::TempDir dir;
};

TEST_F(DravikctlRunTest, APendingFlowPrintsItsFailedStepAndExitsOne) {
    auto result = run({"run", "--data", (dir / "data").string(), "--scenario", "clinic-call"});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_NE(result.standardOutput.find("step 1\t"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("failed: 아직 만들지 않은 flow: call"), std::string::npos);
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
        {{"run", "--data", (dir / "empty").string(), "--scenario", "clinic-call"}, 1, "packages.json"},
    };
    for (const auto& test : cases) {
        auto result = run(test.arguments);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.standardError;
        EXPECT_NE(result.standardError.find(test.error), std::string::npos) << result.standardError;
    }
}

TEST_F(DravikctlRunTest, HelpNamesTheOptions) {
    auto result = run({"run", "--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("--scenario ID"), std::string::npos);
}

} // namespace
