#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One finished line of a live transcript.
struct TranscriptLine {
    // A fresh random UUID per line, in its standard string form.
    std::string id;
    int channel = 0;
    double start = 0;
    double end = 0;
    // Trimmed; never empty when made by LiveTranscript.
    std::string text;

    bool operator==(const TranscriptLine&) const = default;
};

// Exactly the keys id, channel, start, end, text in this order; reading needs all five.
void to_json(nlohmann::json& json, const TranscriptLine& line);
void to_json(nlohmann::ordered_json& json, const TranscriptLine& line);
void from_json(const nlohmann::json& json, TranscriptLine& line);

} // namespace quarn

template <> struct std::hash<quarn::TranscriptLine> {
    size_t operator()(const quarn::TranscriptLine& line) const;
};
