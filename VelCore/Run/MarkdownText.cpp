#include "VelCore/Run/MarkdownText.h"

#include <algorithm>

namespace vel {

namespace {

constexpr size_t markdownNone = std::string_view::npos;

bool markdownBlank(char character) {
    return character == ' ' || character == '\t';
}

// What a backslash escapes in Markdown: ASCII punctuation.
bool markdownPunctuation(char character) {
    return (character >= '!' && character <= '/') || (character >= ':' && character <= '@') ||
           (character >= '[' && character <= '`') || (character >= '{' && character <= '~');
}

bool markdownLetter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// True when `line` holds only characters of `marks` and blanks, at least `least` of the marks.
bool markdownMadeOf(std::string_view line, std::string_view marks, size_t least) {
    size_t count = 0;
    for (char character : line) {
        if (markdownBlank(character)) continue;
        if (marks.find(character) == markdownNone) return false;
        ++count;
    }
    return count >= least;
}

// Where `line`, from its first non-blank character, would open a block in any place of a Markdown file (a
// document, a list item, a quote, after a paragraph's line): the offset of the mark whose escape keeps it
// text; `markdownNone` where it opens none. A heading's marks end in a blank, a list item's marker
// too (or the line); a rule, an underline or a table's rule row is made only of its marks; a fence is three
// of them.
size_t markdownBlockMark(std::string_view line) {
    if (line.empty()) return markdownNone;
    const char first = line[0];
    size_t run = 0;
    while (run < line.size() && line[run] == first)
        ++run;
    const auto endsAt = [&line](size_t at) { return at >= line.size() || markdownBlank(line[at]); };
    switch (first) {
    case '#':
        return run <= 6 && endsAt(run) ? 0 : markdownNone;
    case '>':
    case '|':
        return 0;
    case '`':
    case '~':
        return run >= 3 ? 0 : markdownNone;
    case '[':
        // A task item's box, where the line follows a list item's marker.
        return line.size() >= 3 && std::string_view(" xX").find(line[1]) != markdownNone && line[2] == ']'
                   ? 0
                   : markdownNone;
    case '-':
    case '+':
    case '*':
        if (endsAt(1)) return 0;
        break;
    default:
        break;
    }
    size_t digits = 0;
    while (digits < line.size() && digits < 10 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits > 0 && digits <= 9 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') &&
        endsAt(digits + 1))
        return digits;
    const bool rule =
        std::string_view("-*_").find(first) != markdownNone && markdownMadeOf(line, std::string(1, first), 3);
    const bool underline = (first == '=' || first == '-') && markdownMadeOf(line, std::string(1, first), 1);
    const bool tableRule = markdownMadeOf(line, "|:-", 1) && line.find('-') != markdownNone;
    return rule || underline || tableRule ? 0 : markdownNone;
}

// One line of the text with the block it would open disarmed.
std::string markdownLine(std::string_view line) {
    size_t start = 0;
    size_t columns = 0;
    while (start < line.size() && markdownBlank(line[start])) {
        columns = line[start] == '\t' ? columns + 4 - columns % 4 : columns + 1;
        ++start;
    }
    // Four columns of indentation would make the line code; a paragraph's line shows none of it anyway.
    std::string out(columns >= 4 ? std::string_view() : line.substr(0, start));
    const std::string_view rest = line.substr(start);
    const size_t mark = markdownBlockMark(rest);
    if (mark == markdownNone) {
        out += rest;
    } else {
        out += rest.substr(0, mark);
        out += '\\';
        out += rest.substr(mark);
    }
    // Marks that would close a heading the line stands in ("# " + the text): "카페 #" keeps its "#".
    size_t end = out.size();
    while (end > 0 && markdownBlank(out[end - 1]))
        --end;
    size_t closing = end;
    while (closing > 0 && out[closing - 1] == '#')
        --closing;
    if (closing < end && (closing == 0 || markdownBlank(out[closing - 1]))) out.insert(closing, 1, '\\');
    return out;
}

// `text` with no link, picture, link definition, raw HTML or autolink: the bracket that would close a link's
// text before its address or label, and the angle bracket that would open a tag or an autolink, are escaped;
// with `bars` every column bar too. The text's own escapes are kept as written. Inside code (which these
// escapes show) the brackets are escaped too: where code begins is decided across lines and blocks that
// this text does not see.
std::string markdownInline(std::string_view text, bool bars) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t at = 0; at < text.size(); ++at) {
        const char character = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (character == '\\' && markdownPunctuation(next)) {
            out += character;
            out += next;
            ++at;
            continue;
        }
        const bool opens =
            (character == ']' && (next == '(' || next == '[' || next == ':')) ||
            (character == '<' && (markdownLetter(next) || next == '/' || next == '!' || next == '?')) ||
            (bars && character == '|') ||
            // A backslash at the very end would escape what the file puts after the text.
            (character == '\\' && at + 1 == text.size());
        if (opens) out += '\\';
        out += character;
    }
    return out;
}

} // namespace

std::string markdownContent(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    // A line ends at a line feed, a carriage return or both, as Markdown reads it.
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        lines += markdownLine(text.substr(start, end - start));
        if (end == text.size()) break;
        const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        lines += text.substr(end, next - end);
        start = next;
    }
    return markdownInline(lines, false);
}

std::string markdownCell(std::string_view text) {
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(), [](char character) { return character == '\n' || character == '\r'; }, ' ');
    return markdownInline(line, true);
}

} // namespace vel
