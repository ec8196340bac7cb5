#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/AudioEngine/AudioDevice.h"
#include "QuarnAI/AudioEngine/PlayerNode.h"

namespace quarn {

// A small audio graph: one player node into the main mixer (a volume) into the device's output, and
// the device's input with a tap. The output runs at the rate the player is connected with. Any thread
// may call any member; taps and completions run on the device's threads.
class AudioEngine {
  public:
    using Tap = PlayerNode::Tap;

    explicit AudioEngine(std::shared_ptr<AudioDevice> device = AudioDevice::makeDefault());
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    PlayerNode& player() { return player_; }
    AudioDevice& device() { return *device_; }

    // Connects the player to the main mixer with `format` (its rate and channel count); a running output
    // is reopened at the new rate.
    void connectPlayer(const AudioFormat& format);
    void disconnectPlayer();
    // Connections made so far.
    int connectionCount() const;

    void setMainMixerVolume(float volume);
    float mainMixerVolume() const;

    // Opens the output (and the input when it has a tap). Throws QuarnError when the device refuses.
    void start();
    void stop();
    bool isRunning() const;

    bool hasOutputDevice() const { return device_->hasOutput(); }
    // Sample rate 0: no input device.
    AudioFormat inputFormat() const { return device_->inputFormat(); }
    // Buffers of `bufferSize` frames of the input, Float32 non-interleaved, on the device's thread.
    void installInputTap(uint32_t bufferSize, Tap tap);
    void removeInputTap();

    // Frames per tap buffer that the recognizers use.
    static constexpr uint32_t tapFrames = 4096;

  private:
    void render(float* out, uint32_t frames, uint32_t outputChannels);
    void capture(const float* in, uint32_t frames, const AudioFormat& format);
    void openOutput();

    std::shared_ptr<AudioDevice> device_;
    PlayerNode player_;

    mutable std::mutex lock_;
    bool running_ = false;
    int connections_ = 0;
    float volume_ = 1;

    // Touched only on the input thread and under inputLock_ by install and remove.
    std::mutex inputLock_;
    Tap inputTap_;
    uint32_t inputTapSize_ = tapFrames;
    std::shared_ptr<PcmBuffer> inputBuffer_;
};

} // namespace quarn
