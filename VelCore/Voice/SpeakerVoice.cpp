/*
 * Builds speaker voices from a kind or for reading aloud, hashes them, and carries them to and
 * from JSON. It also maps short language codes to voice languages and answers whether the neural
 * engines can read a language, leaving that choice to VoiceEngineChoice.
 */
#include "VelCore/Voice/SpeakerVoice.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceEngineChoice.h"

namespace vel {

namespace {

// +0 and -0 compare equal, so they must hash alike.
float speakerHashable(float value) {
    return value == 0 ? 0.0F : value;
}

// A JSON number only: a boolean would otherwise read as 0 or 1.
float speakerNumber(const nlohmann::json& object, const char* key) {
    return quarn::JSONFields::at(key, [&] {
        const auto& value = object.at(key);
        if (!value.is_number()) throw quarn::JSONFields::wrongType("number", value);
        return value.get<float>();
    });
}

// Matched whole and exactly: "zh-Hans" becomes "zh-CN", while "en-GB" has no entry and stays as it
// is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> voiceLanguages{{
    {"ko", "ko-KR"},
    {"en", "en-US"},
    {"vi", "vi-VN"},
    {"th", "th-TH"},
    {"id", "id-ID"},
    {"ja", "ja-JP"},
    {"zh-Hans", "zh-CN"},
    {"zh", "zh-CN"},
}};

} // namespace

// Covers the same four fields that operator== compares; a field hashed but not compared would let
// equal voices hash apart.
size_t SpeakerVoice::hash() const {
    return quarn::hashFields(language, speakerHashable(pitch), speakerHashable(rate), kind);
}

SpeakerVoice SpeakerVoice::of(quarn::VoiceKind kind, std::string language) {
    quarn::SpeakerVoice defaults = kind.voice();
    return SpeakerVoice{std::move(language), defaults.pitch, defaults.rate, kind};
}

SpeakerVoice SpeakerVoice::reader(std::string language) {
    return SpeakerVoice{std::move(language), 1.05F, 0.47F, quarn::VoiceKind::ai};
}

std::string SpeakerVoice::voiceLanguage(std::string_view code) {
    for (const auto& [from, to] : voiceLanguages) {
        if (code == from) return std::string(to);
    }
    return std::string(code);
}

bool SpeakerVoice::canSpeak(std::string_view language) {
    // With 60 GiB or more and no preference for Qwen, the language is not looked at. Otherwise its
    // first two characters decide: at 16 GiB "ko-KR" can be spoken and "vi-VN" cannot.
    if (VoiceEngineChoice::canRunDrama3(VoiceEngineChoice::physicalMemory()) &&
        !VoiceEngineChoice::envPrefersQwen())
        return true;
    return VoiceEngineChoice::qwenSpeaks(language);
}

void to_json(nlohmann::json& json, const SpeakerVoice& voice) {
    json = nlohmann::json{{"language", voice.language}, {"pitch", voice.pitch}, {"rate", voice.rate}};
    if (voice.kind) json["kind"] = *voice.kind;
}

// Fields are filled in turn, so when "rate" is missing or not a number the call throws with
// language and pitch already replaced.
void from_json(const nlohmann::json& json, SpeakerVoice& voice) {
    quarn::JSONFields::requireObject(json);
    voice.language = quarn::JSONFields::required<std::string>(json, "language");
    voice.pitch = speakerNumber(json, "pitch");
    voice.rate = speakerNumber(json, "rate");
    voice.kind = quarn::JSONFields::optional<quarn::VoiceKind>(json, "kind");
}

} // namespace vel
