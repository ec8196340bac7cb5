#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Voice/SystemVoice.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// The system's speech synthesizer: its voices, and speech rendered into memory instead of played.
// Implementations are shared between threads.
class SystemVoiceBackend {
  public:
    // Receives the audio as it is made, then a buffer of zero frames at the end.
    using BufferHandler = std::function<void(const SharedPcmBuffer& buffer)>;

    virtual ~SystemVoiceBackend() = default;

    // In the synthesizer's own order.
    virtual std::vector<SystemVoice> voices() const = 0;

    // Speaks `text` with `voice`, `pitch` a multiplier of the voice's pitch and `rate` on the utterance
    // scale from 0 to 1 (0.5 normal), handing each piece of audio to `onBuffer` on the calling thread
    // and a zero-frame buffer at the end. Stops early, with CancellationError, when `token` is cancelled;
    // throws QuarnError when the synthesizer fails.
    virtual void render(const std::string& text, const SystemVoice& voice, float pitch, float rate,
                        const BufferHandler& onBuffer, const CancelToken& token) const = 0;

    // This system's synthesizer: espeak-ng.
    static std::shared_ptr<const SystemVoiceBackend> system();
};

} // namespace quarn
