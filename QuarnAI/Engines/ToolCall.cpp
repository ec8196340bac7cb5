/*
 * Hashes a call over the two fields its equality compares and maps it to and from JSON; reading
 * throws on a missing key or a name that is no string.
 */
#include "QuarnAI/Engines/ToolCall.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

size_t ToolCall::hash() const {
    return hashFields(name, arguments);
}

void to_json(nlohmann::json& json, const ToolCall& call) {
    json = nlohmann::json{{"name", call.name}, {"arguments", call.arguments.toJSON()}};
}

void from_json(const nlohmann::json& json, ToolCall& call) {
    call.name = json.at("name").get<std::string>();
    call.arguments = JSONValue::fromJSON(json.at("arguments"));
}

} // namespace quarn
