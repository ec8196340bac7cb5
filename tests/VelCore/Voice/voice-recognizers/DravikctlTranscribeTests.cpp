/*
 * Runs the built dravikctl program with "voice transcribe" and judges it from outside, by exit
 * code, standard output and standard error. transcribe() starts the program in a chosen home with
 * fixed settings, and rows() splits its tab-separated output into fields. The two-speaker test
 * first fills the home with a stub runtime, while the engine and argument tests run in a home left
 * empty.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path twoSpeakers = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/two-speakers.wav";

// The extra entries are written last, so one with the name of a default replaces it, as
// VEL_LISTEN_ENGINE does in the engine test below.
quarntest::ProgramResult transcribe(const fs::path& home, const std::vector<std::string>& arguments,
                                    const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> all{"voice", "transcribe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment{
        {"DRAVIK_HOME", home.string()}, {"VEL_MEMORY_GB", "32"},         {"VEL_LISTEN_ENGINE", ""},
        {"VEL_VOICE_ENGINE", ""},       {"QUARNCORE_CHILD_SANDBOX", ""}, {"VEL_CHILD_SANDBOX", ""}};
    for (const auto& [name, value] : extra)
        environment[name] = value;
    return quarntest::runProgram(quarntest::builtTool("dravikctl"), all, environment);
}

// A blank line gives a row without fields, so callers check for that before they read row[0]. An
// empty cell between two tabs is kept, but a tab at the end of a line adds no last cell.
std::vector<std::vector<std::string>> rows(const std::string& output) {
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        found.push_back(fields);
    }
    return found;
}

TEST(DravikctlTranscribe, TwoSpeakersGiveFinalsOnBothChannels) {
    quarntest::TempDir dir;
    auto home = dir / "h";
    auto made = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/make-stub-runtime",
                                      {home.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;

    auto heard = transcribe(home, {twoSpeakers.string(), "--channels", "2"});
    ASSERT_EQ(heard.exitCode, 0) << heard.standardError;
    std::map<std::string, int> finals;
    std::map<std::string, int> lines;
    // Set at the first merged line; an update after it means the two kinds of output were mixed.
    bool linesStarted = false;
    for (const auto& row : rows(heard.standardOutput)) {
        ASSERT_FALSE(row.empty());
        if (row[0] == "update") {
            ASSERT_EQ(row.size(), 6u) << heard.standardOutput;
            EXPECT_FALSE(linesStarted) << "an update after the merged lines";
            // Partial updates are passed over: they have no merged line to match, so counting them
            // would break the comparison below.
            if (row[2] == "final") ++finals[row[1]];
        } else {
            ASSERT_EQ(row[0], "line") << heard.standardOutput;
            ASSERT_EQ(row.size(), 5u);
            EXPECT_EQ(row[4], "안녕하세요");
            linesStarted = true;
            ++lines[row[1]];
        }
    }
    // A channel that gave no final reads as 0 here, since operator[] adds the missing key, and the
    // check fails with the output shown.
    EXPECT_GE(finals["0"], 1) << heard.standardOutput;
    EXPECT_GE(finals["1"], 1) << heard.standardOutput;
    // One merged line is expected for each final, channel by channel.
    EXPECT_EQ(lines["0"], finals["0"]);
    EXPECT_EQ(lines["1"], finals["1"]);
}

TEST(DravikctlTranscribe, TheOnDeviceEngineIsUnsupportedHere) {
    quarntest::TempDir home;
    auto heard =
        transcribe(home.path(), {twoSpeakers.string(), "--channels", "2"}, {{"VEL_LISTEN_ENGINE", "apple"}});
    // Exit code 1 is for a well-formed command that cannot be carried out; bad arguments give 2,
    // as the next test checks.
    EXPECT_EQ(heard.exitCode, 1);
    EXPECT_THAT(heard.standardError, testing::HasSubstr("이 컴퓨터는 한국어 음성 인식을 지원하지 않는다"));
    EXPECT_EQ(heard.standardOutput, "");
}

TEST(DravikctlTranscribe, SaysWhatIsWrongWithTheArguments) {
    quarntest::TempDir home;
    struct Case {
        std::vector<std::string> arguments;
        const char* named;
    };
    // A channel count that is no number, a negative one, a missing file and no arguments. The
    // message has to name the offending text, or show the usage when there is none.
    for (const auto& c : {Case{{"--channels", "two", twoSpeakers.string()}, "two"},
                          Case{{"--channels", "-1", twoSpeakers.string()}, "-1"},
                          Case{{(home / "none.wav").string()}, "none.wav"}, Case{{}, "usage"}}) {
        auto result = transcribe(home.path(), c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.standardError, testing::HasSubstr(c.named));
    }
    auto help = transcribe(home.path(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.standardOutput, testing::HasSubstr("--channels N"));
}

} // namespace
