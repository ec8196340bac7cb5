#include "QuarnSupport/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quarn::Unicode {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    // fromUTF8 substitutes U+FFFD for ill-formed sequences.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// A character that draws nothing where it stands and is no space (Zs): a control, a format character, a
// line or paragraph separator, a default-ignorable code point (the Hangul fillers, joiners, selectors), or a
// braille cell with no dot raised. Unicode gives a blank glyph no property of its own: every braille
// pattern has the same ones (So, Brai), and the cell's dots are its code point's offset in the block, one
// bit a dot, so the cell without dots is the pattern whose offset is zero. A space (Zs) draws nothing
// either, but is seen as the space it makes.
bool isHidden(UChar32 character) {
    switch (u_charType(character)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        break;
    }
    if (u_hasBinaryProperty(character, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
    constexpr UChar32 brailleStart = 0x2800;
    return ublock_getCode(character) == UBLOCK_BRAILLE_PATTERNS && ((character - brailleStart) & 0xFF) == 0;
}

// A character is seen as a whole: an emoji the Unicode emoji data recommends (a ZWJ family, a flag, a
// keycap, a heart with its presentation selector) shows its joiners and selectors as the picture.
bool isSeenEmoji(std::string_view character) {
    const icu::UnicodeString units = fromUTF8(character);
    return u_stringHasBinaryProperty(units.getBuffer(), units.length(), UCHAR_RGI_EMOJI);
}

// Calls `each(character, hidden)` for every user-perceived character of valid UTF-8 `text`, and inside a
// character that holds a hidden code point and is no emoji, for each of its code points instead.
template <typename Each>
void eachSeenPiece(std::string_view text, Each each) {
    const auto length =
        static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto eachCodePoint = [&](int32_t from, int32_t to) {
        for (int32_t index = from; index < to;) {
            const int32_t start = index;
            UChar32 character;
            U8_NEXT(bytes, index, to, character);
            each(text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)), character,
                 character >= 0 && isHidden(character));
        }
    };
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utf8(utext_openUTF8(nullptr, text.data(), length, &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(utf8.getAlias(), status);
    if (U_FAILURE(status) || !breaks) return eachCodePoint(0, length);
    // Over UTF-8 text the break positions are byte offsets.
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        const std::string_view character = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
        bool hidden = false;
        for (int32_t index = start; index < end && !hidden;) {
            UChar32 codePoint;
            U8_NEXT(bytes, index, end, codePoint);
            hidden = codePoint >= 0 && isHidden(codePoint);
        }
        if (!hidden || isSeenEmoji(character))
            each(character, -1, false);
        else
            eachCodePoint(start, end);
    }
}

} // namespace

size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return fromUTF8(text).countChar32();
    icu::UnicodeString unicode = fromUTF8(text);
    breaks->setText(unicode);
    size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return repairUTF8(text);
    icu::UnicodeString normalized = normalizer->normalize(fromUTF8(text), status);
    if (U_FAILURE(status)) return repairUTF8(text);
    return toUTF8(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return isValidUTF8(a) || repairUTF8(a) == repairUTF8(b);
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

bool isValidUTF8(std::string_view bytes) {
    int32_t i = 0;
    int32_t length = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool hasControlCharacters(std::string_view text) {
    for (size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // C1 controls are U+0080–U+009F, encoded as C2 80 … C2 9F.
        if (byte == 0xC2 && index + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

size_t completeUTF8Length(std::string_view bytes) {
    size_t size = bytes.size();
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        size_t needed = 1;
        if (byte >= 0xC2 && byte <= 0xDF) needed = 2;
        if (byte >= 0xE0 && byte <= 0xEF) needed = 3;
        if (byte >= 0xF0 && byte <= 0xF4) needed = 4;
        return needed > back ? size - back : size;
    }
    return size;
}

std::string lastCharacters(std::string_view bytes, size_t count) {
    std::string text = repairUTF8(bytes);
    if (count == 0 || text.empty()) return {};
    // Break positions are 32-bit; a longer text is cut to a tail that still holds the wanted characters
    // unless they are absurdly long, at a code point boundary.
    constexpr size_t longest = size_t(1) << 30;
    if (text.size() > longest) {
        size_t start = text.size() - longest;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            ++start;
        text.erase(0, start);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Declared first, so the iterator that refers to it goes first.
    icu::LocalUTextPointer utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(utf8.getAlias(), status);
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every code point stands alone.
        size_t start = text.size();
        for (size_t characters = 0; start > 0 && characters < count; ++characters) {
            do {
                --start;
            } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
        }
        return text.substr(start);
    }
    // Over UTF-8 text the break positions are byte offsets.
    int32_t start = breaks->last();
    for (size_t characters = 0; characters < count; ++characters) {
        int32_t previous = breaks->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    return text.substr(static_cast<size_t>(start));
}

size_t wholeCharactersWithin(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // Only the start matters: a character longer than a few dozen bytes is cut like any other.
    const std::string_view head = text.substr(0, std::min(text.size(), limit + 64));
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utf8(
        utext_openUTF8(nullptr, head.data(), static_cast<int64_t>(head.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(utf8.getAlias(), status);
    if (U_FAILURE(status) || !breaks) {
        size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return end;
    }
    // Over UTF-8 text the break positions are byte offsets.
    size_t end = 0;
    for (int32_t at = breaks->first(); at != icu::BreakIterator::DONE && static_cast<size_t>(at) <= limit;
         at = breaks->next())
        end = static_cast<size_t>(at);
    return end;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    int32_t length = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, i - start);
        }
    }
    return out;
}

bool hasHiddenCharacters(std::string_view text) {
    bool found = false;
    eachSeenPiece(text, [&](std::string_view, UChar32, bool hidden) { found = found || hidden; });
    return found;
}

std::string trimmed(std::string_view text) {
    const auto length =
        static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 character;
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 character;
        U8_PREV(bytes, start, previous, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string singleSpaced(std::string_view text) {
    const auto length =
        static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    bool spaceBefore = false;
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 character;
        U8_NEXT(bytes, index, length, character);
        if (character >= 0 && u_isUWhiteSpace(character)) {
            spaceBefore = true;
            continue;
        }
        if (spaceBefore && !out.empty()) out += ' ';
        spaceBefore = false;
        out.append(text.data() + start, static_cast<size_t>(index - start));
    }
    return out;
}

std::string shownValue(std::string_view value, size_t limit) {
    // Escapes and repairs only lengthen the text, so what lies past the budget's reach is never shown.
    const std::string text = repairUTF8(value.substr(0, std::min(value.size(), limit + shownLookahead)));
    std::string shown;
    shown.reserve(text.size());
    eachSeenPiece(text, [&](std::string_view piece, UChar32 character, bool hidden) {
        if (!hidden) {
            shown += piece;
        } else if (character == '\n') {
            shown += "\\n";
        } else if (character == '\r') {
            shown += "\\r";
        } else if (character == '\t') {
            shown += "\\t";
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(character));
            shown += escape;
        }
    });
    if (shown.size() <= limit) return shown;
    return shown.substr(0, wholeCharactersWithin(shown, limit)) + "…";
}

std::optional<std::string> decoded(std::string_view bytes, const char* charset, bool complete) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset, &status), ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text;
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    std::u16string units(std::min<size_t>(bytes.size(), 64 * 1024) + 16, u'\0');
    // In pieces: a piece that fills the buffer is taken and the conversion goes on where it stopped.
    for (;;) {
        UChar* target = units.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, end, nullptr, complete,
                       &status);
        text.append(units.data(), static_cast<int32_t>(target - units.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(status)) return std::nullopt;
        return toUTF8(text);
    }
}

} // namespace quarn::Unicode
