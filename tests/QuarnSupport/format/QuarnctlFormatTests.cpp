/*
 * Runs the quarnctl program and compares its exit code and output for the format and mem commands.
 * The rows reuse values from the library's own format tests, so a difference points at argument
 * parsing or printing.
 */
#include <gtest/gtest.h>

#include "common/RunProgram.h"
#include "common/TempDir.h"

using quarntest::runQuarnctl;

namespace {

TEST(QuarnctlFormat, PrintsDisplayTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"format", "size", "999999999"}, "1000 MB\n"},  {{"format", "gib", "17179869184"}, "16 GB\n"},
        {{"format", "duration", "61.9"}, "1분 1초\n"},   {{"format", "manwon", "123456789"}, "12,346만원\n"},
        {{"format", "won", "1234000"}, "1,234,000원\n"}, {{"format", "percent", "0.1234", "1"}, "12.3%\n"},
        {{"format", "clock", "65.4"}, "1:05\n"},         {{"format", "grouped", "-1234567"}, "-1,234,567\n"},
    };
    for (const auto& c : cases) {
        auto result = runQuarnctl(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args[1] << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput, c.out) << c.args[1];
    }
    // A malformed number and an unknown kind both exit with 2, not with the 0 of a printed text.
    EXPECT_EQ(runQuarnctl({"format", "size", "12kb"}).exitCode, 2);
    EXPECT_EQ(runQuarnctl({"format", "weight", "1"}).exitCode, 2);
}

TEST(QuarnctlFormat, MemReadsTheGivenMeminfo) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "meminfo", "MemTotal: 16000000 kB\nMemAvailable: 4000000 kB\n");
    auto result = runQuarnctl({"mem", "--meminfo", (dir / "meminfo").string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // Used is (16,000,000 - 4,000,000) * 1024 = 12,288,000,000. From 10 GB on no decimal is shown,
    // hence "12 GB", while 4.096 GB rounds to "4.1 GB".
    EXPECT_EQ(result.standardOutput, "used 12288000000 (12 GB)\navailable 4096000000 (4.1 GB)\n");
}

} // namespace
