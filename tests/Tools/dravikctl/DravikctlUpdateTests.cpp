/*
 * Runs the built dravikctl binary's update feed command on a feed file from the fixtures and
 * checks the exit code and the exact text printed. Both tests go through dravikctlUpdate, which
 * adds the command words, and sampleFeed, which gives the fixture's path. No network server is
 * involved: the base address is an argument that the feed's addresses are checked against.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/RunProgram.h"

namespace {

// Takes the arguments by value because it inserts the two command words in front of them.
quarntest::ProgramResult dravikctlUpdate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"update", "feed"});
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", arguments);
}

std::string sampleFeed() {
    return (std::filesystem::path(QUARN_SOURCE_DIR) / "tests/fixtures/update/feed.json").string();
}

TEST(DravikctlUpdate, PrintsTheFeedWithItsVerdict) {
    // The feed offers build 121 against an installed 120, hence "newer". System 11.9 is below the
    // minimum of 12, so a requiredSystem line follows; the verdict itself does not change.
    auto result = dravikctlUpdate({sampleFeed(), "--base", "https://u.test/dravik/beta/", "--installed",
                                   "120", "--running-os", "11.9"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "version\t1.5\n"
                                     "build\t121\n"
                                     "date\t2026-12-01T00:30:00Z\n"
                                     "bytes\t104857600\n"
                                     "url\thttps://u.test/dravik/beta/Dravik-1.5-121.zip\n"
                                     "install\tnone\n"
                                     "page\thttps://u.test/dravik/beta/notes.html\n"
                                     "minimumSystemVersion\t12\n"
                                     "verdict\tnewer\n"
                                     "requiredSystem\t12\n");
}

TEST(DravikctlUpdate, RefusalsAndBadArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
    };
    // A feed that is read but refused gives 1, with the reason on standard output. A missing file,
    // a missing --base and a system version that is not a number give 2.
    const Case cases[] = {
        // Another folder's feed names addresses outside it.
        {{sampleFeed(), "--base", "https://other.test/"},
         1,
         "disallowedURL(\"https://u.test/dravik/beta/Dravik-1.5-121.zip\")\n"},
        {{"/nonexistent/feed.json", "--base", "https://u.test/"}, 2, ""},
        {{sampleFeed()}, 2, ""},
        {{sampleFeed(), "--base", "https://u.test/dravik/beta/", "--running-os", "twelve"}, 2, ""},
    };
    for (const auto& testCase : cases) {
        auto result = dravikctlUpdate(testCase.arguments);
        EXPECT_EQ(result.exitCode, testCase.exitCode) << testCase.arguments[0] << result.standardError;
        EXPECT_EQ(result.standardOutput, testCase.output);
        // With exit code 2 standard output stays empty, so the explanation has to be on standard
        // error.
        if (testCase.exitCode == 2) {
            EXPECT_FALSE(result.standardError.empty());
        }
    }
}

} // namespace
