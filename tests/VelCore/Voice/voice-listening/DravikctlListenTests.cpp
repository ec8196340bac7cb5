/*
 * Runs the built dravikctl program as a child process and checks its exit code, its tab-separated
 * output rows and its error text. Tests that need recognition first create a stub runtime under a
 * temporary home, then write audio files whose speech is a square wave. Arguments go through
 * dravikctlListen, which adds the environment, and rowsStarting picks the rows of one kind from
 * the output. In these tests, exit code 2 goes with bad arguments or unreadable named files, and 1
 * with a recording or microphone that is not there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ListeningTestSupport.h"
#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The voice tools of `home`, silent and on a device without sound; Qwen recognition where a runtime is.
quarntest::ProgramResult dravikctlListen(const fs::path& home, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"voice"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(quarntest::builtTool("dravikctl"), all,
                                 {{"DRAVIK_HOME", home.string()},
                                  {"VEL_MEMORY_GB", "32"},
                                  {"VEL_VOICE_ENGINE", ""},
                                  {"VEL_LISTEN_ENGINE", ""},
                                  {"VEL_MUTE", "1"},
                                  {"QUARN_AUDIO_DEVICE", "null"},
                                  {"QUARN_AUDIO_SPEED", "20"},
                                  {"QUARNCORE_CHILD_SANDBOX", ""},
                                  {"VEL_CHILD_SANDBOX", ""}});
}

// Half a second of quiet, a second of a loud square wave, a second of quiet: one stretch of speech.
std::vector<float> oneUtterance() {
    // At 16000 samples a second these parts are 8000, 16000 and 16000 samples, 2.5 seconds in all.
    // The recording truth used below relies on this length and on speech from 0.5 to 1.5.
    std::vector<float> samples(8000, 0.0f);
    auto loud = listeningtest::square(16000, 0.3f);
    samples.insert(samples.end(), loud.begin(), loud.end());
    samples.insert(samples.end(), 16000, 0.0f);
    return samples;
}

std::vector<std::string> rowsStarting(const std::string& output, const std::string& start) {
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < output.size()) {
        auto end = output.find('\n', at);
        // Without a final newline end is npos, and substr cuts the oversized count at the end of
        // the text. The loop must then break, because npos + 1 wraps to 0 and would start over.
        // Output that ends in a newline adds no empty row.
        auto row = output.substr(at, end - at);
        if (row.starts_with(start)) rows.push_back(row);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return rows;
}

class DravikctlListen : public ::testing::Test {
  protected:
    void makeRuntime() {
        auto made = quarntest::runProgram(
            fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/make-stub-runtime", {home.string()});
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
    }

    quarntest::TempDir dir;
    // Initialised from dir, so it has to be declared after it.
    fs::path home = dir / "h";
};

TEST_F(DravikctlListen, HearsEveryChannelOfAFileInRealTime) {
    makeRuntime();
    auto file = dir / "two.wav";
    listeningtest::writeWav(file, {oneUtterance(), oneUtterance()}, 16000);
    auto heard = dravikctlListen(home, {"listen", file.string(), "--channels", "2", "--live"});
    ASSERT_EQ(heard.exitCode, 0) << heard.standardError;
    auto lines = rowsStarting(heard.standardOutput, "line\t");
    ASSERT_EQ(lines.size(), 2u) << heard.standardOutput;
    // Both speak at once here, so the order of their lines is open.
    std::set<std::string> channels;
    for (const auto& line : lines) {
        // The first tab of a row is at index 4, so searching from 5 finds the one after the
        // channel number: a row beginning "line", tab, "0", tab is cut to "line", tab, "0".
        channels.insert(line.substr(0, line.find('\t', 5)));
        EXPECT_TRUE(line.ends_with("\t안녕하세요")) << line;
    }
    EXPECT_EQ(channels, (std::set<std::string>{"line\t0", "line\t1"}));
    ASSERT_EQ(rowsStarting(heard.standardOutput, "seconds\t").size(), 1u);
}

TEST_F(DravikctlListen, APreparedSampleWithItsTruth) {
    makeRuntime();
    auto catalog = dir / "catalog";
    quarntest::writeFile(catalog / "packages.json", "[]");
    vel::AudioScript script;
    script.id = "calls/hello:1";
    script.title = "인사";
    script.layout = vel::AudioScript::Layout::mono;
    quarntest::writeFile(catalog / "content/scripts/calls.json", nlohmann::json::array({script}).dump());
    // The folder and file names are derived from the ids: the slash in sets/calls and both the
    // slash and the colon in calls/hello:1 become hyphens. Audio and truth share one base name,
    // which is how the program pairs them.
    auto folder = home / "samples" / "sets-calls";
    fs::create_directories(folder);
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({oneUtterance()}, 16000),
                           folder / "calls-hello-1.m4a", 48000);
    // The text ends in a full stop that the recognized line in the test above does not have, yet
    // the expected error row is zero, so punctuation must not count as an error.
    vel::RecordingTruth truth{"calls/hello:1", 2.5, {{"staff", 0, 0.5, 1.5, "안녕하세요."}}};
    quarntest::writeFile(folder / "calls-hello-1.json", nlohmann::json(truth).dump());

    auto heard = dravikctlListen(
        home, {"listen", "--catalog", catalog.string(), "--set", "sets/calls", "--script", "calls/hello:1"});
    ASSERT_EQ(heard.exitCode, 0) << heard.standardError;
    EXPECT_EQ(rowsStarting(heard.standardOutput, "line\t").size(), 1u) << heard.standardOutput;
    EXPECT_EQ(rowsStarting(heard.standardOutput, "cer\t"), (std::vector<std::string>{"cer\t0\t0"}))
        << heard.standardOutput;

    // The script exists in the catalog but has no recording under this set, so the message can
    // name it by its title.
    auto missing = dravikctlListen(
        home, {"listen", "--catalog", catalog.string(), "--set", "other", "--script", "calls/hello:1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("녹음 인사이 없다 — 먼저 준비하세요"), std::string::npos)
        << missing.standardError;
}

TEST_F(DravikctlListen, NamesWhatIsWrong) {
    auto file = dir / "one.wav";
    listeningtest::writeWav(file, {oneUtterance()}, 16000);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };
    // No runtime is created here, so each case has to fail without one. Leaving out --channels, or
    // --script beside --set, gives the usage text. The value nan is listed apart from 0 because
    // comparisons with it are false, so a plain test for zero or less would let it through. The
    // failure output reads arguments[1], so a case needs at least two arguments.
    for (const auto& c : {
             Case{{"listen", file.string()}, 2, "usage: voice listen"},
             Case{{"listen", file.string(), "--channels", "two"}, 2, "--channels"},
             Case{{"listen", file.string(), "--channels", "1000"}, 2, "--channels"},
             Case{{"listen", (dir / "none.wav").string(), "--channels", "1"}, 2, "none.wav"},
             Case{{"listen", file.string(), "--channels", "1", "--truth", (dir / "t.json").string()},
                  2,
                  "t.json"},
             Case{
                 {"listen", "--catalog", (dir / "nowhere").string(), "--set", "s"}, 2, "usage: voice listen"},
             Case{{"mic", "--seconds", "0"}, 2, "--seconds"},
             Case{{"mic", "--seconds", "nan"}, 2, "--seconds"},
             Case{{"mic", "--seconds", "0.2"}, 1, "마이크를 찾지 못했어요"},
         }) {
        auto result = dravikctlListen(home, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[1] << result.standardError;
        EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
    }
}

} // namespace
