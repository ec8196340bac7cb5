/*
 * Drives a recording player and a microphone recognizer against a fast fake audio device and fake
 * speech recognizers, and checks what a normal end, a stop, a cancel and a failure leave behind.
 * The recording tests write a WAV, build a recognizer for a number of channels, then call prepare
 * and play, or runLive in one call; positions arrive on a main queue and are read back there. The
 * microphone tests feed a prepared buffer through the device and watch levels and recognizer
 * flags. Where timing matters, a gate holds a recognizer's start so that a stop or cancel lands at
 * a known moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ListeningTestSupport.h"
#include "VelCore/Voice/MicRecognizer.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "common/TempDir.h"

namespace vel {
namespace {

using listeningtest::FakeRecognizers;
using listeningtest::Gate;

class RecordingPlayback : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("VEL_MUTE", "1", 1); }
    void TearDown() override {
        // Background tasks can outlast a test body, so they are waited for while the mute variable
        // is still set and the fixture's members still exist.
        listeningtest::waitForTasks();
        ::unsetenv("VEL_MUTE");
    }

    // Gives each channel its own amplitude, 0.25 * (c + 1), so channel 0 is at 0.25 and channel 1
    // at 0.5. Up to four channels stay within full scale.
    std::filesystem::path recording(const std::string& name, int channels, size_t frames, int rate = 16000) {
        std::vector<std::vector<float>> data;
        for (int c = 0; c < channels; ++c)
            data.push_back(listeningtest::square(frames, 0.25f * float(c + 1)));
        auto file = dir / name;
        listeningtest::writeWav(file, data, rate);
        return file;
    }

    std::shared_ptr<RecordingRecognizer> recognizerFor(const std::filesystem::path& file, int channels) {
        return std::make_shared<RecordingRecognizer>(file, channels, queue, engine, fakes.factory());
    }

    // Positions as the queue received them, read there after everything posted so far.
    std::vector<double> positionsSoFar() {
        std::vector<double> copy;
        queue.sync([&] { copy = positions; }, quarn::CancelToken());
        return copy;
    }

    quarntest::TempDir dir;
    std::shared_ptr<quarn::NullAudioDevice> device = listeningtest::fastDevice();
    std::shared_ptr<quarn::AudioEngine> engine = std::make_shared<quarn::AudioEngine>(device);
    FakeRecognizers fakes;
    std::vector<double> positions;
    RecordingRecognizer::PositionHandler keepPosition = [this](double seconds) {
        positions.push_back(seconds);
    };
    RecordingRecognizer::UpdateHandler ignore = [](const quarn::TranscriptUpdate&) {};
    // Last, so it goes first: no late position reaches the members above.
    quarn::ThreadMainQueue queue;
};

TEST_F(RecordingPlayback, ChannelsFollowTheirCountNotTheFile) {
    // No channels: the file plays to its end, unheard.
    auto mono = recording("mono.wav", 1, 16000);
    recognizerFor(mono, 0)->runLive(ignore, keepPosition, quarn::CancelToken());
    EXPECT_TRUE(fakes.made().empty());
    EXPECT_EQ(engine->player().renderedFrames(), 16000u);

    // A mono file on two channels: both hear channel 0.
    recognizerFor(mono, 2)->runLive(ignore, keepPosition, quarn::CancelToken());
    auto made = fakes.made();
    ASSERT_EQ(made.size(), 2u);
    for (const auto& recognizer : made) {
        EXPECT_EQ(recognizer->frames(), 16000u);
        EXPECT_TRUE(recognizer->finished);
        EXPECT_EQ(recognizer->firstSamples(), made[0]->firstSamples());
    }
    EXPECT_EQ(fakes.liveFlags(), (std::vector<bool>{true, true}));
    // The mute from SetUp shows as a zero mixer volume, yet the recognizers above still received
    // their 16000 frames: muting must not cut off what they hear.
    EXPECT_EQ(engine->mainMixerVolume(), 0.0f);
}

TEST_F(RecordingPlayback, StopAfterPrepareCancelsAndRefusesPlay) {
    auto recognizer = recognizerFor(recording("early.wav", 2, 16000), 2);
    recognizer->prepare(ignore, quarn::CancelToken());
    recognizer->stop();
    EXPECT_FALSE(engine->isRunning());
    // The engine is checked as soon as stop returns, but the cancelled flags are read after
    // background tasks have finished.
    listeningtest::waitForTasks();
    for (const auto& made : fakes.made())
        EXPECT_TRUE(made->cancelled);
    try {
        recognizer->play(keepPosition, quarn::CancelToken());
        FAIL() << "played";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "녹음 재생을 준비하지 않았다");
    }
}

TEST_F(RecordingPlayback, StopDuringPlayReportsTheWholeLengthOnceMore) {
    // 16000 * 600 frames at 16000 Hz last 600 seconds, a length that keeps play busy while the
    // test stops it.
    auto recognizer = recognizerFor(recording("long.wav", 1, 16000 * 600), 1);
    recognizer->prepare(ignore, quarn::CancelToken());
    auto playing = quarn::spawn([&] { recognizer->play(keepPosition); });
    // A stop before the first rendered frame would take a different path, so this waits, without a
    // time limit, until playback has really begun.
    while (engine->player().renderedFrames() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    recognizer->stop();
    EXPECT_THROW(playing.get(quarn::CancelToken()), quarn::CancellationError);
    auto seen = positionsSoFar();
    ASSERT_FALSE(seen.empty());
    // The last position is the end of the file although playback broke off early: 9600000 frames /
    // 16000 = 600.0.
    EXPECT_EQ(seen.back(), 600.0);
    EXPECT_TRUE(fakes.made()[0]->cancelled);
    EXPECT_FALSE(fakes.made()[0]->finished);
}

TEST_F(RecordingPlayback, StopDuringPrepareCancelsEveryRecognizer) {
    // Channel 0's start blocks on the gate. Waiting for the waiter, stopping, and opening last
    // puts the stop inside prepare; opening earlier could let prepare complete first.
    fakes.gatedChannel = 0;
    auto recognizer = recognizerFor(recording("call.wav", 2, 16000), 2);
    auto preparing = quarn::spawn([&] { recognizer->prepare(ignore); });
    fakes.startGate->awaitWaiter();
    recognizer->stop();
    fakes.startGate->open();
    EXPECT_THROW(preparing.get(quarn::CancelToken()), quarn::CancellationError);
    auto made = fakes.made();
    ASSERT_EQ(made.size(), 2u);
    for (const auto& one : made) {
        EXPECT_TRUE(one->started);
        EXPECT_TRUE(one->cancelled);
    }
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(RecordingPlayback, AFailedPrepareCancelsWhatItStarted) {
    // All three recognizers are made, then started in channel order: 0 starts and must be
    // cancelled, 1 fails, and 2 is never reached.
    fakes.failingChannel = 1;
    auto recognizer = recognizerFor(recording("call.wav", 3, 16000), 3);
    try {
        recognizer->prepare(ignore, quarn::CancelToken());
        FAIL() << "prepared";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "인식기를 시작하지 못했다");
    }
    auto made = fakes.made();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_TRUE(made[0]->cancelled);
    EXPECT_FALSE(made[2]->started);
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(RecordingPlayback, PositionsNeverPassTheLength) {
    // 100000 frames at 8000 Hz last 12.5 seconds. Taking the rate to be 16000 would give 6.25, so
    // the length has to come from the file's own rate.
    recognizerFor(recording("long.wav", 1, 100000, 8000), 1)
        ->runLive(ignore, keepPosition, quarn::CancelToken());
    auto seen = positionsSoFar();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 12.5);
    for (double seconds : seen) {
        EXPECT_GE(seconds, 0.0);
        EXPECT_LE(seconds, 12.5);
    }

    // The run has returned and the sync above has drained the queue, so no handler is appending
    // while the test thread clears. Old positions would otherwise satisfy the emptiness check
    // below.
    positions.clear();
    // A file with no frames must still report a position, and its last one is 0.0.
    recognizerFor(recording("empty.wav", 1, 0), 1)->runLive(ignore, keepPosition, quarn::CancelToken());
    seen = positionsSoFar();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0.0);
}

// What a microphone's level callback reported.
class Levels {
  public:
    void operator()(float level) {
        std::lock_guard lock(lock_);
        levels_.push_back(level);
        changed_.notify_all();
    }
    // Blocks without a time limit until count levels have arrived, then returns a copy made under
    // the lock, so later callbacks don't alter what the caller examines.
    std::vector<float> awaitAtLeast(size_t count) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return levels_.size() >= count; });
        return levels_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<float> levels_;
};

TEST(MicrophoneRecognizer, LevelsOfSilenceAndOfAFullScaleSquare) {
    struct Case {
        float amplitude;
        float level;
    };
    for (const auto& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        FakeRecognizers fakes;
        // 48000 frames at 16000 Hz give the device three seconds of input, at a constant magnitude
        // that makes the expected level exact: 0 for silence, 1 for full scale.
        auto heard = quarn::AudioKit::makeBuffer({listeningtest::square(48000, c.amplitude)}, 16000);
        auto engine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(heard));
        MicRecognizer microphone(engine, fakes.factory());
        EXPECT_TRUE(microphone.requestAccess());
        Levels levels;
        // Levels holds a mutex and can't be copied, so it goes in by reference. The microphone
        // must therefore be stopped before the object leaves scope.
        microphone.start(
            0, [](const quarn::TranscriptUpdate&) {}, std::ref(levels), quarn::CancelToken());
        auto seen = levels.awaitAtLeast(3);
        microphone.stop(quarn::CancelToken());
        EXPECT_EQ(seen.front(), c.level) << c.amplitude;
        EXPECT_FALSE(engine->isRunning());
        ASSERT_EQ(fakes.made().size(), 1u);
        EXPECT_TRUE(fakes.made()[0]->finished);
        EXPECT_EQ(fakes.liveFlags(), (std::vector<bool>{true}));
        listeningtest::waitForTasks();
    }
}

TEST(MicrophoneRecognizer, WithoutAnInputDeviceItSaysSo) {
    FakeRecognizers fakes;
    // Built without a buffer, the device has no input to offer, so access is refused and start
    // must throw instead of opening.
    auto engine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
    MicRecognizer microphone(engine, fakes.factory());
    EXPECT_FALSE(microphone.requestAccess());
    try {
        microphone.start(
            0, [](const quarn::TranscriptUpdate&) {}, nullptr, quarn::CancelToken());
        FAIL() << "opened";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "마이크를 찾지 못했어요");
    }
    // A cancel after a failed start has to be harmless and leave the engine stopped.
    microphone.cancel();
    EXPECT_FALSE(engine->isRunning());
}

TEST(MicrophoneRecognizer, ACancelWhileStartWaitsLeavesNothingOpen) {
    FakeRecognizers fakes;
    // The gate matches the channel number handed to start below, so that start is held until the
    // test has cancelled it.
    fakes.gatedChannel = 1;
    auto heard = quarn::AudioKit::makeBuffer({listeningtest::square(48000, 0.5f)}, 16000);
    auto engine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(heard));
    MicRecognizer microphone(engine, fakes.factory());
    std::atomic<int> levels{0};
    auto starting = quarn::spawn([&] {
        microphone.start(
            1, [](const quarn::TranscriptUpdate&) {}, [&](float) { ++levels; });
    });
    fakes.startGate->awaitWaiter();
    microphone.cancel();
    fakes.startGate->open();
    EXPECT_THROW(starting.get(quarn::CancelToken()), quarn::CancellationError);
    EXPECT_FALSE(engine->isRunning());
    auto made = fakes.made();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->channel(), 1);
    EXPECT_TRUE(made[0]->cancelled);
    // No frames and no levels: the cancel made during the wait still holds once the gate opens, so
    // audio never begins to flow.
    EXPECT_EQ(made[0]->frames(), 0u);
    EXPECT_EQ(levels, 0);
    listeningtest::waitForTasks();
}

} // namespace
} // namespace vel
