#pragma once

#include <string>
#include <string_view>

#include "QuarnAI/Voice/SystemVoiceBackend.h"

namespace quarn {

// The system voices of espeak-ng. The library keeps global state, so every use of it (the voice list
// included) runs under one process-wide lock: renders take turns. The first use loads and initialises it.
class EspeakVoiceBackend : public SystemVoiceBackend {
  public:
    std::vector<SystemVoice> voices() const override;
    void render(const std::string& text, const SystemVoice& voice, float pitch, float rate,
                const BufferHandler& onBuffer, const CancelToken& token) const override;

    // espeak-ng's language name as a BCP-47 code: "en-us" → "en-US", "ko" → "ko-KR" (a bare language
    // gets its usual region), "cmn" → "zh-CN".
    static std::string languageCode(std::string_view espeakLanguage);
    // Pitch multiplier (1 normal) to espeak's pitch from 0 to 100 (50 normal).
    static int pitchValue(float pitch);
    // Utterance rate from 0 to 1 (0.5 normal) to words per minute from 80 to 450 (175 normal).
    static int rateValue(float rate);
};

} // namespace quarn
