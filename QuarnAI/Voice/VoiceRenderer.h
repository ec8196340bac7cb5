#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Voice/SpeakerVoice.h"
#include "QuarnAI/Voice/SystemVoiceBackend.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// One line of a spoken sequence: the text, its voice and the silence after it.
struct RenderPiece {
    std::string text;
    SpeakerVoice voice;
    // Seconds, finite and not negative.
    double pause = 0;
};

// Text to PCM with the system voices. Keeps no state between calls: each render owns its collector and
// guard, so calls may run on any threads at once (the backend serialises what it must).
class VoiceRenderer {
  public:
    // How long a render may take before it is given up: base + perCharacter × characters of the text.
    struct Watchdog {
        double baseSeconds = 20;
        double secondsPerCharacter = 0.5;
    };

    explicit VoiceRenderer(std::shared_ptr<const SystemVoiceBackend> backend = SystemVoiceBackend::system());
    VoiceRenderer(std::shared_ptr<const SystemVoiceBackend> backend, Watchdog watchdog);

    // Mono Float32 at the synthesizer's rate. Throws QuarnError "<language> 목소리가 이 컴퓨터에 없다" when
    // no voice speaks the language, "음성을 만들지 못했다(<language>)" when the synthesis ends without audio
    // or outlasts the watchdog, and the synthesizer's own QuarnError when it fails.
    SharedPcmBuffer render(const std::string& text, const SpeakerVoice& voice,
                           const CancelToken& token = CancelToken::current()) const;

    // The pieces one after the other, each followed by its pause, as mono samples at `sampleRate`.
    std::vector<float> renderPieces(const std::vector<RenderPiece>& pieces, double sampleRate,
                                    const CancelToken& token = CancelToken::current()) const;

  private:
    std::shared_ptr<const SystemVoiceBackend> backend_;
    Watchdog watchdog_;
};

} // namespace quarn
