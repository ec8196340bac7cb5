/*
 * Checks which speech recognizer is chosen for a channel, how a recording is transcribed, and how
 * the on-device recognizer handles audio formats and a failed start. The choice depends on memory,
 * the installed asr model and two variables, so tests set these up before calling. Recordings are
 * written as WAV files and run either through the fake worker or through a scripted backend, and
 * the updates are collected in a log. A separate group replaces the recognizers with callbacks
 * that note their steps, to pin down the order of start, feed, finish and cancel across channels.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/RecordingRecognizer.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnAI/Speech/speech/SpeechTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "RecognizerTestSupport.h"
#include "VelCore/Voice/AppleChannelRecognizer.h"
#include "VelCore/Voice/ChannelRecognizers.h"
#include "VelCore/Voice/QwenChannelRecognizer.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "VelCore/Voice/voice-worker/VoiceWorkerFixture.h"

namespace {

using namespace voiceworkertest;
using namespace recognizertest;
using processtest::eventually;
using quarn::TranscriptUpdate;
using vel::ChannelRecognizers;
using vel::RecordingRecognizer;
using vel::VoiceEngineChoice;
using vel::VoiceModel;

const std::string unsupported = "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다";

std::shared_ptr<quarn::ScriptedSpeechBackend>
scriptedKorean(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json script{
        {"locales", {"ko-KR"}}, {"sampleRate", 48000}, {"results", nlohmann::json::array()}};
    // Keys in `extra` replace the defaults, so a test can supply results and keep the locale and
    // the sample rate.
    script.update(extra);
    return std::make_shared<quarn::ScriptedSpeechBackend>(script);
}

// A null `variable` leaves the environment alone; otherwise the named variable is set to "apple".
// PrintTo makes a failure show the name of the case instead of its raw bytes.
struct ChoiceCase {
    const char* name;
    int64_t memory;
    bool asr;
    const char* variable;
    VoiceEngineChoice::Listen expected;

    friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class RecognizerChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(RecognizerChoice, FollowsMemoryModelAndVariables) {
    voicetest::VoiceEnvironment environment;
    const auto& c = GetParam();
    if (c.asr) environment.install(VoiceModel::asr);
    if (c.variable) environment.set(c.variable, "apple");
    EXPECT_EQ(ChannelRecognizers::choose(c.memory), c.expected);
}

// 15 GiB is 15 × 1,073,741,824 = 16,106,127,360 bytes, and that exact amount is enough for Qwen
// while one byte less is not. The other rows have 64 GiB, so what decides them is the variable or
// the absent model and not the memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecognizerChoice,
    testing::Values(
        ChoiceCase{"exactly15GiB", 16106127360, true, nullptr, VoiceEngineChoice::Listen::qwen},
        ChoiceCase{"oneByteLess", 16106127359, true, nullptr, VoiceEngineChoice::Listen::apple},
        ChoiceCase{"listenApple", 68719476736, true, "VEL_LISTEN_ENGINE", VoiceEngineChoice::Listen::apple},
        ChoiceCase{"voiceApple", 68719476736, true, "VEL_VOICE_ENGINE", VoiceEngineChoice::Listen::apple},
        ChoiceCase{"noModel", 68719476736, false, nullptr, VoiceEngineChoice::Listen::apple}),
    [](const auto& info) { return std::string(info.param.name); });

class ChannelRecognizersMake : public VoiceWorkerTest {};

// The same environment gives Qwen at 15 GiB and the on-device recognizer at 14. The casts prove
// which class was made, and the channel number and the live flag must arrive in it unchanged.
TEST_F(ChannelRecognizersMake, MakesTheChosenRecognizerForTheChannel) {
    environment.install(VoiceModel::asr);
    environment.memoryGB("15");
    auto qwen = ChannelRecognizers::make(2, true, nullptr, vel::RecognizerEngines{worker.get(), nullptr});
    auto* made = dynamic_cast<vel::QwenChannelRecognizer*>(qwen.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->channel(), 2);
    EXPECT_TRUE(made->live());

    environment.memoryGB("14");
    auto apple = ChannelRecognizers::make(1, true, nullptr);
    ASSERT_NE(dynamic_cast<vel::AppleChannelRecognizer*>(apple.get()), nullptr);
    EXPECT_EQ(apple->channel(), 1);
}

// runFast over the fake worker (Qwen, 32 GiB) or, with VEL_LISTEN_ENGINE=apple, over a scripted
// on-device recognizer.
class RunFastTest : public VoiceWorkerTest {
  protected:
    void SetUp() override { environment.memoryGB("32"); }

    fs::path wav(const std::vector<std::vector<float>>& channels, double rate = 48000) {
        // The counter gives each recording of a test its own name, so a later one does not
        // overwrite an earlier one.
        auto file = environment.home() / ("audio-" + std::to_string(++files) + ".wav");
        speechtest::writeWav(file, channels, int(rate));
        return file;
    }
    // With no speech backend passed, the engines carry a null one, and choosing the on-device
    // recognizer then fails as unsupported.
    void run(const fs::path& file, int channels, std::shared_ptr<quarn::SpeechBackend> speech = nullptr) {
        RecordingRecognizer::runFast(file, channels, log.handler(),
                                     vel::RecognizerEngines{worker.get(), speech});
    }

    UpdateLog log;
    int files = 0;
};

// 2.5 s at 48,000 Hz are 120,000 frames: two full slices of 48,000 and a last one of 24,000, which
// is fed as it is and not padded.
TEST_F(RunFastTest, FeedsOneSecondSlices) {
    environment.set("VEL_LISTEN_ENGINE", "apple");
    auto backend = scriptedKorean();
    run(wav({quiet(2.5)}), 1, backend);
    EXPECT_EQ(backend->fedBuffers(), (std::vector<std::vector<uint32_t>>{{48000, 48000, 24000}}));
}

TEST_F(RunFastTest, AMonoFileOnTwoChannelsReportsEachStretchTwice) {
    installFake({}, {VoiceModel::asr});
    run(wav({joined({quiet(0.5), tone(1.0), quiet(1.0)})}), 2);
    auto updates = log.updates();
    ASSERT_EQ(updates.size(), 2u);
    // The order in which the two channels report is not fixed, so the updates are sorted before
    // they are compared.
    std::sort(updates.begin(), updates.end(),
              [](const TranscriptUpdate& a, const TranscriptUpdate& b) { return a.channel < b.channel; });
    EXPECT_EQ(updates[0].channel, 0);
    EXPECT_EQ(updates[1].channel, 1);
    for (const auto& update : updates)
        EXPECT_TRUE(update.isFinal);
    EXPECT_EQ(updates[0].start, updates[1].start);
    EXPECT_EQ(updates[0].end, updates[1].end);
    // The tone begins at 0.5 s, but the stretch is expected to start a little earlier, between 0.2
    // and 0.4 s.
    EXPECT_NEAR(updates[0].start, 0.3, 0.1);
}

// With zero channels a readable file gives no updates and starts no worker. The file is still
// opened, so a broken one fails even when no channel was asked for.
TEST_F(RunFastTest, ZeroChannelsReportNothingAndAnUnreadableFileFails) {
    installFake({}, {VoiceModel::asr});
    run(wav({joined({tone(1.0), quiet(1.0)})}), 0);
    EXPECT_TRUE(log.updates().empty());
    EXPECT_TRUE(launches().empty());

    auto broken = environment.home() / "broken.wav";
    quarntest::writeFile(broken, "RIFF not a wave file");
    EXPECT_THROW(run(broken, 0), std::exception);
    EXPECT_THROW(run(environment.home() / "missing.wav", 1), std::exception);
    EXPECT_TRUE(log.updates().empty());
}

// The variable wins over the installed asr model. No backend is passed, so the run ends with the
// unsupported error, and it does not fall back to starting the worker.
TEST_F(RunFastTest, TheOnDeviceRecognizerIsUnsupportedHere) {
    installFake({}, {VoiceModel::asr});
    environment.set("VEL_LISTEN_ENGINE", "apple");
    EXPECT_EQ(failureOf([&] { run(wav({tone(1.0)}), 2); }), unsupported);
    EXPECT_TRUE(launches().empty());
}

TEST_F(RunFastTest, TheOnDeviceRecognizersStampTheirChannels) {
    environment.set("VEL_VOICE_ENGINE", "apple");
    auto backend = scriptedKorean({{"results", {{{"start", 0.0}, {"end", 0.5}, {"text", "안녕하세요"}}}}});
    run(wav({tone(1.0), tone(1.0)}), 2, backend);
    std::vector<int> finals;
    // Updates that are not final may appear as well, so their text is checked but they are not
    // counted. Each channel must end with exactly one final update, and the sorting makes their
    // order irrelevant.
    for (const auto& update : log.updates()) {
        EXPECT_EQ(update.text, "안녕하세요");
        if (update.isFinal) finals.push_back(update.channel);
    }
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(finals, (std::vector<int>{0, 1}));
}

// The file transcription as every recognizer goes through it: which of its steps ran, channel by channel.
class FileTranscription : public testing::Test {
  protected:
    quarn::RecordingRecognizer::FileChannel channel(int number) {
        return {
            [this, number](const quarn::CancelToken&) {
                // The step is noted before the throw, so a start or finish that fails still shows
                // up in the list.
                note("start", number);
                if (failStart == number) throw quarn::QuarnError("start " + std::to_string(number));
            },
            [this, number](const quarn::SharedPcmBuffer&) { note("feed", number); },
            [this, number](const quarn::CancelToken&) {
                note("finish", number);
                if (failFinish == number) throw quarn::QuarnError("finish " + std::to_string(number));
            },
            [this, number] { note("cancel", number); },
        };
    }
    void note(const std::string& step, int number) {
        std::string entry = step + " " + std::to_string(number);
        // Feeds to the same channel in a row count as one step, which keeps the tests independent
        // of how many slices a file is cut into. Other steps are kept even when repeated, so a
        // second cancel would be seen.
        if (steps.empty() || steps.back() != entry || step != "feed") steps.push_back(entry);
    }
    // Returns the message of the error that ended the transcription, or an empty string when it
    // went through.
    std::string transcribe(int channels) {
        try {
            quarn::RecordingRecognizer::recognizeFile(file, channels,
                                                      [this](int number) { return channel(number); });
        } catch (const quarn::QuarnError& error) {
            return error.message;
        }
        return {};
    }

    void SetUp() override { speechtest::writeWav(file, {quiet(1.5, 16000), quiet(1.5, 16000)}, 16000); }

    quarntest::TempDir dir;
    fs::path file = dir / "two.wav";
    // Channel numbers start at 0, so -1 means that no channel fails.
    int failStart = -1;
    int failFinish = -1;
    std::vector<std::string> steps;
};

TEST_F(FileTranscription, AllStartBeforeAnyFeedAndAllAreFedBeforeAnyFinish) {
    EXPECT_EQ(transcribe(2), "");
    EXPECT_EQ(steps,
              (std::vector<std::string>{"start 0", "start 1", "feed 0", "feed 1", "finish 0", "finish 1"}));
}

// Channel 1 is cancelled although its own start failed, because it may have been half set up.
// Channel 2 was never started and gets no cancel, and nothing is fed.
TEST_F(FileTranscription, AFailedStartCancelsTheStartedOnes) {
    failStart = 1;
    EXPECT_EQ(transcribe(3), "start 1");
    EXPECT_EQ(steps, (std::vector<std::string>{"start 0", "start 1", "cancel 0", "cancel 1"}));
}

// A finish that throws leaves its channel unfinished, so channel 0 is cancelled along with channel
// 1, whose finish is no longer tried.
TEST_F(FileTranscription, AFailedFinishCancelsTheUnfinishedOnes) {
    failFinish = 0;
    EXPECT_EQ(transcribe(2), "finish 0");
    EXPECT_EQ(steps, (std::vector<std::string>{"start 0", "start 1", "feed 0", "feed 1", "finish 0",
                                               "cancel 0", "cancel 1"}));
}

// The second buffer has the format of the first and reuses its converter. A new rate makes the
// second converter, and going from one channel to two makes the third.
TEST(AppleChannelRecognizer, ANewSourceFormatMakesANewConverter) {
    auto backend = scriptedKorean();
    vel::AppleChannelRecognizer apple(0, nullptr, backend);
    apple.start();
    apple.feed(quarn::AudioKit::makeBuffer({quiet(0.1)}, 48000));
    apple.feed(quarn::AudioKit::makeBuffer({quiet(0.1)}, 48000));
    EXPECT_EQ(apple.convertersMade(), 1);
    apple.feed(quarn::AudioKit::makeBuffer({quiet(0.1, 44100)}, 44100));
    EXPECT_EQ(apple.convertersMade(), 2);
    apple.feed(quarn::AudioKit::makeBuffer({quiet(0.1), quiet(0.1)}, 48000));
    EXPECT_EQ(apple.convertersMade(), 3);
    apple.finish();
}

// No backend is passed, so the start fails. The calls after it must do nothing: the fed buffer
// makes no converter, and neither finish nor cancel reports an update.
TEST(AppleChannelRecognizer, AfterAFailedStartEverythingReturnsAtOnce) {
    UpdateLog log;
    vel::AppleChannelRecognizer apple(1, log.handler());
    EXPECT_EQ(failureOf([&] { apple.start(); }), unsupported);
    apple.feed(quarn::AudioKit::makeBuffer({tone(0.5)}, 48000));
    EXPECT_EQ(apple.convertersMade(), 0);
    apple.finish();
    apple.cancel();
    EXPECT_TRUE(log.updates().empty());
}

} // namespace
