#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The optional Python media tools that other programs on the machine run through wrapper scripts.
enum class MediaToolID { voice, voiceClone, image, music, photos };

// Every case, in declaration order.
const std::array<MediaToolID, 5>& allMediaToolIDs();
// "voice", "voice-clone", "image", "music", "photos".
std::string_view rawValue(MediaToolID id);
std::optional<MediaToolID> mediaToolID(std::string_view raw);

// As the raw value; any other text fails decoding.
void to_json(nlohmann::json& json, MediaToolID id);
void from_json(const nlohmann::json& json, MediaToolID& id);

} // namespace quarn
