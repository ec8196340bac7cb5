#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace vel {

// A reference recording whose voice the worker clones, with the words spoken in it.
struct VoiceReference {
    std::filesystem::path audio;
    std::string text;

    bool operator==(const VoiceReference&) const = default;
};

} // namespace vel

template <> struct std::hash<vel::VoiceReference> {
    size_t operator()(const vel::VoiceReference& reference) const;
};
