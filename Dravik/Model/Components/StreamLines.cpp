/*
 * Cuts text at newlines and sorts each line into a drawing kind. streamLines passes each piece to
 * streamLine, which tests a trimmed view in a fixed order, and styled stores the chosen words
 * beside their inline runs. The views refer to the caller's text until styled copies them.
 */
#include "Dravik/Model/Components/StreamLines.h"

namespace dravik {

namespace {

std::string_view trimmedLine(std::string_view line) {
    const auto isBlank = [](char character) { return character == ' ' || character == '\t'; };
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

StreamLine styled(StreamLine::Kind kind, std::string_view text) {
    return {kind, std::string(text), vel::inlineMarkdown(text)};
}

} // namespace

StreamLine streamLine(std::string_view line) {
    const std::string_view trimmed = trimmedLine(line);
    // Four or more signs, or a sign without a space after it, match no prefix and go on to the
    // rules below.
    if (startsWith(trimmed, "### ") || startsWith(trimmed, "## ") || startsWith(trimmed, "# ")) {
        std::string_view words = trimmed;
        while (!words.empty() && words.front() == '#')
            words.remove_prefix(1);
        return styled(StreamLine::Kind::heading, trimmedLine(words));
    }
    // Tested before the bullets, so a break that begins with "- " or "* " does not become one.
    if (vel::isThematicBreak(trimmed)) return {StreamLine::Kind::rule};
    // The bullet sign is three bytes in UTF-8; each marker is dropped with its space.
    for (std::string_view marker : {"- ", "* ", "\xE2\x80\xA2 "}) {
        if (startsWith(trimmed, marker))
            return styled(StreamLine::Kind::bullet, trimmed.substr(marker.size()));
    }
    if (!trimmed.empty()) return styled(StreamLine::Kind::plain, line);
    return {StreamLine::Kind::gap};
}

std::vector<StreamLine> streamLines(std::string_view text) {
    std::vector<StreamLine> lines;
    if (text.empty()) return lines;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        // Text ending in a newline still gets a last, empty piece: "a\n" gives a plain line and a
        // gap.
        if (end == std::string_view::npos) {
            lines.push_back(streamLine(text.substr(start)));
            break;
        }
        lines.push_back(streamLine(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

} // namespace dravik
