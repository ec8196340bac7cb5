#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Voice/VoiceKind.h"

namespace vel {

// The voice a speaking flow names: the language, pitch and rate of the voice and, for the neural voice,
// which speaker's reference it clones.
struct SpeakerVoice {
    // A code such as "ko-KR"; its first two characters are the neural voice's language.
    std::string language{};
    float pitch = 1;
    float rate = 0.5F;
    std::optional<quarn::VoiceKind> kind{};

    bool operator==(const SpeakerVoice&) const = default;
    size_t hash() const;

    // The kind's own pitch and rate (the AI layer's table), in `language`.
    static SpeakerVoice of(quarn::VoiceKind kind, std::string language);
    // The voice that reads documents aloud: slower and a little lower than the ai kind.
    static SpeakerVoice reader(std::string language);
    // The voice language of a language code: "ko" is "ko-KR", "zh-Hans" and "zh" are "zh-CN"; codes
    // without an entry come back unchanged.
    static std::string voiceLanguage(std::string_view code);
    // Whether this machine's neural voice reads the language: Drama 3 reads every language, Qwen3-TTS a
    // few. Reads the memory figure and the environment at every call; installed models play no part.
    static bool canSpeak(std::string_view language);
};

// Keys "language", "pitch", "rate" (required) and "kind" (the case name, left out when absent).
void to_json(nlohmann::json& json, const SpeakerVoice& voice);
void from_json(const nlohmann::json& json, SpeakerVoice& voice);

} // namespace vel

template <> struct std::hash<vel::SpeakerVoice> {
    size_t operator()(const vel::SpeakerVoice& voice) const { return voice.hash(); }
};
