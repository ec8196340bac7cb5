#pragma once

#include <mutex>
#include <string>

#include "QuarnAI/AudioEngine/AudioDevice.h"

namespace quarn {

class PortAudioLibrary;

// The sound card through PortAudio's default output and input devices. PortAudio is loaded and
// initialised when the device is made.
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
    // Null when PortAudio could not be loaded; loadFailure_ then says why.
    const PortAudioLibrary* library_ = nullptr;
    std::string loadFailure_;
    bool initialized_ = false;
    std::mutex lock_;
    void* output_ = nullptr;
    void* input_ = nullptr;
    Callbacks callbacks_;
};

} // namespace quarn
