/*
 * Hashes a voice's settings in step with their equality and converts them to and from JSON.
 */
#include "QuarnAI/Voice/SpeakerVoice.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

namespace {

// +0 and -0 compare equal, so they must hash alike.
float hashable(float value) {
    return value == 0 ? 0.0F : value;
}

} // namespace

size_t SpeakerVoice::hash() const {
    return hashFields(language, hashable(pitch), hashable(rate));
}

void to_json(nlohmann::json& json, const SpeakerVoice& voice) {
    json = nlohmann::json{{"language", voice.language}, {"pitch", voice.pitch}, {"rate", voice.rate}};
}

void from_json(const nlohmann::json& json, SpeakerVoice& voice) {
    // at() throws on a missing key. Fields are filled in order, so a bad "rate" leaves the new
    // language and pitch in place.
    voice.language = json.at("language").get<std::string>();
    voice.pitch = json.at("pitch").get<float>();
    voice.rate = json.at("rate").get<float>();
}

} // namespace quarn
