#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Speech/TranscriptLine.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"

namespace quarn {

// The transcript a listener builds from the updates of several channels: finished lines plus the
// provisional text each channel is still speaking. A value without locks: bring the updates of all
// recognizers to one thread before applying them.
struct LiveTranscript {
    // Sorted by start.
    std::vector<TranscriptLine> lines;
    // Per channel, the latest provisional text (trimmed, maybe empty).
    std::map<int, std::string> volatileText;
    // Per channel showing non-empty provisional text, the counter value when that text first appeared.
    std::map<int, int> appeared;
    // Provisional appearances so far.
    int counter = 0;

    void apply(const TranscriptUpdate& update);
    // The provisional text on screen, oldest appearance first.
    std::vector<std::pair<int, std::string>> pending() const;
    // One row per line, "[name] text" where `names` names the line's channel.
    std::string labeledText(const std::map<int, std::string>& names) const;
    // The line texts joined by single spaces.
    std::string plainText() const;

    bool operator==(const LiveTranscript&) const = default;
};

} // namespace quarn

template <> struct std::hash<quarn::LiveTranscript> {
    size_t operator()(const quarn::LiveTranscript& transcript) const;
};
