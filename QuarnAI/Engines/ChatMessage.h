#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/ToolCall.h"

namespace quarn {

// One message of a conversation.
struct ChatMessage {
    // The string values go to the model server as they are.
    enum class Role { system, user, assistant, tool };

    Role role = Role::user;
    std::string content{};
    // Encoded images (PNG, JPEG...), one byte buffer per image.
    std::vector<std::string> images{};
    // Calls that an assistant message made.
    std::vector<ToolCall> toolCalls{};
    // For a tool message: the tool whose result `content` carries.
    std::optional<std::string> toolName{};

    bool operator==(const ChatMessage&) const = default;
    size_t hash() const;

    static ChatMessage user(std::string content, std::vector<std::string> images = {});
    static ChatMessage assistant(std::string content);

    static std::string_view roleName(Role role);
    // No role for a string that names none.
    static std::optional<Role> roleNamed(std::string_view name);
};

} // namespace quarn

template <> struct std::hash<quarn::ChatMessage> {
    size_t operator()(const quarn::ChatMessage& message) const { return message.hash(); }
};
