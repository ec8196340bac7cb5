/*
 * Measures how far a heard text is from a known one. Both texts are first reduced to lists of
 * comparable characters, and an edit distance over those lists is divided by the length of the
 * known one. The rewriting of hour words is a separate step that the error rate does not run, so a
 * caller who wants it applies it to both texts beforehand.
 */
#include "VelCore/Run/TextMetrics.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>

#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/Graphemes.h"

namespace vel {

namespace {

void replaceEvery(std::string& text, std::string_view from, std::string_view to) {
    size_t at = 0;
    // The search resumes behind the inserted text, so a replacement is not scanned again. An empty
    // `from` would match without end.
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The first scalar decides for the whole grapheme, so a letter with combining marks is judged by
// the letter.
bool isComparable(const std::string& character) {
    auto scalar = firstScalar(character);
    if (!scalar) return false;
    const auto code = static_cast<UChar32>(*scalar);
    if (u_isUWhiteSpace(code)) return false;
    const uint32_t category = U_GET_GC_MASK(code);
    return (category & (U_GC_P_MASK | U_GC_S_MASK)) == 0;
}

} // namespace

std::string TextMetrics::digitsForComparison(std::string_view text) {
    // Longer words first, so that 열한 시 becomes 11시 and not 열1시.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> hours{{
        {"열한", "11"},
        {"열두", "12"},
        {"열", "10"},
        {"아홉", "9"},
        {"여덟", "8"},
        {"일곱", "7"},
        {"여섯", "6"},
        {"다섯", "5"},
        {"네", "4"},
        {"세", "3"},
        {"두", "2"},
        {"한", "1"},
    }};
    std::string result(text);
    for (const auto& [word, digits] : hours) {
        // Both spellings end without the space: "두 시" and "두시" give "2시".
        replaceEvery(result, std::string(word) + " 시", std::string(digits) + "시");
        replaceEvery(result, std::string(word) + "시", std::string(digits) + "시");
    }
    return result;
}

std::vector<std::string> TextMetrics::comparableCharacters(std::string_view text) {
    std::vector<std::string> kept;
    for (auto& character : graphemes(quarn::Unicode::lowercased(text))) {
        // Composing to NFC lets the plain string comparison in cer treat canonically equivalent
        // characters as equal.
        if (isComparable(character)) kept.push_back(quarn::Unicode::nfc(character));
    }
    return kept;
}

double TextMetrics::cer(std::string_view truth, std::string_view got) {
    const auto said = comparableCharacters(truth);
    const auto heard = comparableCharacters(got);
    // Guards the division below, which would otherwise be by zero.
    if (said.empty()) return heard.empty() ? 0.0 : 1.0;
    // Two rows of the edit-distance table are enough.
    std::vector<size_t> previous(heard.size() + 1);
    std::vector<size_t> row(heard.size() + 1);
    for (size_t column = 0; column <= heard.size(); ++column)
        previous[column] = column;
    for (size_t line = 1; line <= said.size(); ++line) {
        row[0] = line;
        for (size_t column = 1; column <= heard.size(); ++column) {
            // With "abc" said and "abd" heard only the last pair costs 1, so the rate is 1/3.
            const size_t substitution = previous[column - 1] + (said[line - 1] == heard[column - 1] ? 0 : 1);
            row[column] = std::min({substitution, row[column - 1] + 1, previous[column] + 1});
        }
        // The finished row becomes `previous`, which is why the result is read from there after
        // the loop.
        std::swap(previous, row);
    }
    return static_cast<double>(previous[heard.size()]) / static_cast<double>(said.size());
}

} // namespace vel
