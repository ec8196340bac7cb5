/*
 * Merges the updates of several channels into finished lines sorted by start, and tracks the
 * provisional text of each channel until its final result replaces it. apply makes all the
 * changes; pending, labeledText and plainText only read. The counter in `appeared` gives the
 * provisional texts a steady order on screen, independent of channel numbers. The hashes at the
 * end cover the state that equality compares.
 */
#include "QuarnAI/Speech/LiveTranscript.h"

#include <algorithm>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Speech/SpeechText.h"

namespace quarn {

void LiveTranscript::apply(const TranscriptUpdate& update) {
    std::string text = SpeechText::trimmed(update.text);
    int channel = update.channel;
    if (update.isFinal) {
        // A final result ends the channel's provisional text even when it is empty itself; it then
        // adds no line.
        volatileText.erase(channel);
        appeared.erase(channel);
        if (text.empty()) return;
        lines.push_back(
            TranscriptLine{SpeechText::randomUUID(), channel, update.start, update.end, std::move(text)});
        // Stable: a line with the same start as an older one goes after it.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const TranscriptLine& a, const TranscriptLine& b) { return a.start < b.start; });
        return;
    }
    volatileText[channel] = text;
    // Empty text stays in volatileText but loses its place in `appeared`, so pending skips it and
    // later text counts as a new appearance.
    if (text.empty()) {
        appeared.erase(channel);
        return;
    }
    // Growing text keeps its place. If channel 1 speaks first (1) and channel 2 next (2), further
    // updates of channel 1 leave it at 1; after its final result its next text gets 3, and pending
    // lists channel 2 before it.
    if (appeared.contains(channel)) return;
    appeared[channel] = ++counter;
}

std::vector<std::pair<int, std::string>> LiveTranscript::pending() const {
    std::vector<std::pair<int, int>> order(appeared.begin(), appeared.end());
    // The map is ordered by channel, so the pairs are sorted again by counter value; the values
    // are distinct because apply raises the counter for each appearance.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<int, std::string>> result;
    for (const auto& [channel, value] : order) {
        auto text = volatileText.find(channel);
        if (text != volatileText.end()) result.emplace_back(channel, text->second);
    }
    return result;
}

std::string LiveTranscript::labeledText(const std::map<int, std::string>& names) const {
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += "\n";
        auto name = names.find(lines[i].channel);
        // A channel without a name gets its text alone, with no brackets.
        if (name != names.end()) result += "[" + name->second + "] ";
        result += lines[i].text;
    }
    return result;
}

std::string LiveTranscript::plainText() const {
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += " ";
        result += lines[i].text;
    }
    return result;
}

} // namespace quarn

size_t std::hash<quarn::TranscriptUpdate>::operator()(const quarn::TranscriptUpdate& update) const {
    // −0.0 equals 0.0, so it must hash alike.
    auto seconds = [](double value) { return value == 0 ? 0.0 : value; };
    size_t seed = 0;
    quarn::hashCombine(seed, update.channel);
    quarn::hashCombine(seed, update.text);
    quarn::hashCombine(seed, seconds(update.start));
    quarn::hashCombine(seed, seconds(update.end));
    quarn::hashCombine(seed, update.isFinal);
    return seed;
}

size_t std::hash<quarn::LiveTranscript>::operator()(const quarn::LiveTranscript& transcript) const {
    size_t seed = transcript.lines.size();
    for (const auto& line : transcript.lines)
        quarn::hashCombine(seed, std::hash<quarn::TranscriptLine>{}(line));
    // The maps iterate in key order, so equal transcripts mix their entries in the same sequence
    // whatever order they were added in.
    for (const auto& [channel, text] : transcript.volatileText) {
        quarn::hashCombine(seed, channel);
        quarn::hashCombine(seed, text);
    }
    for (const auto& [channel, order] : transcript.appeared) {
        quarn::hashCombine(seed, channel);
        quarn::hashCombine(seed, order);
    }
    quarn::hashCombine(seed, transcript.counter);
    return seed;
}
