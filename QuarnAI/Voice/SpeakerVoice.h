#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The system voice a line is spoken with: a language and how the utterance is shaped.
struct SpeakerVoice {
    // BCP-47 style code of the wanted voice ("ko-KR"), or a bare language ("ko").
    std::string language{};
    // Multiplier of the voice's own pitch (1 keeps it).
    float pitch = 1;
    // Speaking rate on the utterance scale from 0 to 1, 0.5 being the voice's normal pace.
    float rate = 0.5F;

    bool operator==(const SpeakerVoice&) const = default;
    size_t hash() const;
};

// Keys "language", "pitch" and "rate", all required; other keys are ignored.
void to_json(nlohmann::json& json, const SpeakerVoice& voice);
void from_json(const nlohmann::json& json, SpeakerVoice& voice);

} // namespace quarn

template <> struct std::hash<quarn::SpeakerVoice> {
    size_t operator()(const quarn::SpeakerVoice& voice) const { return voice.hash(); }
};
