#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/AudioEngine/AudioDevice.h"

namespace quarn {

// A device without sound: a clock thread renders the output and produces the input in blocks at the
// stream's rate, `speed` times faster than real time, so long audio plays back in a moment. Used where
// there is no sound card, in tests and on request.
class NullAudioDevice : public AudioDevice {
  public:
    struct Options {
        // Audio seconds per wall-clock second; at least 1e-3.
        double speed = 1;
        // What the microphone hears (mono or more, Float32 non-interleaved), then silence; none: no input
        // device.
        SharedPcmBuffer input;
        // The output renders only when advance() asks, on the caller's thread: a clock the test moves.
        bool manual = false;
    };

    NullAudioDevice() : NullAudioDevice(Options{}) {}
    explicit NullAudioDevice(Options options);
    ~NullAudioDevice() override;

    bool hasOutput() const override { return true; }
    AudioFormat inputFormat() const override;
    void startOutput(double sampleRate, uint32_t channels, Render render) override;
    void stopOutput() override;
    void startInput(Capture capture) override;
    void stopInput() override;

    // Largest absolute sample value rendered so far: 0 when everything went out silent.
    float peakOutput() const { return peak_.load(); }
    // Frames rendered since the device was made.
    uint64_t renderedFrames() const { return rendered_.load(); }

    // With a manual clock: renders the blocks that cover `frames` frames of an open output (nothing when
    // none is open). Returns the frames rendered.
    uint64_t advance(uint64_t frames);

    // Frames per block of the clock.
    static constexpr uint32_t blockFrames = 512;

  private:
    // One clocked stream: its thread calls `block` once per block until stopped.
    struct ClockedStream {
        // Held across each start and stop: they may come from different threads at once (a cancel racing
        // the close of a microphone), and the clock thread must be replaced and joined exactly once.
        std::mutex control;
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::thread thread;
    };
    void run(ClockedStream& stream, double sampleRate, const std::function<void()>& block);
    static void stopStream(ClockedStream& stream);
    // stopStream with `stream.control` already held.
    static void stopHeldStream(ClockedStream& stream);

    void renderBlock(const Render& render, uint32_t channels, std::vector<float>& out);

    Options options_;
    // The manual clock's open output; `manualLock_` is held while it renders, so a stop waits for it.
    std::mutex manualLock_;
    Render manualRender_;
    uint32_t manualChannels_ = 0;
    ClockedStream output_;
    ClockedStream input_;
    std::atomic<float> peak_{0};
    std::atomic<uint64_t> rendered_{0};
};

} // namespace quarn
