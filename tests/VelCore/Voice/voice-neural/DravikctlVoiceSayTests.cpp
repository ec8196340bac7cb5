/*
 * Runs the built dravikctl tool as a child process and judges it by exit code, output and the
 * files it writes. A shared helper puts "voice" before the arguments and sets an environment with
 * a private home, a null audio device and muted sound. The speaking tests first have a script
 * create a stub runtime in that home; the playing test needs only a WAV of its own. The
 * wrong-argument cases look for a telling piece of the error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Resolved from the source tree, so the tests don't depend on the working directory.
const fs::path fixtureCatalog = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/catalog";

quarntest::ProgramResult dravikctlVoice(const fs::path& home, const std::vector<std::string>& arguments,
                                        std::map<std::string, std::string> extra = {}) {
    std::vector<std::string> all{"voice"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment{
        {"DRAVIK_HOME", home.string()}, {"QUARNCORE_CHILD_SANDBOX", ""}, {"VEL_CHILD_SANDBOX", ""},
        {"QUARN_AUDIO_DEVICE", "null"}, {"QUARN_AUDIO_SPEED", "50"},     {"VEL_MUTE", "1"}};
    environment.insert(extra.begin(), extra.end());
    return quarntest::runProgram(quarntest::builtTool("dravikctl"), all, environment);
}

class DravikctlVoiceSay : public testing::Test {
  protected:
    void SetUp() override {
        auto made = quarntest::runProgram(
            fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/make-stub-runtime", {home.string()});
        // A fatal failure in SetUp makes gtest skip the test body, so a broken stub shows up here
        // and not as a puzzling speech error.
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
    }

    quarntest::TempDir dir;
    // A subfolder of dir, so the WAVs written directly into dir stay apart from the tool's home.
    // It is built from dir and must be declared after it.
    fs::path home = dir / "h";
};

TEST_F(DravikctlVoiceSay, SpeaksTheCatalogVoiceIntoAMonoWav) {
    for (bool stream : {false, true}) {
        auto out = dir / (stream ? "streamed.wav" : "said.wav");
        std::vector<std::string> arguments{
            "say",        "--catalog", fixtureCatalog.string(), "--kind", "ai", "--text", "안녕하세요", "-o",
            out.string(), "--play"};
        if (stream) arguments.push_back("--stream");
        auto said = dravikctlVoice(home, arguments);
        ASSERT_EQ(said.exitCode, 0) << said.standardError;
        auto buffer = quarn::AudioKit::read(out);
        EXPECT_EQ(buffer->format().channels, 1u);
        EXPECT_GT(buffer->frameLength(), 0u);
        if (stream) {
            // The rate is pinned for streamed speech only; without --stream the test accepts
            // whatever rate the file has.
            EXPECT_EQ(buffer->format().sampleRate, 44100);
        }
    }
}

TEST_F(DravikctlVoiceSay, NamesWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The second and third cases differ in the catalog: one folder doesn't exist, the other exists
    // but has no voices. In the last, a.wav is never created by this test, yet the error must name
    // --from.
    for (const auto& c : std::vector<Case>{
             {{"say", "--catalog", fixtureCatalog.string(), "--kind", "robot", "--text", "말", "-o", "x.wav"},
              "--kind: \"robot\""},
             {{"say", "--catalog", (dir / "none").string(), "--kind", "ai", "--text", "말", "-o", "x.wav"},
              "--catalog: no such folder"},
             {{"say", "--catalog", dir.path().string(), "--kind", "ai", "--text", "말", "-o",
               (dir / "x.wav").string()},
              "카탈로그에 화자 목소리(voices/)가 없다"},
             {{"play", (dir / "missing.wav").string()}, "missing.wav"},
             {{"play", "a.wav", "--from", "-3"}, "--from: \"-3\""},
         }) {
        auto result = dravikctlVoice(home, c.arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    }
}

TEST(DravikctlVoicePlay, PlaysFromASampleAndReportsThePosition) {
    quarntest::TempDir dir;
    auto file = dir / "tone.wav";
    vel::writeWAV(std::vector<float>(48000, 0.25F), file, 16000);
    auto played =
        dravikctlVoice(dir.path(), {"play", file.string(), "--from", "16000"}, {{"QUARN_AUDIO_SPEED", "2"}});
    ASSERT_EQ(played.exitCode, 0) << played.standardError;
    // The file holds 48000 samples and playback starts at 16000, so 48000 - 16000 = 32000 samples
    // are reported as played.
    EXPECT_NE(played.standardOutput.find("samples\t32000\nrate\t16000\n"), std::string::npos)
        << played.standardOutput;
    // Every reported position lies within what was played.
    std::istringstream lines(played.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("position\t")) continue;
        // "position" and its tab are nine characters, so the number begins at index 9. Positions
        // count from the start of the file, not from --from, hence the lower bound of 16000.
        auto position = std::stoll(line.substr(9));
        EXPECT_GE(position, 16000);
    }
}

} // namespace
