/*
 * Collects the tag-like tokens of a chat template and merges marker lists. ofTemplate cuts the
 * template into the literal stretches between actions and hands each to addTokens, which measures
 * candidates with tokenLength. One list runs through all stretches, so the limit and the check for
 * duplicates hold for the whole template, and markers keep the order of their first appearance.
 */
#include "QuarnAI/Engines/TurnMarkers.h"

#include <algorithm>

namespace quarn::TurnMarkers {

namespace {

constexpr size_t mostMarkers = 64;
constexpr size_t longestMarker = 48;

bool isNameByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_';
}

// The length of the token that starts `text`, or 0 when none does.
size_t tokenLength(std::string_view text) {
    // Needs a non-empty text that starts with '<' or '['; addTokens checks this before the call.
    const char open = text.front();
    const char close = open == '<' ? '>' : ']';
    size_t at = 1;
    if (at < text.size() && text[at] == '/') ++at;
    if (at < text.size() && text[at] == '|') ++at;
    const size_t nameStart = at;
    bool letters = false;
    while (at < text.size() && isNameByte(text[at])) {
        letters = letters || !(text[at] >= '0' && text[at] <= '9');
        ++at;
    }
    // At least one byte of the name must be no digit: "[1]" gives 0, "[INST]" gives 6.
    if (at == nameStart || !letters) return 0;
    if (at < text.size() && text[at] == '|') ++at;
    if (at >= text.size() || text[at] != close) return 0;
    return at + 1 <= longestMarker ? at + 1 : 0;
}

void addTokens(std::string_view literal, std::vector<std::string>& found) {
    for (size_t at = 0; at < literal.size() && found.size() < mostMarkers; ++at) {
        if (literal[at] != '<' && literal[at] != '[') continue;
        const size_t length = tokenLength(literal.substr(at));
        if (length == 0) continue;
        std::string token(literal.substr(at, length));
        // Reasoning is set aside by its own rule, not taken for the end of the turn.
        if (token != "<think>" && token != "</think>" &&
            std::find(found.begin(), found.end(), token) == found.end())
            found.push_back(std::move(token));
        // With the loop's own ++at this resumes right behind the token. A bracket that starts no
        // token costs one byte only, so "<<end>" still yields "<end>".
        at += length - 1;
    }
}

} // namespace

std::vector<std::string> ofTemplate(std::string_view chatTemplate) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < chatTemplate.size()) {
        // Actions ("{{ .Content }}", "{{- if .System }}") are no text the template writes.
        const size_t action = chatTemplate.find("{{", at);
        addTokens(chatTemplate.substr(at, action == std::string_view::npos ? action : action - at), found);
        if (action == std::string_view::npos) break;
        const size_t end = chatTemplate.find("}}", action + 2);
        // An action that never closes ends the scan; markers found before it are kept.
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    return found;
}

const std::vector<std::string>& ofShippedFamilies() {
    static const std::vector<std::string> markers{"<|im_start|>", "<|im_end|>", "<|endoftext|>",
                                                  "<start_of_turn>", "<end_of_turn>"};
    return markers;
}

// Duplicates already inside `first` stay.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    for (const auto& marker : second) {
        if (std::find(first.begin(), first.end(), marker) == first.end()) first.push_back(marker);
    }
    return first;
}

} // namespace quarn::TurnMarkers
