#include "VelCore/Run/Graphemes.h"

#include <memory>

#include <unicode/brkiter.h>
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
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string character;
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        characters.push_back(std::move(character));
    }
    return characters;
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
        line += (character == "\n" || character == "\r\n" || character == "\r") ? " " : character;
    }
    return line;
}

} // namespace vel
