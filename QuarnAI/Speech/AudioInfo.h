#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quarn {

// Facts about audio files.
struct AudioInfo {
    // Lower-case file-name extensions treated as audio.
    static const std::set<std::string>& audioExtensions();
    // Seconds of audio when finite and above 0; none for anything else, a missing or unreadable file too.
    static std::optional<double> duration(const std::filesystem::path& file);
};

} // namespace quarn
