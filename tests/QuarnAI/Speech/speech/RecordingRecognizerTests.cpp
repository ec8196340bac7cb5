/*
 * Plays freshly written WAV files through an AudioEngine on a null device and checks what
 * RecordingRecognizer and MicRecognizer deliver. During playback the audio is tapped and fed to
 * one recognizer per channel; results reach an UpdateLog from result tasks, and positions reach a
 * handler on the main queue. For a recording, start prepares the engine, play goes on to the end
 * or throws when cancelled, run covers both and stop tears everything down. A play without a start
 * before it is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "QuarnAI/Speech/MicRecognizer.h"
#include "QuarnAI/Speech/RecordingRecognizer.h"
#include "SpeechTestSupport.h"
#include "common/TempDir.h"

namespace quarn {
namespace {

using speechtest::koreanBackend;
using speechtest::speedyNullDevice;
using speechtest::UpdateLog;

class RecordingRecognizerTest : public ::testing::Test {
  protected:
    // A value inherited from the environment would silence the tests, and the muting test leaves
    // one behind, so it is cleared on both sides.
    void SetUp() override { unsetenv("VEL_MUTE"); }
    void TearDown() override {
        unsetenv("VEL_MUTE");
        // Result tasks write to the log, a member that is destroyed soon after this returns.
        speechtest::waitForResultTasks();
    }

    // Channel c gets a wave of amplitude 0.2 + 0.1 × c, so the channels of one file differ. The
    // default rate is the one the scripted backend asks for.
    std::filesystem::path recording(const std::string& name, int channels, size_t frames, int rate = 16000) {
        std::vector<std::vector<float>> data;
        for (int c = 0; c < channels; ++c)
            data.push_back(speechtest::wave(frames, 0.2f + 0.1f * float(c)));
        auto file = dir.path() / name;
        speechtest::writeWav(file, data, rate);
        return file;
    }

    // Positions as the main queue received them, read on the main queue after everything posted so far.
    std::vector<double> positionsSoFar() {
        std::vector<double> copy;
        queue.sync([&] { copy = positions; }, CancelToken());
        return copy;
    }

    quarntest::TempDir dir;
    std::shared_ptr<NullAudioDevice> device = speedyNullDevice();
    // Built from device, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>(device);
    std::shared_ptr<ScriptedSpeechBackend> backend = koreanBackend();
    UpdateLog log;
    // Touched only on the main queue.
    std::vector<double> positions;
    RecordingRecognizer::PositionHandler keepPosition = [this](double seconds) {
        positions.push_back(seconds);
    };
    // Last, so it goes first: no late position reaches the members above.
    ThreadMainQueue queue;
};

TEST_F(RecordingRecognizerTest, EachChannelGoesToItsOwnRecognizer) {
    // 24,000 frames at 16,000 Hz last 1.5 s, past the last scripted end at 1.2 s, so every result
    // falls due within the file.
    auto file = recording("call.wav", 2, 24000);
    RecordingRecognizer recognizer(file, 2, queue, backend, engine);
    recognizer.run(std::ref(log), keepPosition, CancelToken());

    auto left = log.finals(0);
    auto right = log.finals(1);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].text, " 여보세요 ");
    EXPECT_EQ(left[1].text, "네 말씀하세요");
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].text, "안녕하세요");
    auto fed = backend->fedBuffers();
    ASSERT_EQ(fed.size(), 2u);
    for (const auto& buffers : fed) {
        uint64_t total = 0;
        for (auto frames : buffers)
            total += frames;
        // The exact total shows that no frame is lost or fed twice between taps. Only the first
        // buffer is checked for its size, as the last may be shorter.
        EXPECT_EQ(total, 24000u);
        EXPECT_EQ(buffers.front(), AudioEngine::tapFrames);
    }
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(RecordingRecognizerTest, AMonoFileFeedsEveryRecognizer) {
    auto file = recording("mono.wav", 1, 16000);
    RecordingRecognizer recognizer(file, 2, queue, backend, engine);
    recognizer.run(std::ref(log), keepPosition, CancelToken());
    // The file ends at 1.0 s, inside the entry from 0.6 to 1.2 s. That entry still arrives as
    // final because run finishes its recognizers after playback.
    EXPECT_EQ(log.finals(0).size(), 2u);
    EXPECT_EQ(log.finals(1).size(), 1u);
    // The single channel is handed to both recognizers in the same pieces.
    EXPECT_EQ(backend->fedBuffers()[0], backend->fedBuffers()[1]);
}

TEST_F(RecordingRecognizerTest, NoChannelsStillPlaysToTheEnd) {
    auto file = recording("quiet.wav", 1, 8000);
    RecordingRecognizer recognizer(file, 0, queue, backend, engine);
    // With no channels there is no analysis to begin. Start only gets the engine ready: not a
    // frame is rendered until play is called.
    recognizer.start(std::ref(log), CancelToken());
    EXPECT_EQ(backend->analysesStarted(), 0);
    EXPECT_EQ(engine->player().renderedFrames(), 0u);
    recognizer.play(keepPosition, CancelToken());
    EXPECT_EQ(engine->player().renderedFrames(), 8000u);
    EXPECT_TRUE(log.updates().empty());
}

TEST_F(RecordingRecognizerTest, PositionsNeverPassTheDurationAndEndWithIt) {
    // 100,000 frames at 8,000 Hz are exactly 12.5 s, which a double holds without rounding, so the
    // last position can be compared for equality.
    auto file = recording("long.wav", 1, 100000, 8000);
    RecordingRecognizer recognizer(file, 1, queue, backend, engine);
    recognizer.run(std::ref(log), keepPosition, CancelToken());
    auto seen = positionsSoFar();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 12.5);
    for (double seconds : seen) {
        EXPECT_GE(seconds, 0.0);
        EXPECT_LE(seconds, 12.5);
    }
}

TEST_F(RecordingRecognizerTest, StopDuringPlaybackCancels) {
    // Ten minutes of audio, so that playback is still under way when stop is called.
    auto file = recording("stop.wav", 1, 16000 * 600);
    RecordingRecognizer recognizer(file, 1, queue, backend, engine);
    recognizer.start(std::ref(log), CancelToken());
    auto playing = spawn([&] { recognizer.play(keepPosition); });
    // Waits for the first rendered frame, so the stop falls into the playback and not before it.
    while (engine->player().renderedFrames() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    recognizer.stop();
    // A stopped play ends with CancellationError instead of returning as if the file were over.
    // The fresh token belongs to the waiting side, which is not cancelled itself.
    EXPECT_THROW(playing.get(CancelToken()), CancellationError);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_LT(engine->player().renderedFrames(), 16000u * 600u);
    try {
        // The stop used up what start had prepared, so playing again needs another start.
        recognizer.play(keepPosition, CancelToken());
        FAIL() << "played twice";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "녹음 재생을 준비하지 않았다");
    }
}

TEST_F(RecordingRecognizerTest, CancellingThePlayingTaskStopsIt) {
    auto file = recording("cancel.wav", 1, 16000 * 600);
    RecordingRecognizer recognizer(file, 1, queue, backend, engine);
    recognizer.start(std::ref(log), CancelToken());
    // No token is passed: the default has to follow the task that play runs in, or cancelling the
    // task below would not reach it.
    auto playing = spawn([&] { recognizer.play(keepPosition); });
    while (engine->player().renderedFrames() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    playing.cancel();
    EXPECT_THROW(playing.get(CancelToken()), CancellationError);
}

TEST_F(RecordingRecognizerTest, StopBeforePlayingTearsDown) {
    auto file = recording("early.wav", 1, 16000);
    RecordingRecognizer recognizer(file, 1, queue, backend, engine);
    recognizer.start(std::ref(log), CancelToken());
    // The engine already runs between start and play, so a recognizer that is never played still
    // has to be stopped.
    EXPECT_TRUE(engine->isRunning());
    recognizer.stop();
    EXPECT_FALSE(engine->isRunning());
    try {
        recognizer.play(keepPosition, CancelToken());
        FAIL() << "played after stop";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "녹음 재생을 준비하지 않았다");
    }
}

TEST_F(RecordingRecognizerTest, PlayWithoutStartIsRefused) {
    // The file does not exist, yet the error is about the missing start: that check comes before
    // the file matters.
    RecordingRecognizer recognizer(dir.path() / "none.wav", 1, queue, backend, engine);
    try {
        recognizer.play(keepPosition, CancelToken());
        FAIL() << "played";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "녹음 재생을 준비하지 않았다");
    }
}

TEST_F(RecordingRecognizerTest, MutedRecordingsAreStillRecognised) {
    // Set before the recognizer is made, so the whole run is muted.
    setenv("VEL_MUTE", "1", 1);
    auto file = recording("muted.wav", 1, 24000);
    RecordingRecognizer recognizer(file, 1, queue, backend, engine);
    recognizer.run(std::ref(log), keepPosition, CancelToken());
    // Nothing reaches the output, yet both results arrive: recognition does not depend on how loud
    // the playback is.
    EXPECT_EQ(device->peakOutput(), 0.0f);
    EXPECT_EQ(log.finals(0).size(), 2u);
}

TEST_F(RecordingRecognizerTest, WithoutKoreanTheStartFails) {
    auto file = recording("any.wav", 1, 1600);
    RecordingRecognizer recognizer(file, 1, queue, SpeechBackend::system(), engine);
    try {
        recognizer.start(std::ref(log), CancelToken());
        FAIL() << "started";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다");
    }
    // A failed start must not leave the engine running, since the caller has no reason to call
    // stop.
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(RecordingRecognizerTest, WholeFilesGoInOneSecondChunks) {
    auto file = recording("whole.wav", 2, 40000);
    // Reads the file directly, without engine or queue. 40,000 frames at 16,000 Hz give two chunks
    // of a full second and a rest of 8,000, in each channel.
    RecordingRecognizer::recognize(file, 2, std::ref(log), backend, CancelToken());
    auto fed = backend->fedBuffers();
    ASSERT_EQ(fed.size(), 2u);
    for (const auto& buffers : fed)
        EXPECT_EQ(buffers, (std::vector<uint32_t>{16000, 16000, 8000}));
    EXPECT_EQ(log.finals(0).size(), 2u);
    EXPECT_EQ(log.finals(1).size(), 1u);
}

TEST(MicRecognizer, LevelIsTheScaledRootMeanSquare) {
    struct Case {
        std::vector<float> samples;
        float level;
    };
    // The root mean square is multiplied by 8 and held at 1: a wave of 0.05 gives 0.4, while full
    // scale would give 8 and is cut to 1. An empty buffer gives 0 instead of dividing by zero.
    for (const auto& c : {Case{{}, 0.0f}, Case{std::vector<float>(4096, 0.0f), 0.0f},
                          Case{{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f}, Case{std::vector<float>(100, 0.05f), 0.4f}})
        EXPECT_NEAR(MicRecognizer::levelOf(c.samples), c.level, 1e-5f);
}

TEST(MicRecognizer, WithoutAnInputDeviceItSaysSo) {
    // Made without an input signal, the device offers no microphone.
    auto engine = std::make_shared<AudioEngine>(speedyNullDevice());
    MicRecognizer microphone(koreanBackend(), engine);
    UpdateLog log;
    try {
        microphone.start(0, std::ref(log), nullptr, CancelToken());
        FAIL() << "started";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "마이크를 찾지 못했어요");
    }
    // Stopping after a failed start is allowed and leaves the engine off.
    microphone.stop();
    EXPECT_FALSE(engine->isRunning());
    speechtest::waitForResultTasks();
}

TEST(MicRecognizer, WithoutKoreanNothingStarts) {
    auto signal = AudioKit::makeBuffer({speechtest::wave(16000)}, 16000);
    // This device does have an input, so the missing language is the one thing left to fail.
    auto engine = std::make_shared<AudioEngine>(speedyNullDevice(signal));
    MicRecognizer microphone(SpeechBackend::system(), engine);
    UpdateLog log;
    try {
        microphone.start(0, std::ref(log), nullptr, CancelToken());
        FAIL() << "started";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다");
    }
    EXPECT_FALSE(engine->isRunning());
}

TEST(MicRecognizer, RecognisesWhatTheMicrophoneHears) {
    auto signal =
        AudioKit::makeBuffer({speechtest::wave(48000, 0.05f), speechtest::wave(48000, 0.05f)}, 48000);
    auto engine = std::make_shared<AudioEngine>(speedyNullDevice(signal));
    auto backend = koreanBackend();
    MicRecognizer microphone(backend, engine);
    UpdateLog log;
    std::mutex lock;
    std::condition_variable heard;
    std::vector<float> levels;
    microphone.start(
        0, std::ref(log),
        [&](float level) {
            // Levels arrive from outside the test's thread, so the list is guarded and each new
            // one wakes the waiting test.
            std::lock_guard guard(lock);
            levels.push_back(level);
            heard.notify_all();
        },
        CancelToken());
    {
        // The condition is tested before sleeping, so levels that came in before this point are
        // not missed.
        std::unique_lock guard(lock);
        // 1.2 s of audio reach the recognizer: both scripted results are due.
        heard.wait(guard, [&] { return levels.size() >= 15; });
    }
    // Finish, unlike cancel, waits for the outstanding results, so the finals can be read right
    // after it. With the engine stopped the levels are read without the lock.
    microphone.finish(CancelToken());
    EXPECT_FALSE(engine->isRunning());
    // The input wave has amplitude 0.05, which the level scale turns into 0.4.
    EXPECT_NEAR(levels.front(), 0.4f, 1e-5f);
    auto finals = log.finals(0);
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[1].text, "네 말씀하세요");
}

} // namespace
} // namespace quarn
