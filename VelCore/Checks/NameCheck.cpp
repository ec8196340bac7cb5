/*
 * Slides a window as long as the name over the characters of a text and puts the name in place of
 * a window that is one syllable off. Windows are compared character by character; a single
 * mismatch goes through finalJamo, which splits both syllables so that a shared jamo can be looked
 * for. Both inputs are repaired to valid UTF-8 first, so the returned text is the repaired one
 * even when nothing is replaced.
 */
#include "VelCore/Checks/NameCheck.h"

#include <unicode/utf8.h>

#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"

namespace vel::NameCheck {
namespace {

bool sameCharacter(std::string_view a, std::string_view b) {
    return a == b || quarn::Unicode::canonicallyEqual(a, b);
}

// A character that is not one precomposed syllable is never a near miss. Two syllables without a
// final share final 0, so 가 and 노 count as near.
bool nearMiss(std::string_view written, std::string_view expected) {
    const auto a = finalJamo(written);
    const auto b = finalJamo(expected);
    return a && b && (a->initial == b->initial || a->medial == b->medial || a->final == b->final);
}

} // namespace

std::optional<Jamo> finalJamo(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    int32_t index = 0;
    UChar32 c = 0;
    if (length == 0) return std::nullopt;
    U8_NEXT(bytes, index, length, c);
    if (index != length || c < 0xAC00 || c > 0xD7A3) return std::nullopt;
    // Each initial spans 21 medials × 28 finals = 588 syllables. 한 is U+D55C, offset 10588, which
    // gives initial 18, medial 0, final 4.
    const int syllable = c - 0xAC00;
    return Jamo{syllable / 588, (syllable % 588) / 28, syllable % 28};
}

NameFix fix(std::string_view input, std::string_view nameInput) {
    const std::string text = quarn::Unicode::repairUTF8(input);
    const std::string name = quarn::Unicode::repairUTF8(nameInput);
    const auto nameCharacters = CheckText::characters(name);
    const size_t n = nameCharacters.size();
    NameFix result{text, {}, 0};
    if (n < 3) return result;
    const auto characters = CheckText::characters(text);
    std::string rebuilt;
    rebuilt.reserve(text.size());
    size_t position = 0;
    // Characters before `position` that no window took are copied as they come.
    while (position + n <= characters.size()) {
        size_t differing = 0;
        size_t where = 0;
        // Stops at the second mismatch; `where` is read only when there was exactly one.
        for (size_t offset = 0; offset < n && differing < 2; ++offset) {
            if (!sameCharacter(characters[position + offset], nameCharacters[offset])) {
                ++differing;
                where = offset;
            }
        }
        if (differing == 0) {
            ++result.exact;
            for (size_t offset = 0; offset < n; ++offset)
                rebuilt += characters[position + offset];
            position += n;
        } else if (differing == 1 && nearMiss(characters[position + where], nameCharacters[where])) {
            std::string window;
            for (size_t offset = 0; offset < n; ++offset)
                window += characters[position + offset];
            result.fixes.push_back(std::move(window));
            rebuilt += name;
            // Skips the whole window, so replaced characters are never part of a later match.
            position += n;
        } else {
            rebuilt += characters[position];
            ++position;
        }
    }
    for (; position < characters.size(); ++position)
        rebuilt += characters[position];
    result.text = std::move(rebuilt);
    return result;
}

} // namespace vel::NameCheck
