/*
 * Cuts and counts UTF-8 text by grapheme cluster with ICU's character break iterator. graphemes()
 * converts the text to UTF-16 and returns a copy of each cluster, which oneLinePrefix() builds on.
 * The prefix, suffix and count functions go through walkBoundaries() instead, which reads the
 * bytes in place and stops as soon as their callback returns false. Where ICU gives no iterator,
 * both ways fall back to single scalars.
 */
#include "VelCore/Run/Graphemes.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vel {

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> characters;
    if (text.empty()) return characters;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every scalar stands alone.
        for (int32_t index = 0; index < unicode.length(); index = unicode.moveIndex32(index, 1)) {
            std::string character;
            icu::UnicodeString(unicode.char32At(index)).toUTF8String(character);
            characters.push_back(std::move(character));
        }
        return characters;
    }
    breaks->setText(unicode);
    // Boundaries are UTF-16 offsets and each cluster is the span between two neighbours: "e", a
    // combining accent and "a" give 0, 2, 3 and so two strings.
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string character;
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        characters.push_back(std::move(character));
    }
    return characters;
}

namespace {

// Walks the character boundaries of UTF-8 text in place (no conversion of the whole text): `visit` gets
// each boundary after a character, as a byte offset, and returns false to stop. Without break rules every
// scalar stands alone.
template <typename Visit> void walkBoundaries(std::string_view text, bool backwards, Visit visit) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the iterator, so it is destroyed after it. A failure here stays in `status`,
    // and the scalar loop below takes over.
    icu::LocalUTextPointer source(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && breaks) breaks->setText(source.getAlias(), status);
    if (U_FAILURE(status) || !breaks) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        int32_t offset = backwards ? length : 0;
        while (backwards ? offset > 0 : offset < length) {
            UChar32 scalar = 0;
            if (backwards) {
                U8_PREV(bytes, 0, offset, scalar);
            } else {
                U8_NEXT(bytes, offset, length, scalar);
            }
            // The macros have already moved `offset`, so forwards it is the scalar's end and
            // backwards its start. A malformed byte moves it too, so the loop ends.
            if (!visit(static_cast<size_t>(offset))) return;
        }
        return;
    }
    if (backwards) {
        // The end of the text is not reported: the first visit is the start of the last character,
        // and the last possible visit is 0.
        breaks->last();
        for (int32_t at = breaks->previous(); at != icu::BreakIterator::DONE; at = breaks->previous()) {
            if (!visit(static_cast<size_t>(at))) return;
        }
        return;
    }
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
        if (!visit(static_cast<size_t>(at))) return;
    }
}

} // namespace

size_t graphemePrefixLength(std::string_view text, size_t count) {
    if (count == 0) return 0;
    size_t end = text.size();
    size_t counted = 0;
    walkBoundaries(text, false, [&](size_t at) {
        // For "abc" and 2 the visits are 1 and 2, and the second sets `end` to 2. With fewer
        // characters `end` keeps the full size.
        if (++counted < count) return true;
        end = at;
        return false;
    });
    return end;
}

std::string firstGraphemes(std::string_view text, size_t count) {
    return std::string(text.substr(0, graphemePrefixLength(text, count)));
}

std::string lastGraphemes(std::string_view text, size_t count) {
    if (count == 0) return {};
    // Stays 0, which returns the whole text, when there are fewer than `count` characters. For
    // "abc" and 2 the visits are 2 and 1, giving "bc".
    size_t start = 0;
    size_t counted = 0;
    walkBoundaries(text, true, [&](size_t at) {
        if (++counted < count) return true;
        start = at;
        return false;
    });
    return std::string(text.substr(start));
}

size_t graphemeCount(std::string_view text, size_t limit) {
    // The callback counts before it compares, so without this a limit of 0 would return 1 for text
    // that is not empty.
    if (limit == 0) return 0;
    size_t counted = 0;
    walkBoundaries(text, false, [&](size_t) { return ++counted < limit; });
    return counted;
}

std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT(bytes, index, static_cast<int32_t>(text.size()), scalar);
    if (scalar < 0) return U'\uFFFD';
    return static_cast<char32_t>(scalar);
}

std::string oneLinePrefix(std::string_view text, size_t count) {
    std::string line;
    const auto characters = graphemes(text);
    for (size_t index = 0; index < characters.size() && index < count; ++index) {
        const std::string& character = characters[index];
        // CR LF is one grapheme cluster, so it becomes one space, not two.
        line += (character == "\n" || character == "\r\n" || character == "\r") ? " " : character;
    }
    return line;
}

} // namespace vel
