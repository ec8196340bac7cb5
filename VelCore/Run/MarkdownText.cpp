#include "VelCore/Run/MarkdownText.h"

#include <algorithm>

namespace vel {

namespace {

// Where Markdown would read the line as a heading, a rule, a quote, a list item, a table row or a fence,
// its first mark is escaped.
std::string contentLine(std::string_view line) {
    size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ')
        ++indent;
    size_t mark = indent;
    while (mark < line.size() && mark - indent < 9 && line[mark] >= '0' && line[mark] <= '9')
        ++mark;
    const bool numbered = mark > indent && mark < line.size() && (line[mark] == '.' || line[mark] == ')');
    const bool marked = mark == indent && mark < line.size() &&
                        std::string_view("#>|-*+_=`~").find(line[mark]) != std::string_view::npos;
    if (!numbered && !marked) return std::string(line);
    return std::string(line.substr(0, mark)) + "\\" + std::string(line.substr(mark));
}

} // namespace

std::string markdownContent(std::string_view text, bool afterLabel) {
    std::string out;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        out += first && afterLabel ? std::string(line) : contentLine(line);
        if (end == text.size()) return out;
        out += '\n';
        start = end + 1;
    }
}

std::string markdownCell(std::string_view text) {
    std::string out;
    for (char character : text) {
        if (character == '\n' || character == '\r') {
            out += ' ';
        } else if (character == '|') {
            out += "\\|";
        } else {
            out += character;
        }
    }
    return out;
}

} // namespace vel
