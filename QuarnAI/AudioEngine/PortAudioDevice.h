#pragma once

#include <mutex>

#include "QuarnAI/AudioEngine/AudioDevice.h"

namespace quarn {

// The sound card through PortAudio's default output and input devices.
class PortAudioDevice : public AudioDevice {
  public:
    PortAudioDevice();
    ~PortAudioDevice() override;
    PortAudioDevice(const PortAudioDevice&) = delete;
    PortAudioDevice& operator=(const PortAudioDevice&) = delete;

    bool hasOutput() const override;
    AudioFormat inputFormat() const override;
    void startOutput(double sampleRate, uint32_t channels, Render render) override;
    void stopOutput() override;
    void startInput(Capture capture) override;
    void stopInput() override;

    // Render and Capture of the running streams; PortAudio's callbacks reach them through these.
    struct Callbacks {
        Render render;
        Capture capture;
        uint32_t inputChannels = 1;
    };

  private:
    bool initialized_ = false;
    std::mutex lock_;
    void* output_ = nullptr;
    void* input_ = nullptr;
    Callbacks callbacks_;
};

} // namespace quarn
