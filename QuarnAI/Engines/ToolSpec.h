#pragma once

#include <string>

#include "QuarnAI/Engines/OutputSchema.h"

namespace quarn {

// A tool offered to the model.
struct ToolSpec {
    std::string name{};
    std::string description{};
    // In practice an object whose properties are the tool's arguments.
    OutputSchema parameters{};

    bool operator==(const ToolSpec&) const = default;
    size_t hash() const;
};

} // namespace quarn

template <> struct std::hash<quarn::ToolSpec> {
    size_t operator()(const quarn::ToolSpec& spec) const { return spec.hash(); }
};
