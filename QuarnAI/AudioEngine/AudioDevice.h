#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "QuarnAI/Audio/AudioFormat.h"

namespace quarn {

// The sound hardware behind an AudioEngine: one output stream and one input stream, each driven by the
// device's own thread. Implementations are shared between threads.
class AudioDevice {
  public:
    // Fills `frames` interleaved frames of the output's channel count.
    using Render = std::function<void(float* out, uint32_t frames)>;
    // Receives `frames` interleaved frames of the input's channel count.
    using Capture = std::function<void(const float* in, uint32_t frames)>;

    virtual ~AudioDevice() = default;

    virtual bool hasOutput() const = 0;
    // Float32 non-interleaved at the input's own rate; a sample rate of 0 when there is no input device.
    virtual AudioFormat inputFormat() const = 0;

    // Starts calling `render` on the device's thread. Throws QuarnError when the stream cannot be opened.
    virtual void startOutput(double sampleRate, uint32_t channels, Render render) = 0;
    // Once it returns, `render` is not running and is never called again.
    virtual void stopOutput() = 0;
    virtual void startInput(Capture capture) = 0;
    virtual void stopInput() = 0;

    // QUARN_AUDIO_DEVICE picks the backend: "null" (a clock-driven device without sound, sped up by
    // QUARN_AUDIO_SPEED) or "portaudio". Unset: PortAudio when it has an output device, else null.
    static std::shared_ptr<AudioDevice> makeDefault();
};

} // namespace quarn
