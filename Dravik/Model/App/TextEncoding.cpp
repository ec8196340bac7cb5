#include "Dravik/Model/App/TextEncoding.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Unicode.h"

namespace dravik::TextEncoding {

namespace {

constexpr UChar32 firstSyllable = 0xAC00;
constexpr UChar32 lastSyllable = 0xD7A3;
// What the charset detector is given of a long file: enough for its counts of characters.
constexpr size_t detectorByteLimit = 64 * 1024;

// Whether the Hangul syllable is one of the 2,350 of KS X 1001, which every Korean code page holds and
// everyday writing keeps to: those ICU's EUC-KR converter encodes.
bool encodingCommonSyllable(UChar32 syllable) {
    static const auto common = [] {
        std::bitset<lastSyllable - firstSyllable + 1> set;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("EUC-KR", &status),
                                                                     ucnv_close);
        if (U_FAILURE(status)) return set;
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        for (UChar32 each = firstSyllable; each <= lastSyllable; ++each) {
            const auto unit = static_cast<UChar>(each);
            char bytes[8];
            status = U_ZERO_ERROR;
            ucnv_fromUChars(converter.get(), bytes, sizeof bytes, &unit, 1, &status);
            if (U_SUCCESS(status)) set.set(static_cast<size_t>(each - firstSyllable));
        }
        return set;
    }();
    return syllable >= firstSyllable && syllable <= lastSyllable &&
           common[static_cast<size_t>(syllable - firstSyllable)];
}

std::vector<UChar32> encodingScalars(std::string_view text) {
    std::vector<UChar32> scalars;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        scalars.push_back(scalar);
    }
    return scalars;
}

// The letters (general category L) of a text beyond ASCII, by script.
struct EncodingLetters {
    size_t beyondAscii = 0;
    // Korean writing's letters: Hangul, and the Hanja a Korean text may be written in as much as in Hangul.
    size_t korean = 0;
    size_t hangul = 0;
    // Of the Hangul letters, the syllables of KS X 1001.
    size_t commonSyllables = 0;
};

EncodingLetters encodingLetters(const std::vector<UChar32>& scalars) {
    EncodingLetters letters;
    for (const UChar32 scalar : scalars) {
        if (scalar < 0x80 || !u_isalpha(scalar)) continue;
        ++letters.beyondAscii;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(scalar, &status);
        if (script == USCRIPT_HAN) ++letters.korean;
        if (script != USCRIPT_HANGUL) continue;
        ++letters.korean;
        ++letters.hangul;
        if (encodingCommonSyllable(scalar)) ++letters.commonSyllables;
    }
    return letters;
}

// Every character one for public interchange: assigned, not private use, and no control but tab and line
// breaks. A wrong guess gives such characters.
bool encodingInterchangeable(const std::vector<UChar32>& scalars) {
    return std::all_of(scalars.begin(), scalars.end(), [](UChar32 scalar) {
        if (scalar == '\t' || scalar == '\n' || scalar == '\r') return true;
        switch (u_charType(scalar)) {
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_CONTROL_CHAR:
            return false;
        default:
            return scalar >= 0;
        }
    });
}

bool encodingMultiByte(const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset, &status), ucnv_close);
    return U_SUCCESS(status) && ucnv_getMaxCharSize(converter.get()) > 1;
}

// The start of a reading in EUC-KR, what EUC-KR lacks (the syllables CP949 adds) left out: the Korean that
// ICU's charset detector knows.
std::string encodingKnownKorean(const std::vector<UChar32>& scalars) {
    std::u16string units;
    for (size_t index = 0; index < scalars.size() && units.size() < detectorByteLimit / 2; ++index) {
        if (U_IS_BMP(scalars[index])) {
            units.push_back(static_cast<char16_t>(scalars[index]));
        } else {
            units.push_back(static_cast<char16_t>(U16_LEAD(scalars[index])));
            units.push_back(static_cast<char16_t>(U16_TRAIL(scalars[index])));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("EUC-KR", &status), ucnv_close);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return {};
    std::string bytes(units.size() * 2 + 16, '\0');
    const int32_t length = ucnv_fromUChars(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                           units.data(), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) return {};
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// ICU's charset detector knows the characters each East Asian language uses most: the bytes read as Korean
// unless it is more confident of another language in a multi-byte encoding (Japanese, Chinese). On a text
// too short for it to tell, it is equally unsure of all of them.
bool encodingDetectorAgrees(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status),
                                                                            ucsdet_close);
    if (U_FAILURE(status)) return true;
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status)) return true;
    int32_t korean = 0;
    int32_t other = 0;
    for (int32_t index = 0; index < count; ++index) {
        status = U_ZERO_ERROR;
        const char* language = ucsdet_getLanguage(matches[index], &status);
        const char* charset = ucsdet_getName(matches[index], &status);
        const int32_t confidence = ucsdet_getConfidence(matches[index], &status);
        if (U_FAILURE(status) || language == nullptr || *language == '\0' || charset == nullptr) continue;
        if (std::strcmp(language, "ko") == 0) {
            korean = std::max(korean, confidence);
        } else if (encodingMultiByte(charset)) {
            other = std::max(other, confidence);
        }
    }
    return korean >= other;
}

// Korean writing is in syllables, and mostly in the common ones: a reading whose Hangul letters are mostly
// syllables outside KS X 1001 (where Shift-JIS read as CP949 falls) or letters standing alone (where EUC-JP's
// kana fall) is no Korean text; nor one whose letters are mostly of another script. Kanji that read as
// common syllables and Hanja only the detector's counts tell apart.
bool encodingReadsAsKorean(const std::vector<UChar32>& scalars) {
    const EncodingLetters letters = encodingLetters(scalars);
    return letters.hangul > 0 && letters.commonSyllables * 2 > letters.hangul &&
           letters.korean * 2 > letters.beyondAscii && encodingDetectorAgrees(encodingKnownKorean(scalars));
}

// The reading of the bytes as they are, before composition.
std::optional<std::string> encodingReading(std::string_view bytes, bool whole) {
    if (bytes.starts_with("\xFF\xFE")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16LE", whole);
    if (bytes.starts_with("\xFE\xFF")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16BE", whole);
    const std::string_view utf8 = whole ? bytes : bytes.substr(0, quarn::Unicode::completeUTF8Length(bytes));
    // Text in a legacy encoding is almost never valid UTF-8 by chance (CP949 puts most syllables on lead
    // bytes that never start a UTF-8 sequence), and valid UTF-8 in any script is what it says.
    if (quarn::Unicode::isValidUTF8(utf8))
        return std::string(utf8.starts_with("\xEF\xBB\xBF") ? utf8.substr(3) : utf8);
    auto korean = quarn::Unicode::decoded(bytes, "windows-949", whole);
    if (!korean) return std::nullopt;
    const std::vector<UChar32> scalars = encodingScalars(*korean);
    if (!encodingInterchangeable(scalars) || !encodingReadsAsKorean(scalars)) return std::nullopt;
    return korean;
}

} // namespace

std::optional<std::string> decoded(std::string_view bytes, bool whole) {
    const auto text = encodingReading(bytes, whole);
    if (!text) return std::nullopt;
    return quarn::Unicode::nfc(*text);
}

} // namespace dravik::TextEncoding
