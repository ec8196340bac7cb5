/*
 * Drives AudioEngine against a null device, so playback and capture can be checked without sound
 * hardware. Playback tests connect the player with a format, start the engine, schedule audio and
 * then play, observing the frames through a tap and the end through a completion. Taps share their
 * results with the test under a mutex. The last tests check which device class the environment
 * variable selects.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/AudioEngine.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/AudioEngine/PortAudioDevice.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

namespace quarn {
namespace {

// The buffer becomes what the device captures; with null there is no input, and the engine reports
// an input rate of 0.
std::shared_ptr<NullAudioDevice> quickNullDevice(SharedPcmBuffer input = nullptr) {
    return std::make_shared<NullAudioDevice>(NullAudioDevice::Options{200, std::move(input)});
}

// Values climb from 0 to 0.999 and restart after 1000 samples, so sample 1250 is 0.25. Shifted or
// reordered audio therefore shows up in a comparison.
AudioKit::Samples rampSamples(size_t count) {
    AudioKit::Samples samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = float(i % 1000) / 1000.0f;
    return samples;
}

TEST(AudioEngine, TapsThePlayerInFullBuffersAndTheRestBeforeTheCompletion) {
    AudioEngine engine(quickNullDevice());
    std::mutex lock;
    std::vector<uint32_t> sizes;
    AudioKit::Samples heard;
    engine.player().installTap(AudioEngine::tapFrames, [&](const SharedPcmBuffer& buffer) {
        std::lock_guard guard(lock);
        sizes.push_back(buffer->frameLength());
        auto samples = AudioKit::samples(*buffer, 0);
        heard.insert(heard.end(), samples.begin(), samples.end());
    });
    auto samples = rampSamples(10000);
    std::promise<size_t> done;
    engine.connectPlayer(AudioKit::format(16000, 1));
    engine.start();
    // The completion records how much the tap has heard so far. Getting 10000 proves that the
    // last, partly filled buffer was delivered before the completion ran.
    engine.player().scheduleBuffer(AudioKit::makeBuffer({samples}, 16000), [&] {
        std::lock_guard guard(lock);
        done.set_value(heard.size());
    });
    engine.player().play();
    EXPECT_EQ(done.get_future().get(), 10000u);
    engine.stop();
    // 10000 frames split into two full taps of 4096 and a remainder of 1808. The lists are read
    // without the lock because the engine has been stopped.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(heard, samples);
}

TEST(AudioEngine, StopFlushesEveryScheduledBuffer) {
    AudioEngine engine(quickNullDevice());
    engine.connectPlayer(AudioKit::format(8000, 1));
    int completed = 0;
    // The engine is never started, so these buffers cannot play; their completions can come from
    // stop() alone. The counter is a plain int read right afterwards, so they must have run by the
    // time stop() returns.
    for (int i = 0; i < 3; ++i)
        engine.player().scheduleBuffer(AudioKit::makeBuffer({rampSamples(8000)}, 8000), [&] { ++completed; });
    engine.player().stop();
    EXPECT_EQ(completed, 3);
    EXPECT_FALSE(engine.player().sampleTime());
}

TEST(AudioEngine, PlaysAFileWithItsChannels) {
    quarntest::TempDir dir;
    auto left = rampSamples(4000);
    AudioKit::Samples right(4000, 0.25f);
    auto stereo = AudioKit::makeBuffer({left, right}, 8000);
    AudioKit::write(*stereo, dir.path() / "two.m4a", 64000);
    // The expected frame count is taken from the decoded file and not from the 4000 written, since
    // AAC coding can pad the length.
    auto decoded = AudioKit::read(dir.path() / "two.m4a");

    AudioEngine engine(quickNullDevice());
    std::mutex lock;
    uint32_t channels = 0;
    uint64_t frames = 0;
    engine.player().installTap(AudioEngine::tapFrames, [&](const SharedPcmBuffer& buffer) {
        std::lock_guard guard(lock);
        channels = buffer->format().channels;
        frames += buffer->frameLength();
    });
    // Connecting with the file's own format lets both channels reach the tap.
    engine.connectPlayer(decoded->format());
    engine.start();
    std::promise<void> done;
    engine.player().scheduleFile(dir.path() / "two.m4a", [&] { done.set_value(); });
    engine.player().play();
    done.get_future().get();
    engine.stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(frames, decoded->frameLength());
}

TEST(AudioEngine, ScheduleFileNamesAMissingFile) {
    AudioEngine engine(quickNullDevice());
    try {
        engine.player().scheduleFile("/nonexistent/recording.wav", [] {});
        FAIL() << "no error";
    } catch (const QuarnError& error) {
        // Searching backwards from position 0 makes this a prefix test, leaving the rest of the
        // message open.
        EXPECT_EQ(error.message.rfind("오디오를 읽지 못했다: ", 0), 0u) << error.message;
    }
}

TEST(AudioEngine, InputTapDeliversWhatTheMicrophoneHears) {
    auto signal = AudioKit::makeBuffer({rampSamples(9000)}, 16000);
    AudioEngine engine(quickNullDevice(signal));
    EXPECT_EQ(engine.inputFormat().sampleRate, 16000.0);
    std::mutex lock;
    std::condition_variable enough;
    AudioKit::Samples heard;
    engine.installInputTap(AudioEngine::tapFrames, [&](const SharedPcmBuffer& buffer) {
        EXPECT_EQ(buffer->frameLength(), AudioEngine::tapFrames);
        auto samples = AudioKit::samples(*buffer, 0);
        std::lock_guard guard(lock);
        heard.insert(heard.end(), samples.begin(), samples.end());
        enough.notify_all();
    });
    engine.start();
    {
        // The braces release the lock before the tap is removed, as a tap still in progress needs
        // it to finish.
        std::unique_lock guard(lock);
        // Three taps make 12288 frames, more than the 9000 in the signal. That keeps the
        // comparison below within bounds and leaves silence after the signal to check.
        enough.wait(guard, [&] { return heard.size() >= 3 * AudioEngine::tapFrames; });
    }
    engine.removeInputTap();
    engine.stop();
    auto expected = rampSamples(9000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
    EXPECT_EQ(heard[9000], 0.0f);
}

TEST(AudioEngine, WithoutAnInputDeviceTheInputRateIsZero) {
    AudioEngine engine(quickNullDevice());
    EXPECT_EQ(engine.inputFormat().sampleRate, 0.0);
    EXPECT_TRUE(engine.hasOutputDevice());
}

TEST(AudioDeviceChoice, TheEnvironmentPicksTheNullDevice) {
    setenv("QUARN_AUDIO_DEVICE", "null", 1);
    auto device = AudioDevice::makeDefault();
    // Unset straight after the choice, so that later tests do not inherit it.
    unsetenv("QUARN_AUDIO_DEVICE");
    EXPECT_NE(dynamic_cast<NullAudioDevice*>(device.get()), nullptr);
}

TEST(AudioDeviceChoice, PortAudioOnRequest) {
    setenv("QUARN_AUDIO_DEVICE", "portaudio", 1);
    auto device = AudioDevice::makeDefault();
    unsetenv("QUARN_AUDIO_DEVICE");
    // Checks the class alone; no stream is opened, so no sound card has to be present.
    EXPECT_NE(dynamic_cast<PortAudioDevice*>(device.get()), nullptr);
}

} // namespace
} // namespace quarn
