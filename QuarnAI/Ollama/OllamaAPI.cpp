/*
 * Turns replies about models and pulls into plain structs and tests text for the expected signing
 * team. Text that is not a JSON object gives no result at all, while a model reply that lacks a
 * member just leaves that field empty.
 */
#include "QuarnAI/Ollama/OllamaAPI.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaReply.h"

namespace quarn::OllamaAPI {

bool ModelInfo::supportsToolsAt64K() const {
    bool tools = false;
    for (const auto& capability : capabilities)
        tools = tools || capability == "tools";
    // An unknown context length counts as too small; 65536 itself passes and 65535 does not.
    return tools && contextLength && *contextLength >= 65536;
}

std::optional<ModelInfo> modelInfo(std::string_view reply) {
    // The ordered parse keeps the reply's member order, which decides the match below.
    auto object = OllamaReply::parseOrderedObject(reply);
    if (!object) return std::nullopt;
    ModelInfo info;
    auto details = object->find("model_info");
    if (details != object->end() && details->is_object()) {
        for (const auto& [key, value] : details->items()) {
            if (!std::string_view(key).ends_with(".context_length")) continue;
            // The first key with the suffix ends the search even when its value yields no integer.
            info.contextLength = OllamaReply::integerValue(nlohmann::json(value));
            break;
        }
    }
    auto capabilities = object->find("capabilities");
    if (capabilities != object->end()) {
        info.capabilities =
            OllamaReply::stringList({{"capabilities", nlohmann::json(*capabilities)}}, "capabilities");
    }
    return info;
}

std::optional<PullEvent> pullEvent(std::string_view line) {
    auto object = OllamaReply::parseObject(line);
    if (!object) return std::nullopt;
    return PullEvent{
        OllamaReply::stringMember(*object, "status"), OllamaReply::integerMember(*object, "total"),
        OllamaReply::integerMember(*object, "completed"), OllamaReply::stringMember(*object, "error")};
}

bool namesExpectedTeam(std::string_view requirement) {
    std::string needle = "TeamIdentifier=" + std::string(OllamaPin::expectedTeamIdentifier);
    return requirement.find(needle) != std::string_view::npos;
}

} // namespace quarn::OllamaAPI
