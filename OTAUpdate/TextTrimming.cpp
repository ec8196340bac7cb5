/*
 * Cuts white space off both ends of a UTF-8 text by decoding one code point at a time and asking a
 * predicate whether it may go. Trimming at an end stops at the first code point the predicate
 * refuses or at bytes that do not decode. The results are views into the caller's text, so that
 * text must outlive them.
 */
#include "OTAUpdate/TextTrimming.h"

#include <cstddef>
#include <optional>

namespace ota::TextTrimming {

namespace {

struct CodePoint {
    char32_t value;
    size_t length;
};

// The code point that starts at `at`, or none for a byte that starts no valid sequence.
std::optional<CodePoint> decodeAt(std::string_view text, size_t at) {
    // Through unsigned char, because a plain char may be signed and bytes from 0x80 up would then
    // turn negative in the shifts and comparisons.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // The high bits of the lead byte give the length: 0xE3 is 1110 0011, so three bytes. A
    // continuation byte matches no pattern and gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. E3 80 80 starts with
    // 3, and two shifts by six make it 0x3000, the ideographic space.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    return CodePoint{value, length};
}

bool isSpaceSeparatorOrTab(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Trimmed> std::string_view trim(std::string_view text, Trimmed trimmed) {
    while (!text.empty()) {
        auto first = decodeAt(text, 0);
        if (!first || !trimmed(first->value)) break;
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        // The last sequence starts at most three continuation bytes before the end.
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto last = decodeAt(text, start);
        // The sequence must end exactly at the end of the text. In a space followed by a stray
        // 0x80 the space decodes with length 1 of 2, so nothing is cut.
        if (!last || start + last->length != text.size() || !trimmed(last->value)) break;
        text.remove_suffix(last->length);
    }
    return text;
}

} // namespace

std::string_view spaces(std::string_view text) {
    return trim(text, isSpaceSeparatorOrTab);
}

std::string_view spacesAndNewlines(std::string_view text) {
    return trim(text, [](char32_t c) { return isSpaceSeparatorOrTab(c) || isLineBreak(c); });
}

} // namespace ota::TextTrimming
