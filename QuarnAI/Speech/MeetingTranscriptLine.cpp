/*
 * Formats a line's start as clock text, rounding down first: 3599.9 gives "59:59", and 3600 is the
 * first value with an hour, "1:00:00".
 */
#include "QuarnAI/Speech/MeetingTranscriptLine.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace quarn {

std::string MeetingTranscriptLine::stamp() const {
    auto seconds = int64_t(std::floor(start));
    char text[48];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                      (seconds / 60) % 60, seconds % 60);
    return text;
}

} // namespace quarn
