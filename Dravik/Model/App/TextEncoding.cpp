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
        if (uscript_getScript(scalar, &status) != USCRIPT_HANGUL) continue;
        ++letters.hangul;
        if (encodingCommonSyllable(scalar)) ++letters.commonSyllables;
    }
    return letters;
}

// Korean writing is in syllables, and mostly in the common ones: a text whose Hangul letters are mostly
// syllables outside KS X 1001 (where Shift-JIS read as CP949 falls) or letters standing alone (where EUC-JP's
// kana fall) is no Korean text. A text without Hangul is not judged here.
bool encodingHangulReads(const EncodingLetters& letters) {
    return letters.commonSyllables * 2 > letters.hangul || letters.hangul == 0;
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

// ICU's charset detector knows the characters each East Asian language uses most: the bytes read as Korean
// unless it is more confident of another language in a multi-byte encoding (Japanese, Chinese). On a text
// too short for it to tell, it is equally unsure of all of them.
bool encodingDetectorAgrees(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status),
                                                                            ucsdet_close);
    if (U_FAILURE(status)) return true;
    const std::string_view sample = bytes.substr(0, detectorByteLimit);
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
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

bool encodingReadsAsKorean(const std::vector<UChar32>& scalars, std::string_view bytes) {
    const EncodingLetters letters = encodingLetters(scalars);
    return letters.hangul > 0 && encodingHangulReads(letters) && letters.hangul * 2 > letters.beyondAscii &&
           encodingDetectorAgrees(bytes);
}

bool encodingBasicLetterOrDigit(UChar32 scalar) {
    return scalar >= 0 && scalar < 0x80 && u_isalnum(scalar);
}

// Text in the Latin script spells its words in the basic alphabet: its accented letters and its signs
// beyond ASCII ("é", "£", "°") stand mostly beside a basic letter or digit. Read in the wrong encoding, each
// Korean syllable becomes such a character, and a word a run of them.
bool encodingBesideBasicLetters(const std::vector<UChar32>& scalars) {
    size_t beyond = 0;
    size_t beside = 0;
    for (size_t index = 0; index < scalars.size(); ++index) {
        if (scalars[index] < 0x80) continue;
        ++beyond;
        if ((index > 0 && encodingBasicLetterOrDigit(scalars[index - 1])) ||
            (index + 1 < scalars.size() && encodingBasicLetterOrDigit(scalars[index + 1])))
            ++beside;
    }
    return beside * 2 > beyond;
}

} // namespace

std::optional<std::string> decoded(std::string_view bytes, bool whole) {
    if (bytes.starts_with("\xFF\xFE")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16LE", whole);
    if (bytes.starts_with("\xFE\xFF")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16BE", whole);
    const std::string_view utf8 = whole ? bytes : bytes.substr(0, quarn::Unicode::completeUTF8Length(bytes));
    const bool validUTF8 = quarn::Unicode::isValidUTF8(utf8);
    if (validUTF8 && utf8.starts_with("\xEF\xBB\xBF")) return std::string(utf8.substr(3));
    // ASCII reads the same in either.
    if (validUTF8 && std::all_of(utf8.begin(), utf8.end(), [](char byte) { return (byte & 0x80) == 0; }))
        return std::string(utf8);

    const auto korean = quarn::Unicode::decoded(bytes, "windows-949", whole);
    std::vector<UChar32> koreanScalars;
    if (korean) koreanScalars = encodingScalars(*korean);
    const bool koreanReads =
        korean && encodingInterchangeable(koreanScalars) && encodingReadsAsKorean(koreanScalars, bytes);
    if (validUTF8) {
        // Bytes of CP949 may happen to be valid UTF-8 too: the UTF-8 reading is judged as the Korean one is.
        const auto scalars = encodingScalars(utf8);
        if (encodingHangulReads(encodingLetters(scalars)) &&
            (!koreanReads || encodingBesideBasicLetters(scalars)))
            return std::string(utf8);
    }
    if (koreanReads) return korean;
    return std::nullopt;
}

} // namespace dravik::TextEncoding
