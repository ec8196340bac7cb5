/*
 * Builds the JSON requests for the voice worker. A builder makes the fields of one operation, then
 * line adds the id and turns them into the text that is sent. The hash of VoiceReference is
 * defined here as well.
 */
#include "VelCore/Voice/VoiceRequest.h"

#include "QuarnAI/Core/HashCombine.h"

namespace vel::VoiceRequest {

nlohmann::json tts(VoiceModel model, const std::string& text, const std::filesystem::path& out, bool stream,
                   const std::string& language, const std::optional<VoiceReference>& reference) {
    nlohmann::json fields = {{"op", "tts"},         {"model", model.rawValue()}, {"text", text},
                             {"out", out.string()}, {"stream", stream},          {"lang", language}};
    // Without a reference both keys are left out, rather than sent as null.
    if (reference) {
        fields["ref"] = reference->audio.string();
        fields["refText"] = reference->text;
    }
    return fields;
}

nlohmann::json asr(const std::filesystem::path& audio, const std::string& language) {
    return {{"op", "asr"}, {"audio", audio.string()}, {"language", language}};
}

nlohmann::json load(VoiceModel model) {
    return {{"op", "load"}, {"model", model.rawValue()}};
}

nlohmann::json unload(std::optional<VoiceModel> model) {
    return {{"op", "unload"}, {"model", model ? model->rawValue() : std::string_view("all")}};
}

nlohmann::json ping() {
    return {{"op", "ping"}};
}

// The fields are taken by value, so the caller's object does not gain the id.
std::string line(nlohmann::json fields, const std::string& id) {
    fields["id"] = id;
    // The writer escapes line feeds inside strings, so a text of two lines still travels as one
    // line and the only raw line feed is the last character.
    return fields.dump() + "\n";
}

} // namespace vel::VoiceRequest

size_t std::hash<vel::VoiceReference>::operator()(const vel::VoiceReference& reference) const {
    return quarn::hashFields(reference.audio.string(), reference.text);
}
