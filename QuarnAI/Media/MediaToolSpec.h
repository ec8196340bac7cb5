#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Media/MediaToolID.h"
#include "QuarnAI/Python/PythonEnvironment.h"

namespace quarn {

// The fixed description of one media tool.
struct MediaToolSpec {
    MediaToolID id = MediaToolID::voice;
    // Korean display title.
    std::string title;
    // One line shown under the title.
    std::string detail;
    PythonEnvironment environment = PythonEnvironment::mlxAudio;
    // A hub repository id; none for a tool without a model.
    std::optional<std::string> model;
    // Approximate bytes on disk, shown and used in the space check.
    int64_t bytes = 0;
    std::string license;

    bool operator==(const MediaToolSpec&) const = default;

    std::string environmentName() const;
    // The environment's pinned package lines.
    std::vector<std::string> packages() const;
};

} // namespace quarn
