/*
 * Works out which engine label to show for speaking and for listening. The two functions without
 * parameters read the memory figure, the environment and the installed models, then pass them to
 * the rules below, which can therefore be tried on made-up values. The fixed labels are built on
 * first use and shared by reference; the choosing functions return copies.
 */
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
    return voiceFor(VoiceEngineChoice::physicalMemory(), VoiceEngineChoice::envPrefersQwen(),
                    VoiceRuntime::isInstalled);
}

quarn::EngineLabel speechNow() {
    return speechFor(VoiceEngineChoice::physicalMemory(), VoiceEngineChoice::envVoiceIsApple(),
                     VoiceEngineChoice::envListenIsApple(), VoiceRuntime::isInstalled);
}

quarn::EngineLabel voiceFor(int64_t memory, bool prefersQwen,
                            const std::function<bool(VoiceModel)>& installed) {
    bool drama3Fits = VoiceEngineChoice::canRunDrama3(memory);
    // The memory test comes first, so a machine too small for Drama 3 is never asked about its
    // model.
    if (drama3Fits && installed(VoiceModel::tts) && !prefersQwen) return drama3();
    // An installed Qwen model wins over a Drama 3 that would fit but is not installed.
    if (installed(VoiceEngineChoice::qwenModel(memory))) return qwenTTS();
    // Nothing installed yet: the engine this machine will speak with once it is.
    return drama3Fits && !prefersQwen ? drama3() : qwenTTS();
}

quarn::EngineLabel speechFor(int64_t memory, bool voiceIsApple, bool listenIsApple,
                             const std::function<bool(VoiceModel)>& installed) {
    // Either "apple" flag is enough to rule out Qwen. Unlike the voice, a recognizer that is not
    // installed is never named in advance.
    if (VoiceEngineChoice::canRunASR(memory) && installed(VoiceModel::asr) && !voiceIsApple && !listenIsApple)
        return qwenASR();
    return quarn::EngineLabel::speech();
}

} // namespace vel::VoiceEngineLabels
