/*
 * Maps the media tool ids to their texts and back, and to and from JSON. The texts stand only in
 * rawValue: the reverse lookup compares against it and both JSON directions go through it. A new
 * case therefore needs its text there and an entry in allMediaToolIDs, or it could be written but
 * not read back.
 */
#include "QuarnAI/Media/MediaToolID.h"

#include <nlohmann/json.hpp>

namespace quarn {

const std::array<MediaToolID, 5>& allMediaToolIDs() {
    static const std::array<MediaToolID, 5> all{MediaToolID::voice, MediaToolID::voiceClone,
                                                MediaToolID::image, MediaToolID::music, MediaToolID::photos};
    return all;
}

std::string_view rawValue(MediaToolID id) {
    switch (id) {
    case MediaToolID::voice:
        return "voice";
    case MediaToolID::voiceClone:
        return "voice-clone";
    case MediaToolID::image:
        return "image";
    case MediaToolID::music:
        return "music";
    case MediaToolID::photos:
        return "photos";
    }
    // Reached only by a value outside the enum.
    return "voice";
}

std::optional<MediaToolID> mediaToolID(std::string_view raw) {
    for (auto id : allMediaToolIDs()) {
        if (rawValue(id) == raw) return id;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, MediaToolID id) {
    json = std::string(rawValue(id));
}

void from_json(const nlohmann::json& json, MediaToolID& id) {
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, "media tool id must be a string", &json);
    auto found = mediaToolID(json.get_ref<const std::string&>());
    if (!found) throw nlohmann::json::other_error::create(501, "unknown media tool id", &json);
    // Assigned only after the lookup has succeeded, so a failed decode leaves the caller's value
    // as it was.
    id = *found;
}

} // namespace quarn
