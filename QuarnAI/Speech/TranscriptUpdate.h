#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarn {

// One result that a channel's recognizer reports.
struct TranscriptUpdate {
    // Audio channel of the recognizer (0 for a microphone).
    int channel = 0;
    // As the recognizer delivered it, not trimmed.
    std::string text;
    // Seconds of audio time from the beginning of the channel's audio.
    double start = 0;
    double end = 0;
    // False: provisional text that a later update of the same channel replaces.
    bool isFinal = false;

    bool operator==(const TranscriptUpdate&) const = default;
};

} // namespace quarn

template <> struct std::hash<quarn::TranscriptUpdate> {
    size_t operator()(const quarn::TranscriptUpdate& update) const;
};
