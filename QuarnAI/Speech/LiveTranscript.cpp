#include "QuarnAI/Speech/LiveTranscript.h"

#include <algorithm>

#include "QuarnAI/Speech/SpeechText.h"

namespace quarn {

void LiveTranscript::apply(const TranscriptUpdate& update) {
    std::string text = SpeechText::trimmed(update.text);
    int channel = update.channel;
    if (update.isFinal) {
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
    if (text.empty()) {
        appeared.erase(channel);
        return;
    }
    if (appeared.contains(channel)) return;
    appeared[channel] = ++counter;
}

std::vector<std::pair<int, std::string>> LiveTranscript::pending() const {
    std::vector<std::pair<int, int>> order(appeared.begin(), appeared.end());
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
