/*
 * Tests SoundPlayer's blocking play() on an engine with a null device: offsets, reconnection,
 * muting, cancellation and a device that will not open. The fixture shares the device and engine
 * with the player, so a test can compare the player's own state with what the engine rendered and
 * the device received. play() returns after the sound has ended, which lets the checks follow it
 * directly. Rendered frames add up over successive plays.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"

namespace quarn {
namespace {

std::shared_ptr<NullAudioDevice> fastNullDevice() {
    return std::make_shared<NullAudioDevice>(NullAudioDevice::Options{200, nullptr});
}

// A square wave that changes sign after 20 samples: 0 to 19 are -0.5, 20 to 39 are 0.5. Its peak
// is therefore exactly 0.5.
std::vector<float> toneSamples(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = (i / 20) % 2 ? 0.5f : -0.5f;
    return samples;
}

// A device whose output never opens.
class RefusingDevice : public AudioDevice {
  public:
    bool hasOutput() const override { return true; }
    AudioFormat inputFormat() const override {
        // A rate of 0 reports that there is no input.
        return AudioFormat{AudioFormat::CommonFormat::float32, 0, 1, false};
    }
    void startOutput(double, uint32_t, Render) override {
        throw QuarnError("오디오 장치를 열지 못했다: busy");
    }
    void stopOutput() override {}
    void startInput(Capture) override {}
    void stopInput() override {}
};

class SoundPlayerTest : public ::testing::Test {
  protected:
    // Cleared before each test as well as after, because the variable may be inherited from the
    // shell and would silence the output.
    void SetUp() override { unsetenv("VEL_MUTE"); }
    void TearDown() override { unsetenv("VEL_MUTE"); }

    // The order matters: the engine is built from the device and the player from the engine.
    std::shared_ptr<NullAudioDevice> device = fastNullDevice();
    std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>(device);
    SoundPlayer player{engine};
};

TEST_F(SoundPlayerTest, PlaysFromTheOffsetToTheEnd) {
    player.play(toneSamples(48000), 24000, 12000, CancelToken());
    // 48000 samples less the offset of 12000 leave 36000 to play.
    EXPECT_EQ(engine->player().renderedFrames(), 36000u);
    EXPECT_EQ(player.from(), 12000);
    EXPECT_EQ(player.startTime(), 0);
    EXPECT_FALSE(player.held());
    EXPECT_EQ(player.connectedRate(), 24000.0);
    // Reaching the end does not stop the engine; stop() or a cancellation does.
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(SoundPlayerTest, NothingLeftToPlayLeavesTheEngineAlone) {
    player.play(toneSamples(1000), 24000, 300, CancelToken());
    ASSERT_EQ(player.from(), 300);
    // Playing leaves the engine running, so it is stopped here to let the loop show that none of
    // the cases starts it.
    player.stop();
    struct Case {
        std::vector<float> samples;
        int64_t from;
    };
    // Offsets at the end, past the end and into empty audio. None may replace the offset of 300 or
    // the rate of 24000 left by the first play.
    for (const auto& c :
         {Case{toneSamples(100), 100}, Case{toneSamples(100), 5000}, Case{{}, 0}, Case{{}, 7}}) {
        player.play(c.samples, 16000, c.from, CancelToken());
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(player.from(), 300);
        EXPECT_EQ(player.connectedRate(), 24000.0);
    }
    EXPECT_EQ(engine->connectionCount(), 1);
    // The first play alone contributes: 1000 less 300.
    EXPECT_EQ(engine->player().renderedFrames(), 700u);
}

TEST_F(SoundPlayerTest, ANegativeOffsetPlaysEverything) {
    player.play(toneSamples(2000), 8000, -5, CancelToken());
    EXPECT_EQ(engine->player().renderedFrames(), 2000u);
    // The offset is reported as it was given, although playback begins at the first sample.
    EXPECT_EQ(player.from(), -5);
}

TEST_F(SoundPlayerTest, ReconnectsOnlyWhenTheRateChanges) {
    player.play(toneSamples(4800), 24000, 0, CancelToken());
    player.play(toneSamples(4800), 24000, 0, CancelToken());
    EXPECT_EQ(engine->connectionCount(), 1);
    player.play(toneSamples(4410), 22050, 0, CancelToken());
    EXPECT_EQ(engine->connectionCount(), 2);
    EXPECT_EQ(player.connectedRate(), 22050.0);
    EXPECT_EQ(engine->player().format()->sampleRate, 22050.0);
    EXPECT_EQ(engine->player().renderedFrames(), 4800u + 4800u + 4410u);
}

TEST_F(SoundPlayerTest, MutedPlaysSilentlyForTheWholeLength) {
    setenv("VEL_MUTE", "1", 1);
    // Atomic, since the tap may run on another thread than the test.
    std::atomic<uint64_t> tapped{0};
    engine->player().installTap(AudioEngine::tapFrames,
                                [&](const SharedPcmBuffer& buffer) { tapped += buffer->frameLength(); });
    player.play(toneSamples(24000), 24000, 0, CancelToken());
    EXPECT_EQ(engine->mainMixerVolume(), 0.0f);
    EXPECT_EQ(device->peakOutput(), 0.0f);
    // The tap still sees all the frames while the device gets silence, so muting acts after the
    // tap and does not shorten playback.
    EXPECT_EQ(tapped.load(), 24000u);
}

TEST_F(SoundPlayerTest, UnmutedOutputReachesTheDevice) {
    player.play(toneSamples(4000), 24000, 0, CancelToken());
    EXPECT_EQ(engine->mainMixerVolume(), 1.0f);
    EXPECT_FLOAT_EQ(device->peakOutput(), 0.5f);
}

TEST_F(SoundPlayerTest, CancellingStopsAndTheNextPlayStartsAgain) {
    // Ten minutes of audio: only a stop ends it soon.
    auto task = spawn([&] { player.play(toneSamples(24000 * 600), 24000, 0); });
    // Waits until some frames have played, so that the cancellation hits a running playback and
    // not one that has yet to begin.
    while (!engine->player().sampleTime() || *engine->player().sampleTime() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    task.cancel();
    task.get(CancelToken());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->player().isPlaying());
    // The count survives the stop, so the next play is measured against this value.
    uint64_t before = engine->player().renderedFrames();
    EXPECT_LT(before, 24000u * 600u);

    player.play(toneSamples(3000), 24000, 0, CancelToken());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->player().renderedFrames(), before + 3000);
    // Stopping keeps the connection, and the same rate needs no new one.
    EXPECT_EQ(engine->connectionCount(), 1);
}

TEST_F(SoundPlayerTest, ACancelledTokenNeverTouchesTheEngine) {
    CancelToken token;
    token.cancel();
    player.play(toneSamples(3000), 24000, 0, token);
    EXPECT_FALSE(engine->isRunning());
    // An empty rate shows that the player was not even connected.
    EXPECT_FALSE(player.connectedRate());
}

TEST(SoundPlayerStart, AFailedEngineStartReturnsAtOnce) {
    auto engine = std::make_shared<AudioEngine>(std::make_shared<RefusingDevice>());
    SoundPlayer player(engine);
    // The failure is written to stderr and not thrown to the caller, so the log is where it can be
    // seen.
    testing::internal::CaptureStderr();
    player.play(toneSamples(24000), 24000, 0, CancelToken());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("오디오 장치를 열지 못했다: busy"), std::string::npos);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->player().isPlaying());
    // The rate is already set when the start fails, so connecting comes before starting.
    EXPECT_EQ(player.connectedRate(), 24000.0);
}

} // namespace
} // namespace quarn
