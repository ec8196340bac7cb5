/*
 * Turns one line of Markdown into styled runs in two layers. inlineMarkdown() first splits the
 * text at "**", escapes lone tildes in each piece and hands it to an InlineReader; then it lays
 * strong over the pieces that stand between a pair and merges the runs. The reader walks a byte
 * range from left to right, and readLink() and readEmphasis() call readRange() again on the text
 * inside their marks, passing the style and link down. Marks that find no partner are kept as
 * text.
 */
#include "VelCore/Run/InlineMarkdown.h"

#include <algorithm>

#include "VelCore/Run/Graphemes.h"

namespace vel {

namespace {

bool isASCIIPunctuation(char character) {
    return (character >= '!' && character <= '/') || (character >= ':' && character <= '@') ||
           (character >= '[' && character <= '`') || (character >= '{' && character <= '~');
}

bool isBlank(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

// All bytes of a multi-byte UTF-8 character are 0x80 or more, so a Hangul syllable beside "_"
// counts as part of a word.
bool isWordByte(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           byte >= 0x80;
}

// A small inline Markdown reader over one segment: emphasis runs must close with a run of the same
// length, otherwise their characters stay as text.
class InlineReader {
  public:
    explicit InlineReader(std::string_view text) : text_(text) {}

    std::vector<StyledRun> read() {
        std::vector<StyledRun> runs;
        readRange(0, text_.size(), TextStyle{}, std::nullopt, runs);
        return runs;
    }

  private:
    size_t runLength(size_t at, size_t end) const {
        size_t length = 0;
        while (at + length < end && text_[at + length] == text_[at])
            ++length;
        return length;
    }

    // The start of a closing run of `length` copies of text_[at], or npos.
    size_t closer(size_t at, size_t length, size_t end) const {
        const char marker = text_[at];
        for (size_t index = at + length; index < end;) {
            if (text_[index] == '\\') {
                index += 2;
                continue;
            }
            if (text_[index] != marker) {
                ++index;
                continue;
            }
            // Runs are compared whole: in "_a __b__ c_" the runs of two are skipped and the single
            // mark at 10 closes the first.
            const size_t found = runLength(index, end);
            const bool afterText = !isBlank(text_[index - 1]);
            // In "_snake_case_" the "_" at 6 stands before a word byte and is passed over; the one
            // at 11 closes, so the inner underscore stays in the text.
            const bool beforeWord = index + found < end && isWordByte(text_[index + found]);
            if (found == length && afterText && index > at + length && !(marker == '_' && beforeWord)) {
                return index;
            }
            index += found;
        }
        return std::string_view::npos;
    }

    // Text often arrives one byte at a time; joining it to a last run of equal style and link
    // keeps neighbouring runs distinct.
    static void append(std::vector<StyledRun>& runs, std::string_view text, const TextStyle& style,
                       const std::optional<std::string>& link) {
        if (text.empty()) return;
        if (!runs.empty() && runs.back().style == style && runs.back().link == link) {
            runs.back().text += text;
            return;
        }
        runs.push_back({std::string(text), style, link});
    }

    void readRange(size_t begin, size_t end, TextStyle style, const std::optional<std::string>& link,
                   std::vector<StyledRun>& runs) const {
        size_t index = begin;
        while (index < end) {
            const char character = text_[index];
            // Before any other byte the backslash is text itself: "\d" keeps both characters, "\*"
            // only the star.
            if (character == '\\' && index + 1 < end && isASCIIPunctuation(text_[index + 1])) {
                append(runs, text_.substr(index + 1, 1), style, link);
                index += 2;
                continue;
            }
            if (character == '`') {
                const size_t length = runLength(index, end);
                // Looks only inside this range, so a span cannot reach past the emphasis or link
                // around it. What stands between goes straight to append(), so emphasis marks
                // inside code stay text.
                const size_t close = text_.substr(0, end).find(std::string(length, '`'), index + length);
                if (close != std::string_view::npos && runLength(close, end) == length) {
                    TextStyle code = style;
                    code.code = true;
                    append(runs, text_.substr(index + length, close - index - length), code, link);
                    index = close + length;
                } else {
                    append(runs, text_.substr(index, length), style, link);
                    index += length;
                }
                continue;
            }
            // Inside a link's text "[" is plain, so links do not nest: "[a [b](u)](v)" is a link
            // "a [b" to u and then the text "](v)".
            if (character == '[' && !link) {
                if (size_t after = readLink(index, end, style, runs); after != std::string_view::npos) {
                    index = after;
                    continue;
                }
            }
            if (character == '*' || character == '_' || character == '~') {
                index = readEmphasis(index, end, style, link, runs);
                continue;
            }
            // A multi-byte character passes here byte by byte. None of its bytes equals a mark,
            // and append() joins them again because style and link stay the same.
            append(runs, text_.substr(index, 1), style, link);
            ++index;
        }
    }

    // [text](address): the position after it, or npos when it is no link.
    size_t readLink(size_t at, size_t end, const TextStyle& style, std::vector<StyledRun>& runs) const {
        size_t close = at + 1;
        while (close < end && text_[close] != ']') {
            close += text_[close] == '\\' ? 2 : 1;
        }
        // `close` may have passed `end` after a trailing backslash, so the bound is checked before
        // the read. `runs` is untouched until the whole form is confirmed, so on npos the caller
        // can add "[" as text.
        if (close + 1 >= end || text_[close] != ']' || text_[close + 1] != '(') return std::string_view::npos;
        const size_t addressStart = close + 2;
        size_t addressEnd = addressStart;
        while (addressEnd < end && text_[addressEnd] != ')' && !isBlank(text_[addressEnd]))
            ++addressEnd;
        if (addressEnd >= end || text_[addressEnd] != ')') return std::string_view::npos;
        readRange(at + 1, close, style, std::string(text_.substr(addressStart, addressEnd - addressStart)),
                  runs);
        return addressEnd + 1;
    }

    size_t readEmphasis(size_t at, size_t end, const TextStyle& style, const std::optional<std::string>& link,
                        std::vector<StyledRun>& runs) const {
        const char marker = text_[at];
        const size_t length = runLength(at, end);
        const bool valid = marker == '~' ? length == 2 : length <= 3;
        const bool opens = at + length < end && !isBlank(text_[at + length]) &&
                           !(marker == '_' && at > 0 && isWordByte(text_[at - 1]));
        const size_t close = valid && opens ? closer(at, length, end) : std::string_view::npos;
        // An unmatched run is added whole and passed, so its tail is not tried again as a shorter
        // run.
        if (close == std::string_view::npos) {
            append(runs, text_.substr(at, length), style, link);
            return at + length;
        }
        // Styles add up through nesting: in "_a ~~b~~_" the b carries both emphasis and
        // strikethrough. A run of one gives emphasis, two strong, three both.
        TextStyle inner = style;
        if (marker == '~') {
            inner.strikethrough = true;
        } else {
            if (length != 2) inner.emphasis = true;
            if (length >= 2) inner.strong = true;
        }
        readRange(at + length, close, inner, link, runs);
        return close + length;
    }

    std::string_view text_;
};

// Every "~" without another "~" beside it is escaped, so that model text such as "3~5일" never strikes
// through; runs of two or more stay.
std::string escapeLoneTildes(std::string_view segment) {
    std::string escaped;
    for (size_t index = 0; index < segment.size(); ++index) {
        const bool lone = segment[index] == '~' && (index == 0 || segment[index - 1] != '~') &&
                          (index + 1 == segment.size() || segment[index + 1] != '~');
        if (lone) escaped += '\\';
        escaped += segment[index];
    }
    return escaped;
}

void appendRun(std::vector<StyledRun>& runs, StyledRun run) {
    if (run.text.empty()) return;
    if (!runs.empty() && runs.back().style == run.style && runs.back().link == run.link) {
        runs.back().text += run.text;
        return;
    }
    runs.push_back(std::move(run));
}

} // namespace

std::vector<StyledRun> inlineMarkdown(std::string_view text) {
    std::vector<std::string_view> segments;
    for (size_t start = 0;;) {
        // Pieces with an odd index follow an opening "**": "a**b**c" gives a, b, c with b at 1. In
        // "a**b" the last piece is odd, so its "**" is put back and all joins into one plain run.
        const size_t marker = text.find("**", start);
        if (marker == std::string_view::npos) {
            segments.push_back(text.substr(start));
            break;
        }
        segments.push_back(text.substr(start, marker - start));
        start = marker + 2;
    }
    std::vector<StyledRun> runs;
    for (size_t index = 0; index < segments.size(); ++index) {
        const bool between = index % 2 == 1;
        const bool unclosed = between && index + 1 == segments.size();
        if (unclosed) appendRun(runs, {"**", {}, std::nullopt});
        // The reader only views this string, so it must live until read() returns; the runs hold
        // copies.
        const std::string escaped = escapeLoneTildes(segments[index]);
        std::vector<StyledRun> parsed = InlineReader(escaped).read();
        if (between && !unclosed && !parsed.empty()) {
            // One shared style keeps its flags and gains strong, as in "**_a_**". Mixed styles are
            // replaced by strong alone: "**a `b`**" becomes one strong run "a b" without code.
            // Links stay in either case.
            const bool uniform = std::all_of(parsed.begin(), parsed.end(), [&](const StyledRun& run) {
                return run.style == parsed.front().style;
            });
            for (auto& run : parsed) {
                if (uniform) {
                    run.style.strong = true;
                } else {
                    run.style = TextStyle{.strong = true};
                }
            }
        }
        for (auto& run : parsed)
            appendRun(runs, std::move(run));
    }
    return runs;
}

std::string plainText(const std::vector<StyledRun>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

bool isThematicBreak(std::string_view line) {
    std::string compact;
    for (char character : line) {
        if (character != ' ' && character != '\t') compact += character;
    }
    const auto characters = graphemes(compact);
    // Also keeps front() from an empty list. "* * *" compacts to "***" and passes; "--" is too
    // short and "-*-" mixes marks.
    if (characters.size() < 3) return false;
    const std::string& first = characters.front();
    if (first != "-" && first != "*" && first != "_") return false;
    return std::all_of(characters.begin(), characters.end(),
                       [&](const std::string& character) { return character == first; });
}

} // namespace vel
