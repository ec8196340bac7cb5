/*
 * Builds messages, hashes them and converts roles to and from the strings the model server uses.
 */
#include "QuarnAI/Engines/ChatMessage.h"

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

// Takes in all five fields that the defaulted `==` compares, so equal messages hash alike.
size_t ChatMessage::hash() const {
    return hashFields(static_cast<int>(role), content, images, toolCalls, toolName);
}

ChatMessage ChatMessage::user(std::string content, std::vector<std::string> images) {
    return ChatMessage{Role::user, std::move(content), std::move(images), {}, std::nullopt};
}

ChatMessage ChatMessage::assistant(std::string content) {
    return ChatMessage{Role::assistant, std::move(content), {}, {}, std::nullopt};
}

std::string_view ChatMessage::roleName(Role role) {
    switch (role) {
    case Role::system:
        return "system";
    case Role::user:
        return "user";
    case Role::assistant:
        return "assistant";
    case Role::tool:
        return "tool";
    }
    return {};
}

std::optional<ChatMessage::Role> ChatMessage::roleNamed(std::string_view name) {
    // Searches through `roleName` itself, so the two directions cannot disagree; a new role must
    // join this list. Matching is exact, and "User" gives no role.
    for (auto role : {Role::system, Role::user, Role::assistant, Role::tool}) {
        if (roleName(role) == name) return role;
    }
    return std::nullopt;
}

} // namespace quarn
