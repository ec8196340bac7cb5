/*
 * Runs the quarnctl program as a separate process, with its settings passed as environment
 * variables, and checks what it prints: JSON that reads back as a profile, or lines of name, tab
 * and path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Planning/MacProfile.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using nlohmann::json;

TEST(QuarnctlProfile, PrintsThisMachineAsAProfile) {
    quarntest::TempDir home;
    auto result = quarntest::runProgram(
        quarntest::quarnctlPath(), {"profile"},
        {{"QUARNCORE_HOME", (home / "core").string()}, {"QUARN_GPU_BUDGET_BYTES", "4242"}});
    // Stops here on failure, since output that is not JSON would make the parse below throw.
    ASSERT_EQ(result.exitCode, 0);
    auto profile = json::parse(result.standardOutput).get<quarn::MacProfile>();
    EXPECT_GT(profile.memoryBytes, 0);
    EXPECT_EQ(profile.gpuBudgetBytes, 4242);
    EXPECT_GT(profile.freeDiskBytes, 0);
    EXPECT_FALSE(profile.appleIntelligence.isAvailable());
    // Free space is measured for a core folder that does not exist, without creating it.
    EXPECT_FALSE(std::filesystem::exists(home / "core"));
}

TEST(QuarnctlPaths, ListsTheCoreFolder) {
    auto result =
        quarntest::runProgram(quarntest::quarnctlPath(), {"paths"}, {{"QUARNCORE_HOME", "/srv/core"}});
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("leasesFile\t/srv/core/state/leases.json\n"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("toolsBinFolder\t/srv/core/tools/bin/\n"), std::string::npos);
}
