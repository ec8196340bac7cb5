/*
 * Runs the quarnctl audio commands as separate processes and checks the files they leave behind.
 * Each test writes into its own temporary folder, tests the exit code first and then inspects the
 * result. ffprobe serves as an outside judge of codec, rate, channels and length, while
 * AudioKit::duration reads the ring's length in process.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "QuarnAI/Audio/AudioKit.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using quarntest::TempDir;

namespace {

// ffprobe's "key=value" lines for the first stream.
std::map<std::string, std::string> probeStream(const std::filesystem::path& file) {
    // Needs ffprobe at this fixed path. The options drop the section wrappers, leaving plain lines
    // such as sample_rate=24000.
    auto result =
        quarntest::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                   "stream=codec_name,sample_rate,channels,duration", "-of",
                                                   "default=noprint_wrappers=1", file.string()});
    // A fatal assertion cannot be used in a function that returns a value, so after a failure the
    // caller still gets a map, perhaps an empty one.
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    std::map<std::string, std::string> entries;
    std::istringstream in(result.standardOutput);
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}

TEST(QuarnctlAudio, ChimeIsAacAtTheAskedRate) {
    TempDir folder;
    auto file = folder / "out/c.m4a";
    auto result = quarntest::runQuarnctl({"audio", "chime", "--rate", "24000", "-o", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto stream = probeStream(file);
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["sample_rate"], "24000");
    EXPECT_EQ(stream["channels"], "1");
    // If ffprobe gave no duration, the lookup yields an empty string and std::stod throws, which
    // also fails the test.
    EXPECT_NEAR(std::stod(stream["duration"]), 1.9, 0.05);
}

TEST(QuarnctlAudio, RingInfoAndResample) {
    TempDir folder;
    auto ring = folder / "ring.m4a";
    ASSERT_EQ(quarntest::runQuarnctl({"audio", "ring", "--rings", "2", "--rate", "8000", "-o", ring.string()})
                  .exitCode,
              0);
    // An unreadable file counts as length 0, far outside the tolerance around 3.2 seconds.
    EXPECT_NEAR(quarn::AudioKit::duration(ring).value_or(0), 3.2, 0.05);

    auto info = quarntest::runQuarnctl({"audio", "info", ring.string()});
    ASSERT_EQ(info.exitCode, 0) << info.standardError;
    EXPECT_NE(info.standardOutput.find("8000 Hz"), std::string::npos) << info.standardOutput;
    EXPECT_NE(info.standardOutput.find("1 channel"), std::string::npos) << info.standardOutput;

    auto resampled = folder / "ring16.m4a";
    auto result = quarntest::runQuarnctl(
        {"audio", "resample", "--rate", "16000", ring.string(), "-o", resampled.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(probeStream(resampled)["sample_rate"], "16000");

    auto missing = quarntest::runQuarnctl({"audio", "info", (folder / "none.wav").string()});
    EXPECT_EQ(missing.exitCode, 1);
    // The file name must follow the colon directly, so the message carries no folder path.
    EXPECT_NE(missing.standardError.find("오디오를 읽지 못했다: none.wav"), std::string::npos);
}

} // namespace
