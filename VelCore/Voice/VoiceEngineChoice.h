#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VelCore/Voice/VoiceModel.h"

namespace vel {

// Who speaks and who listens on this machine, from its memory, the installed models and the environment.
// Every call reads the environment anew; variables are compared exactly (case-sensitive, whole value).
class VoiceEngineChoice {
  public:
    VoiceEngineChoice() = delete;

    enum class Speech { drama3, qwen, none };
    enum class Listen { qwen, apple };

    // 60 GiB and 15 GiB.
    static constexpr int64_t ttsMinimumMemory = 64424509440;
    static constexpr int64_t asrMinimumMemory = 16106127360;

    // VEL_MEMORY_GB gibibytes when it is a decimal integer of at least 1 (an optional "+") whose product
    // fits 64 bits, else the machine's physical memory; a setting that is not one is said once on standard
    // error. Empty is no setting.
    static int64_t physicalMemory();
    // VEL_VOICE_ENGINE is "qwen" / "apple"; VEL_LISTEN_ENGINE is "apple".
    static bool envPrefersQwen();
    static bool envVoiceIsApple();
    static bool envListenIsApple();

    // Without `qwenReady`, whether the Qwen voice of this memory is installed is looked up.
    static Speech speech(int64_t memoryBytes, bool drama3Ready, std::optional<bool> qwenReady = std::nullopt);
    static Listen listen(int64_t memoryBytes, bool asrReady);
    static VoiceModel qwenModel(int64_t memoryBytes);
    // The model that speaks a text on this machine now: Drama 3, else the Qwen3-TTS model of the memory
    // figure, by speech() over what is installed; none when neither may speak. The one rule for neural
    // speech, the recording set's version key and the preparer's voice models.
    static std::optional<VoiceModel> speakingModel(int64_t memoryBytes = physicalMemory());
    static bool canRunDrama3(int64_t memoryBytes) { return memoryBytes >= ttsMinimumMemory; }
    static bool canRunASR(int64_t memoryBytes) { return memoryBytes >= asrMinimumMemory; }
    // Whether the machine is planned to speak with Qwen3-TTS.
    static bool plannedSpeech(int64_t memoryBytes);
    // The model the machine is planned to speak with, installed or not: the Qwen3-TTS model of the memory
    // figure where plannedSpeech, else Drama 3. The voice named wherever none can speak here.
    static VoiceModel plannedModel(int64_t memoryBytes);
    // The first two characters of the code (all of it when shorter) name a language Qwen3-TTS reads.
    static bool qwenSpeaks(std::string_view language);
    static const std::set<std::string, std::less<>>& qwenLanguages();

    static std::string_view rawValue(Speech speech);
    static std::string_view rawValue(Listen listen);
};

} // namespace vel
