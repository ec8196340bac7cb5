#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "QuarnAI/Voice/SystemVoiceBackend.h"

namespace quarntest {

// A synthesizer with a given voice list that plays a scripted render, for the voice tests. Thread-safe.
class FakeVoiceBackend : public quarn::SystemVoiceBackend {
  public:
    struct Render {
        // Each a buffer of that many frames (sample i of a buffer holds i / 1000).
        std::vector<uint32_t> bufferFrames{100, 50};
        double sampleRate = 22050;
        // Handed out as int16 interleaved stereo instead of mono float.
        bool stereoInt16 = false;
        // The zero-frame buffer at the end; left out, the render just returns.
        bool endMarker = true;
        // After the buffers, wait until the render's token is cancelled (a synthesizer that hangs).
        bool hang = false;
        // Thrown after the buffers when set.
        std::exception_ptr error;
    };

    struct Call {
        std::string text;
        std::string identifier;
        float pitch;
        float rate;
    };

    explicit FakeVoiceBackend(std::vector<quarn::SystemVoice> voices = {});
    FakeVoiceBackend(std::vector<quarn::SystemVoice> voices, Render render);

    std::vector<quarn::SystemVoice> voices() const override;
    void render(const std::string& text, const quarn::SystemVoice& voice, float pitch, float rate,
                const BufferHandler& onBuffer, const quarn::CancelToken& token) const override;

    std::vector<Call> calls() const;

  private:
    std::vector<quarn::SystemVoice> voices_;
    Render render_;
    mutable std::mutex lock_;
    mutable std::vector<Call> calls_;
};

} // namespace quarntest
