/*
 * Runs the built dravikctl program's "voice" commands for writing WAV files, showing the status
 * and cutting audio into stretches. voiceCommand() fills in the settings a test leaves out, so
 * that each run states its memory figure and engines. Expected values are worked out from the
 * input: bytes for WAV files, rows for the status, and times and sample counts for the segments.
 * Exit code 2 stands for arguments that cannot be read, and 1 for a command that fails on readable
 * ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "VelCore/Voice/VoiceFiles.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

std::filesystem::path voiceDravikctl() {
    return std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

quarntest::ProgramResult voiceCommand(const std::vector<std::string>& arguments,
                                      std::map<std::string, std::string> environment = {}) {
    // try_emplace leaves a value given by the test alone and adds the empty one just where the
    // name is missing.
    for (const char* name : {"VEL_MEMORY_GB", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE"})
        environment.try_emplace(name, "");
    return quarntest::runProgram(voiceDravikctl(), arguments, environment);
}

TEST(DravikctlVoice, WavWritesTheSamplesAfterTheHeader) {
    quarntest::TempDir dir;
    // Nothing here creates the "out" folder; the command has to do so.
    auto out = dir / "out/a.wav";
    auto result = voiceCommand({"voice", "wav", "--rate", "16000", "-o", out.string(), "0.5", "-0.5"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    std::string data = quarntest::readFile(out);
    // A 44-byte header and two samples of two bytes each.
    ASSERT_EQ(data.size(), 48u);
    // 0.5 * 32767 = 16383.5 is cut to 16383, 0x3FFF, and -0.5 becomes -16383, 0xC001. The low byte
    // comes first in both.
    EXPECT_EQ(data.substr(44), std::string("\xff\x3f\x01\xc0", 4));
}

TEST(DravikctlVoice, WavRefusesWhatIsNotANumber) {
    quarntest::TempDir dir;
    auto out = (dir / "a.wav").string();
    // A rate that is no number, a sample with a letter after its digits and a missing rate. The
    // second shows that a number must be read to its end.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"voice", "wav", "--rate", "fast", "-o", out, "0.5"},
             {"voice", "wav", "--rate", "16000", "-o", out, "0.5x"},
             {"voice", "wav", "-o", out, "0.5"},
         }) {
        auto result = voiceCommand(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments[3];
    }
    // Zero is a number, so the arguments can be read and the refusal comes from writing the WAV:
    // exit code 1, not 2.
    auto zeroRate = voiceCommand({"voice", "wav", "--rate", "0", "-o", out, "0.5"});
    EXPECT_EQ(zeroRate.exitCode, 1);
    EXPECT_NE(zeroRate.standardError.find("WAV 표본 빈도"), std::string::npos) << zeroRate.standardError;
    // One check covers the four commands, as they share the same output path.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(DravikctlVoice, StatusNamesTheEnginesOfTheMemoryFigure) {
    quarntest::TempDir home;
    auto result = voiceCommand({"voice", "status"}, {{"VEL_MEMORY_GB", "12"}, {"DRAVIK_HOME", home.path()}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::string& out = result.standardOutput;
    // 12 GiB in bytes: 12 * 1073741824.
    EXPECT_NE(out.find("memory\t12884901888\n"), std::string::npos) << out;
    // The home is empty, so nothing can speak yet; the next row still names the Qwen voice meant
    // for this memory size.
    EXPECT_NE(out.find("speaking\tnone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("qwenVoice\tqttsSmall\n"), std::string::npos) << out;
    // The system's recognizer listens at this size; it knows no Korean here, and the row says so.
    EXPECT_NE(out.find("listening\tapple\t불가 — 이 컴퓨터는 한국어 음성 인식을 지원하지 않는다\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("speechLabel\tApple 음성 인식 (apple.speech)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("model\tasr\tnot installed\tmissing 2967859030\n"), std::string::npos) << out;
    EXPECT_NE(out.find("model\tqttsSmall\tnot installed\tmissing 2491299138\n"), std::string::npos) << out;
}

// A memory figure that is not one is said once and the machine's memory counts.
TEST(DravikctlVoice, AnInvalidMemorySettingIsSaidOnceAndTheMachinesMemoryCounts) {
    quarntest::TempDir home;
    // A run without a figure gives the machine's own memory line to compare with, and shows that
    // standard error stays empty when nothing is wrong.
    const auto machine = voiceCommand({"voice", "status"}, {{"DRAVIK_HOME", home.path()}});
    ASSERT_EQ(machine.exitCode, 0) << machine.standardError;
    EXPECT_EQ(machine.standardError, "");
    // Gives the row without its line break, or an empty string if there is none.
    const auto memoryLine = [](const std::string& out) {
        const size_t at = out.find("memory\t");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    // No number, one beyond the range of a double, a number with a unit, a negative one and zero:
    // each must be refused as a whole, not read in part or rounded to fit.
    const struct {
        const char* setting;
        const char* shown;
    } cases[] = {{"abc", "abc"},
                 {"1e400", "1e400"},
                 {"64GB", "64GB"},
                 {"-5", "-5"},
                 {"0", "0"},
                 // A line break in the value is shown escaped: the message stays on its one line.
                 {"64\n", "64\\n"}};
    for (const auto& item : cases) {
        const std::string setting = item.setting;
        const auto result =
            voiceCommand({"voice", "status"}, {{"VEL_MEMORY_GB", setting}, {"DRAVIK_HOME", home.path()}});
        ASSERT_EQ(result.exitCode, 0) << setting << ": " << result.standardError;
        EXPECT_EQ(memoryLine(result.standardOutput), memoryLine(machine.standardOutput)) << setting;
        const std::string said = "환경 변수 VEL_MEMORY_GB의 값 \"" + std::string(item.shown) + "\"";
        const size_t first = result.standardError.find(said);
        EXPECT_NE(first, std::string::npos) << setting << ": " << result.standardError;
        // Searching again from one character past the first hit finds a repeat anywhere after it.
        EXPECT_EQ(result.standardError.find(said, first + 1), std::string::npos)
            << "once: " << result.standardError;
        // The text is cut at the first line break after the value, so the second half of the
        // message has to stand on the same line. Without a break, the rest of the output is taken.
        const size_t end = result.standardError.find('\n', first);
        EXPECT_NE(result.standardError.substr(first, end - first).find("이 컴퓨터의 메모리를 씁니다"),
                  std::string::npos)
            << "one line: " << result.standardError;
    }
}

TEST(DravikctlVoice, SegmentPrintsTheEventsOfAnyAudioFileAt16kHz) {
    quarntest::TempDir dir;
    // At 48 kHz: a quiet second, half a second of a loud tone, a quiet second.
    std::vector<float> samples(120000, 0.0F);
    // Samples 48000 to 71999 are the time from 1.0 to 1.5 s. The sign changes every 24 samples,
    // which makes a 1 kHz square wave at 48 kHz.
    for (size_t i = 48000; i < 72000; ++i)
        samples[i] = (i / 24) % 2 ? 0.3F : -0.3F;
    auto file = dir / "call.wav";
    vel::writeWAV(samples, file, 48000);
    auto result = voiceCommand({"voice", "segment", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;

    // One final: 0.2 s before the second loud frame's start, to 0.15 s after the tone.
    std::istringstream lines(result.standardOutput);
    std::string kind;
    double start = 0, end = 0;
    size_t count = 0;
    lines >> kind >> start >> end >> count;
    EXPECT_EQ(kind, "final") << result.standardOutput;
    EXPECT_NEAR(start, 0.8, 0.03);
    EXPECT_NEAR(end, 1.65, 0.03);
    // The count is in samples at 16 kHz although the file has 48 kHz: 0.8 to 1.65 s makes about
    // 0.85 * 16000 = 13600.
    EXPECT_EQ(count, static_cast<size_t>(std::lround((end - start) * 16000)));
    // A single line break means a single event, with no partial before the final.
    EXPECT_EQ(std::count(result.standardOutput.begin(), result.standardOutput.end(), '\n'), 1)
        << result.standardOutput;

    auto missing = voiceCommand({"voice", "segment", (dir / "none.wav").string()});
    // A missing file gives 1 here, while "voice transcribe" answers it with 2.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("none.wav"), std::string::npos) << missing.standardError;
}

} // namespace
