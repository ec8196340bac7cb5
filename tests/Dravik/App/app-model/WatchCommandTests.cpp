/*
 * Runs the built dravikctl as a separate process and checks the fields that app watch prints and
 * how bad arguments are turned away.
 */
#include "AppModelTestSupport.h"
#include "common/RunProgram.h"

namespace appmodeltest {
namespace {

fs::path dravikctl() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

TEST_F(AppModelTest, WatchPrintsTheFieldsAndEnds) {
    // Both homes point into the fixture's folders, where no catalog is installed, so the program
    // reports no session and no load error.
    auto result = quarntest::runProgram(dravikctl(), {"app", "watch", "--seconds", "1"},
                                        {{"DRAVIK_HOME", data.string()}, {"QUARNCORE_HOME", core.string()}});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    for (const char* expected : {"session: none\n", "loadError: none\n", "selection: home\n", "runs: 0\n",
                                 "memoryUsed: ", "swapUsed: ", "loaded: none\n", "busy: false\n"}) {
        EXPECT_NE(result.standardOutput.find(expected), std::string::npos)
            << expected << result.standardOutput;
    }
}

TEST_F(AppModelTest, WatchRefusesWhatIsNotASecondCount) {
    // Text, a negative count and an unknown subcommand all end with status 2.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"app", "watch", "--seconds", "x"}, {"app", "watch", "--seconds", "-1"}, {"app", "look"}}) {
        auto result = quarntest::runProgram(dravikctl(), arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.standardError.find("dravikctl"), std::string::npos);
    }
}

} // namespace
} // namespace appmodeltest
