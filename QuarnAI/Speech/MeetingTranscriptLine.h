#pragma once

#include <string>

namespace quarn {

// One line of a transcribed file.
struct MeetingTranscriptLine {
    // Seconds from the beginning of the file; finite and not negative.
    double start = 0;
    std::string text;

    // The clock form of `start`: "03:07", or from an hour on "1:02:05" (hours neither padded nor capped).
    std::string stamp() const;

    bool operator==(const MeetingTranscriptLine&) const = default;
};

} // namespace quarn
