#include "common/PresenterWords.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <vector>

namespace quarntest {

namespace {

bool isHangul(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HANGUL && U_SUCCESS(status) && u_isalpha(c);
}

bool isLatinLetter(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return u_isalpha(c) && uscript_getScript(c, &status) == USCRIPT_LATIN && U_SUCCESS(status);
}

// Punctuation that encloses or ends a word in a sentence: brackets, quotes, commas, colons, dashes.
bool isSentencePunctuation(UChar32 c) {
    switch (u_charType(c)) {
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
        return c != '/' && c != '.' && c != '&';
    default:
        return false;
    }
}

// The marks a product's or a model's own name holds besides letters and digits ("Qwen3.5", "E4B", "A+").
bool isNameMark(UChar32 c) {
    return c == '.' || c == '-' || c == '+' || c == '&';
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> notPresenterWord(std::string_view message) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
    bool korean = false;
    // Runs of what is neither white space nor Hangul: the words a Korean sentence borrows.
    std::vector<std::pair<icu::UnicodeString, bool>> borrowed; // the run, and whether only spaces precede it
    icu::UnicodeString run;
    bool spaced = true;
    bool runSpaced = true;
    auto close = [&] {
        if (!run.isEmpty()) borrowed.emplace_back(run, runSpaced);
        run.remove();
    };
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        const UChar32 c = text.char32At(at);
        if (isHangul(c)) {
            korean = true;
            close();
            spaced = false;
            continue;
        }
        if (u_isUWhiteSpace(c)) {
            close();
            spaced = true;
            continue;
        }
        if (run.isEmpty()) runSpaced = spaced;
        run.append(c);
        spaced = false;
    }
    close();
    if (!korean) return "(한국어 없음)";

    bool afterName = false;
    for (const auto& [raw, onlySpaceBefore] : borrowed) {
        // The word without the punctuation that sits around it in a sentence.
        int32_t first = 0;
        int32_t end = raw.length();
        while (first < end && isSentencePunctuation(raw.char32At(first)))
            first = raw.moveIndex32(first, 1);
        while (end > first && isSentencePunctuation(raw.char32At(raw.moveIndex32(end, -1))))
            end = raw.moveIndex32(end, -1);
        const icu::UnicodeString word = raw.tempSubStringBetween(first, end);
        const bool followsName = afterName && onlySpaceBefore && first == 0;
        afterName = false;
        bool latin = false;
        for (int32_t at = 0; at < word.length(); at = word.moveIndex32(at, 1))
            latin = latin || isLatinLetter(word.char32At(at));
        if (!latin) continue;
        // A file named by its path.
        if (word.startsWith(icu::UnicodeString(u"/")) || word.startsWith(icu::UnicodeString(u"~/"))) continue;
        const UChar32 lead = word.char32At(0);
        bool name = u_isupper(lead) || u_isdigit(lead) || (followsName && u_islower(lead));
        for (int32_t at = 0; name && at < word.length(); at = word.moveIndex32(at, 1)) {
            const UChar32 c = word.char32At(at);
            name = isLatinLetter(c) || u_isdigit(c) || isNameMark(c);
        }
        if (!name) return utf8(raw);
        // A name's own head (not a word that followed one) may take one lower-case word after it.
        afterName = !u_islower(lead) && end == raw.length();
    }
    return std::nullopt;
}

} // namespace quarntest
