/*
 * Runs the built dravikctl tool as a separate program and checks its ledger subcommand by exit
 * code, standard output and standard error. One helper starts the tool and another lazily makes
 * the sample ledger that the tests read. The tests separate a tool's own error, printed as JSON
 * with exit code 0, from an unreadable file (1) and malformed arguments (2).
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(quarntest::builtTool("dravikctl"), arguments);
}

// The sample set's ledger, made once for the program.
const std::filesystem::path& ledgerFile() {
    // Static like the path below, so the folder object lasts as long as the path that points into
    // it.
    static quarntest::TempDir folder;
    static const std::filesystem::path file = [] {
        const auto out = folder.path() / "d";
        const auto made =
            dravikctl({"samples", "data", "ledger", "--label", "dental-ledger", "--out", out.string()});
        // EXPECT rather than ASSERT, because ASSERT returns void and would not compile in a lambda
        // that returns a path. After a failure the tests still run, with a path that may not
        // exist.
        EXPECT_EQ(made.exitCode, 0) << made.standardError;
        return out / "ledger.json";
    }();
    return file;
}

TEST(LedgerCommand, PrintsOneToolResultOnOneLine) {
    const auto result =
        dravikctl({"ledger", ledgerFile().string(), "compare_card_sales", R"({"month":"2026-09"})"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::string& out = result.standardOutput;
    EXPECT_NE(out.find("58300172"), std::string::npos);
    EXPECT_NE(out.find(R"("difference":300000)"), std::string::npos);
    // Needed before the newline check: for empty output size() - 1 wraps to npos, which is also
    // what find returns, so that check would pass.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1);

    // A tool name is case-sensitive, and an unknown one is an answer on standard output, not a
    // failed run.
    const auto unknown = dravikctl({"ledger", ledgerFile().string(), "Summary"});
    ASSERT_EQ(unknown.exitCode, 0) << unknown.standardError;
    EXPECT_EQ(unknown.standardOutput, "{\"error\":\"모르는 도구: Summary\"}\n");
}

TEST(LedgerCommand, PrintsTheDayOverview) {
    const auto result = dravikctl({"ledger", ledgerFile().string(), "overview", "2026-09-30"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "오늘 수납\t361만원\n환자\t13명\n보험 거절\t1건\n영수증 없는 카드\t2건\n");
}

TEST(LedgerCommand, RefusesFilesThatDoNotDecodeAndArgumentsThatAreNoJSON) {
    quarntest::TempDir folder;
    const auto broken = folder.path() / "broken.json";
    quarntest::writeFile(broken, R"({"org": "rarir", "terminal": 3})");
    const auto result = dravikctl({"ledger", broken.string(), "summary"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find(broken.string()), std::string::npos) << result.standardError;
    EXPECT_TRUE(result.standardOutput.empty());

    const auto missing = dravikctl({"ledger", (folder.path() / "none.json").string(), "summary"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("none.json"), std::string::npos) << missing.standardError;

    // The ledger here is the good one, so exit code 2 can only come from the arguments.
    const auto notJSON = dravikctl({"ledger", ledgerFile().string(), "summary", "{month: 2026-09"});
    EXPECT_EQ(notJSON.exitCode, 2);
    const auto help = dravikctl({"ledger", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("overview"), std::string::npos)
        << help.standardOutput << help.standardError;
}

} // namespace
