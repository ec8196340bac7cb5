/*
 * Gives the text checks their regex calls, number reading, trimming and splitting into characters.
 * The regex functions report a time-out on standard error and carry on with the partial result, so
 * a caller that must know about it uses searchWithTimeOut. characters and charactersBefore both
 * cut the text at the offsets from characterBoundaries, which needs valid UTF-8. The views they
 * return point into the caller's text, which must outlive them.
 */
#include "VelCore/Checks/CheckText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "QuarnAI/Speech/SpeechText.h"

namespace vel::CheckText {
namespace {

void logTimeOut(const quarn::Regex& pattern, std::string_view text, std::string_view check) {
    // A string_view need not end in a null byte, so the name is printed with an explicit length.
    std::fprintf(stderr, "%.*s: 검색이 시간 제한을 넘어 찾은 데까지만 본다 (텍스트 %zu바이트, 패턴 %s)\n",
                 static_cast<int>(check.size()), check.data(), text.size(), pattern.pattern().c_str());
}

// Grapheme boundaries of valid UTF-8 `text`, as byte offsets: 0, ..., text.size().
std::vector<size_t> characterBoundaries(std::string_view text) {
    // The leading 0 is there even for empty text, so the number of characters is always the size
    // of this list less one.
    std::vector<size_t> boundaries{0};
    if (text.empty()) return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the bytes in place, which makes the iterator's positions UTF-8 byte offsets
    // rather than UTF-16 indices. It is declared before the iterator, so it is closed after it.
    icu::LocalUTextPointer utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(utf8.getAlias(), status);
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every code point stands alone.
        for (size_t index = 0; index < text.size();) {
            // U8_NEXT advances a signed 32-bit index, hence the copy in and out of `index`.
            int32_t next = static_cast<int32_t>(index);
            UChar32 c = 0;
            U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
            index = static_cast<size_t>(next);
            boundaries.push_back(index);
        }
        return boundaries;
    }
    breaks->first();
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE; next = breaks->next())
        boundaries.push_back(static_cast<size_t>(next));
    return boundaries;
}

} // namespace

std::vector<quarn::RegexMatch> search(const quarn::Regex& pattern, std::string_view text,
                                      std::string_view check) {
    return searchWithTimeOut(pattern, text, check).matches;
}

quarn::RegexSearch searchWithTimeOut(const quarn::Regex& pattern, std::string_view text,
                                     std::string_view check) {
    auto found = pattern.findAll(text);
    if (found.timedOut) logTimeOut(pattern, text, check);
    return found;
}

bool contains(const quarn::Regex& pattern, std::string_view text, std::string_view check) {
    // One match settles the answer, so no more than one is asked for.
    auto found = pattern.findAll(text, 1);
    if (found.timedOut) logTimeOut(pattern, text, check);
    return !found.matches.empty();
}

std::string replace(const quarn::Regex& pattern, std::string_view text, std::string_view replacement,
                    std::string_view check) {
    auto replaced = pattern.replaceAll(text, replacement);
    if (replaced.timedOut) logTimeOut(pattern, text, check);
    // A member of a local is not moved on return by itself; the explicit move saves a copy of the
    // text.
    return std::move(replaced.text);
}

// Group 1 of a number match as a double: separators dropped, any decimal digit read. A number too large
// for a double is infinite; one too small is zero.
std::optional<double> parseNumber(std::string_view group) {
    std::string ascii;
    ascii.reserve(group.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(group.data());
    const auto length = static_cast<int32_t>(group.size());
    for (int32_t index = 0; index < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        // from_chars does not accept a leading "+", so it is dropped, but only before the first
        // kept character: "+1,200" becomes "1200", while "1+2" gives nothing.
        if (c == ',' || (c == '+' && ascii.empty())) continue;
        if (c == '-' || c == '.') {
            ascii += static_cast<char>(c);
        } else if (c >= 0 && u_isdigit(c)) {
            ascii += static_cast<char>('0' + u_charDigitValue(c));
        } else {
            return std::nullopt;
        }
    }
    double value = 0;
    const char* end = ascii.data() + ascii.size();
    auto [stop, error] = std::from_chars(ascii.data(), end, value);
    // from_chars must use up the whole text; "1.2.3" stops at the second point and "1-2" at the
    // sign, and both give nothing.
    if (stop != end) return std::nullopt;
    // from_chars leaves `value` alone when out of range and does not tell which way. A non-zero
    // digit before the point means too large; otherwise, as in "0.", hundreds of zeros and a 1, it
    // is too small.
    if (error == std::errc::result_out_of_range) {
        const bool negative = !ascii.empty() && ascii.front() == '-';
        const std::string_view whole = std::string_view(ascii).substr(0, ascii.find('.'));
        const bool large = whole.find_first_of("123456789") != std::string_view::npos;
        value = large ? HUGE_VAL : 0.0;
        return negative ? -value : value;
    }
    // Text without digits ends here: with nothing to read, from_chars stops at the start, which is
    // also the end, and reports an invalid argument.
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::string trimmed(std::string_view text) {
    return quarn::SpeechText::trimmed(text);
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    // Text of nothing but blanks leaves here, so the second search below is sure to find
    // something.
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool hasLineBreak(std::string_view text) {
    if (text.find_first_of("\n\r") != std::string_view::npos) return true;
    // NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
    return text.find("\xC2\x85") != std::string_view::npos ||
           text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

std::vector<std::string_view> characters(std::string_view text) {
    const auto boundaries = characterBoundaries(text);
    std::vector<std::string_view> result;
    result.reserve(boundaries.size());
    for (size_t index = 1; index < boundaries.size(); ++index)
        result.push_back(text.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
    return result;
}

std::string_view charactersBefore(std::string_view text, size_t end, size_t count) {
    end = std::min(end, text.size());
    // Needed for more than speed: with a count of 0 the window below would be 0 bytes and doubling
    // would never make it grow.
    if (count == 0) return text.substr(end, 0);
    // Boundaries are found in a window before `end` that grows until it holds more than `count`
    // characters, so a long text is never walked from its start; the window's first boundary may be
    // wrong, the ones after it are not.
    for (size_t window = 64 * count;; window *= 2) {
        // Near the start of the text the window is cut to begin at 0, which also avoids unsigned
        // wrap-around.
        size_t begin = end > window ? end - window : 0;
        // Steps back over UTF-8 continuation bytes, so that the window starts on a whole code
        // point.
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        const auto boundaries = characterBoundaries(text.substr(begin, end - begin));
        const size_t found = boundaries.size() - 1;
        // One character more than wanted is required, because the first may be cut by the window.
        // For ASCII with end 1000 and count 10, the window begins at 360 and holds 640 characters;
        // boundary 630 puts the result at 990 to 1000.
        if (found > count)
            return text.substr(begin + boundaries[found - count], end - begin - boundaries[found - count]);
        // The window already reaches the start, so there are at most `count` characters and all of
        // them are returned.
        if (begin == 0) return text.substr(0, end);
    }
}

} // namespace vel::CheckText
