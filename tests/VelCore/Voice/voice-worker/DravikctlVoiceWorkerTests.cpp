/*
 * Runs the built dravikctl as a child process and checks the exit code, output and error text of
 * its voice subcommands. One test fills a home with the make-stub-runtime fixture and sends ping,
 * transcribe, load and strays to it in turn, so the log read at the end adds up the runs before
 * it. The other uses an empty home to tell missing tools from bad arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "VelCore/Voice/VoiceFiles.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The variables point the tool at the test's own home and blank both sandbox settings, whatever
// the calling shell has set.
quarntest::ProgramResult dravikctlVoice(const fs::path& home, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"voice"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(
        quarntest::builtTool("dravikctl"), all,
        {{"DRAVIK_HOME", home.string()}, {"QUARNCORE_CHILD_SANDBOX", ""}, {"VEL_CHILD_SANDBOX", ""}});
}

TEST(DravikctlVoiceWorker, TalksToTheWorkerOfAStubRuntime) {
    quarntest::TempDir dir;
    auto home = dir / "h";
    auto made = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/make-stub-runtime",
                                      {home.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;

    auto ping = dravikctlVoice(home, {"ping"});
    ASSERT_EQ(ping.exitCode, 0) << ping.standardError;
    EXPECT_NE(ping.standardOutput.find("done\ttrue\n"), std::string::npos) << ping.standardOutput;

    // A second of tone, which the recognizer takes for one stretch of speech, then quiet.
    auto audio = dir / "said.wav";
    // 32000 samples at 16000 a second make two seconds; the loop fills the first 16000, and the
    // rest stays zero.
    std::vector<float> said(32000, 0.0F);
    for (size_t i = 0; i < 16000; ++i)
        said[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
    vel::writeWAV(said, audio, 16000);
    auto heard = dravikctlVoice(home, {"transcribe", audio.string()});
    ASSERT_EQ(heard.exitCode, 0) << heard.standardError;
    EXPECT_TRUE(heard.standardOutput.starts_with("update\t0\tfinal\t")) << heard.standardOutput;
    // The match spans the line break: the update has to end with the text and the line record has
    // to follow it directly.
    EXPECT_NE(heard.standardOutput.find("\t안녕하세요\nline\t0\t"), std::string::npos)
        << heard.standardOutput;
    EXPECT_TRUE(heard.standardOutput.ends_with("\t안녕하세요\n")) << heard.standardOutput;

    auto load = dravikctlVoice(home, {"load", "asr"});
    ASSERT_EQ(load.exitCode, 0) << load.standardError;
    EXPECT_EQ(load.standardOutput, "loaded\tasr\n");

    // Empty output means that none of the three commands above left a worker behind.
    auto strays = dravikctlVoice(home, {"strays"});
    EXPECT_EQ(strays.exitCode, 0) << strays.standardError;
    EXPECT_EQ(strays.standardOutput, "");

    // Both ends of every run are in the log.
    std::string log = quarntest::readFile(home / "logs" / "voice.log");
    size_t starts = 0;
    for (size_t at = log.find(" voice-worker start "); at != std::string::npos;
         at = log.find(" voice-worker start ", at + 1))
        ++starts;
    // Ping, transcribe and load start one worker each; strays starts none.
    EXPECT_EQ(starts, 3u) << log;
}

TEST(DravikctlVoiceWorker, SaysWhatIsMissing) {
    quarntest::TempDir home;
    auto ping = dravikctlVoice(home.path(), {"ping"});
    EXPECT_EQ(ping.exitCode, 1);
    EXPECT_NE(ping.standardError.find("음성 도구가 설치되지 않았다"), std::string::npos)
        << ping.standardError;

    // The tools are absent here too, yet a bad argument gives 2 instead of the 1 above.
    auto unknown = dravikctlVoice(home.path(), {"load", "whisper"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.standardError.find("whisper"), std::string::npos) << unknown.standardError;

    auto missing = dravikctlVoice(home.path(), {"transcribe", (home / "none.wav").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.standardError.find("none.wav"), std::string::npos) << missing.standardError;
}

} // namespace
