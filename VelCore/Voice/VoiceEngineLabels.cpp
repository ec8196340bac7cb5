#include "VelCore/Voice/VoiceEngineLabels.h"

#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel::VoiceEngineLabels {

using Kind = quarn::EngineLabel::Kind;

const quarn::EngineLabel& qwenTTS() {
    static const quarn::EngineLabel label{"qwen3.tts", "Qwen3-TTS", "MLX · 온디바이스", Kind::voice};
    return label;
}

const quarn::EngineLabel& drama3() {
    static const quarn::EngineLabel label{"fish.drama3", "Fish Audio Drama 3",
                                          "MLX · 온디바이스 · Built with Fish Audio", Kind::voice};
    return label;
}

const quarn::EngineLabel& qwenASR() {
    static const quarn::EngineLabel label{"qwen3.asr", "Qwen3-ASR 1.7B", "MLX · 온디바이스", Kind::speech};
    return label;
}

quarn::EngineLabel voiceNow() {
    int64_t memory = VoiceEngineChoice::physicalMemory();
    bool drama3Fits = VoiceEngineChoice::canRunDrama3(memory);
    if (drama3Fits && VoiceRuntime::isInstalled(VoiceModel::tts) && !VoiceEngineChoice::envPrefersQwen())
        return drama3();
    if (VoiceRuntime::isInstalled(VoiceEngineChoice::qwenModel(memory))) return qwenTTS();
    // Nothing installed yet: the engine this machine will speak with once it is.
    return drama3Fits && !VoiceEngineChoice::envPrefersQwen() ? drama3() : qwenTTS();
}

quarn::EngineLabel speechNow() {
    int64_t memory = VoiceEngineChoice::physicalMemory();
    if (VoiceEngineChoice::canRunASR(memory) && VoiceRuntime::isInstalled(VoiceModel::asr) &&
        !VoiceEngineChoice::envVoiceIsApple() && !VoiceEngineChoice::envListenIsApple())
        return qwenASR();
    return quarn::EngineLabel::speech();
}

} // namespace vel::VoiceEngineLabels
