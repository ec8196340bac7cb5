#pragma once

#include <string>

#include "QuarnSupport/JSONValue.h"

namespace quarn {

// One call the model asked for. Saved agent skills store their calls in this JSON form.
struct ToolCall {
    std::string name{};
    // In practice an object.
    JSONValue arguments{};

    bool operator==(const ToolCall&) const = default;
    size_t hash() const;
};

// {"name": …, "arguments": …}; both keys are required when reading.
void to_json(nlohmann::json& json, const ToolCall& call);
void from_json(const nlohmann::json& json, ToolCall& call);

} // namespace quarn

template <> struct std::hash<quarn::ToolCall> {
    size_t operator()(const quarn::ToolCall& call) const { return call.hash(); }
};
