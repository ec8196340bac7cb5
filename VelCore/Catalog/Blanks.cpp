/*
 * Strips blanks by decoding one UTF-8 character at a time, first from the front and then from the
 * back. The result is a view into the caller's bytes, so it must not outlive them.
 */
#include "VelCore/Catalog/Blanks.h"

#include <cstddef>

namespace vel {

namespace {

bool isBlankCharacter(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the UTF-8 sequence that starts with `lead`.
size_t blankSequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    // A stray continuation byte counts as one byte, so a length is at least 1.
    return 1;
}

char32_t blankDecodeAt(std::string_view text, size_t at, size_t length) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead;
    // The mask keeps the lead byte's payload bits: E3 80 80 gives 3, then 0xC0, then 0x3000, the
    // ideographic space.
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return c;
}

} // namespace

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty()) {
        size_t length = blankSequenceLength(static_cast<unsigned char>(text.front()));
        // The length test comes first, since remove_prefix past the end is undefined.
        if (length > text.size() || !isBlankCharacter(blankDecodeAt(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the lead byte of the last character.
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t length = text.size() - start;
        // A cut-off sequence stays: a final E3 80 spans two bytes where its lead announces three.
        if (blankSequenceLength(static_cast<unsigned char>(text[start])) != length ||
            !isBlankCharacter(blankDecodeAt(text, start, length)))
            break;
        text.remove_suffix(length);
    }
    return text;
}

} // namespace vel
