/*
 * Lists the extensions taken as audio and asks AudioKit for a file's length, turning an exception
 * into none.
 */
#include "QuarnAI/Speech/AudioInfo.h"

#include <cmath>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarn {

const std::set<std::string>& AudioInfo::audioExtensions() {
    static const std::set<std::string> extensions{"m4a", "mp3", "wav", "aac", "caf", "aiff", "aif"};
    return extensions;
}

std::optional<double> AudioInfo::duration(const std::filesystem::path& file) {
    std::optional<double> seconds;
    try {
        seconds = AudioKit::duration(file);
    } catch (...) {
        return std::nullopt;
    }
    // Finiteness needs its own test: not-a-number would pass `<= 0` as false.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    return seconds;
}

} // namespace quarn
