/*
 * Finds personal data of fixed form by running a table of patterns over a text, and masks values
 * by category. The patterns are compiled once into a list parallel to the table, and the search
 * walks both with one index. Table order decides who owns a piece of text: a range claimed by an
 * earlier match shuts out later ones that overlap it. Masking is independent of the search and
 * also takes values a model found.
 */
#include "VelCore/Flows/RedactPIIRules.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Regex.h"
#include "VelCore/Run/Graphemes.h"

namespace vel {

namespace {

// The ranges rules have claimed, never overlapping one another, by their first byte.
using PIITakenRanges = std::map<size_t, size_t>;

// Ranges that only touch do not overlap; an empty range overlaps nothing.
bool piiOverlapsAny(const PIITakenRanges& taken, size_t begin, size_t end) {
    if (begin == end) return false;
    // As the stored ranges never overlap, only the two neighbours of the start need a look. With
    // 10 to 24 taken, 20 to 30 overlaps because the range before it ends after 20; 24 to 30 only
    // touches. A range with the same start counts as the one before, since upper_bound steps past
    // it.
    auto after = taken.upper_bound(begin);
    if (after != taken.end() && after->first < end) return true;
    if (after == taken.begin()) return false;
    return std::prev(after)->second > begin;
}

// The compiled rules, made once; a pattern that does not compile leaves its place empty.
const std::vector<std::optional<quarn::Regex>>& compiledPIIRules() {
    static const auto compiled = [] {
        std::vector<std::optional<quarn::Regex>> rules;
        for (const auto& rule : PIIRules::table()) {
            try {
                rules.emplace_back(quarn::Regex(rule.pattern));
            } catch (const quarn::QuarnError&) {
                // The empty entry keeps later rules at the same index as in the table; skipping it
                // would pair patterns with the wrong categories.
                rules.emplace_back(std::nullopt);
            }
        }
        return rules;
    }();
    return compiled;
}

// Empty pieces are dropped, so "a--b" gives two pieces, and the counts tested in mask are counts
// of non-empty pieces.
std::vector<std::string> piiPieces(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        // After the last piece this is one past the text's size, which ends the loop.
        start = end + 1;
    }
    return pieces;
}

std::string piiRepeated(std::string_view piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t index = 0; index < times; ++index)
        text += piece;
    return text;
}

// The end is limited to the characters there are, so a short value gives fewer characters instead
// of an error.
std::string piiJoinedCharacters(const std::vector<std::string>& characters, size_t begin, size_t end) {
    std::string text;
    for (size_t index = begin; index < end && index < characters.size(); ++index)
        text += characters[index];
    return text;
}

} // namespace

// Order matters: the account pattern also fits a phone number such as 010-1234-5678 and the first
// part of a card number, so both of those rules must claim their text before it.
const std::vector<PIIRules::Rule>& PIIRules::table() {
    static const std::vector<Rule> rules{
        {"주민등록번호", R"(\d{6}-[1-4]\d{6})"},
        {"카드번호", R"(\d{4}-\d{4}-\d{4}-\d{4})"},
        {"전화번호", R"((?:01[016789]|02|0[3-6]\d)-\d{3,4}-\d{4})"},
        {"이메일", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"},
        {"계좌번호", R"(\d{3,6}-\d{2,6}-\d{2,8}(?:-\d{1,3})?)"},
        {"차량번호",
         R"((?:^|[^\d가-힣])(\d{2,3}[가나다라마거너더러머버서어저고노도로모보소오조구누두루무부수우주하허호배]\s?\d{4}(?!\d)))"},
    };
    return rules;
}

PIIRules::Findings PIIRules::findAll(std::string_view text, std::chrono::milliseconds limit) {
    Findings findings;
    PIITakenRanges taken;
    const auto& rules = table();
    const auto& compiled = compiledPIIRules();
    // Must stay alive through the loop, as the limit holds for the searches made within its scope.
    quarn::Regex::TimeLimitScope scope(limit);
    for (size_t index = 0; index < rules.size(); ++index) {
        if (!compiled[index]) continue;
        const quarn::RegexSearch search = compiled[index]->findAll(text);
        if (search.timedOut) findings.timedOut.emplace_back(rules[index].category);
        for (const auto& match : search.matches) {
            // Rule 6 claims its group: the character before the plate is not part of it.
            quarn::RegexRange range = match.range();
            // A rule with a capturing group claims only that group; in "(12가3456" the match starts
            // at byte 0 and the group at byte 1. Grouping in the other patterns is non-capturing
            // for this reason.
            if (match.groups.size() >= 2) {
                if (auto group = match.group(1)) range = *group;
            }
            if (piiOverlapsAny(taken, range.begin, range.end)) continue;
            if (range.begin != range.end) taken.emplace(range.begin, range.end);
            findings.spans.push_back(PIISpan{std::string(range.in(text)), std::string(rules[index].category),
                                             std::string(byRules)});
        }
    }
    return findings;
}

std::string PIIRules::mask(std::string_view text, std::string_view category) {
    const std::vector<std::string> characters = graphemes(text);
    const size_t count = characters.size();
    if (category == "이름") {
        // Keeps the first character and writes one circle for each other one: three characters
        // give one kept and two circles. A single character still gets a circle.
        return piiJoinedCharacters(characters, 0, 1) + piiRepeated("○", std::max<size_t>(count, 2) - 1);
    }
    // Eight characters are the birth date, the hyphen and the digit after it: 900101-1234567
    // becomes 900101-1******.
    if (category == "주민등록번호") return piiJoinedCharacters(characters, 0, 8) + "******";
    if (category == "전화번호") {
        const auto pieces = piiPieces(text, '-');
        // 010-1234-5678 becomes 010-****-5678. The middle gets four asterisks even when it had
        // three digits; any other shape is masked whole.
        if (pieces.size() == 3) return pieces[0] + "-****-" + pieces[2];
        return piiRepeated("*", count);
    }
    if (category == "이메일") {
        const auto pieces = piiPieces(text, '@');
        // Keeps the first character before the @ and the whole domain.
        if (pieces.size() == 2) return piiJoinedCharacters(graphemes(pieces[0]), 0, 1) + "***@" + pieces[1];
        return "***";
    }
    if (category == "주소") {
        const auto pieces = piiPieces(text, ' ');
        // Keeps the first two words: "A B C D" becomes "A B ○○○".
        std::string kept = pieces.empty() ? std::string() : pieces[0];
        if (pieces.size() >= 2) kept += " " + pieces[1];
        return kept + " ○○○";
    }
    if (category == "카드번호") {
        // The test avoids an unsigned wrap for values under four characters. A full card number
        // has 19 characters, so the tail starts at 15.
        const size_t tail = count >= 4 ? count - 4 : 0;
        return piiJoinedCharacters(characters, 0, 4) + "-****-****-" +
               piiJoinedCharacters(characters, tail, count);
    }
    // The run has 4 to 12 asterisks, so it does not show the length of very short or long values:
    // 2 characters give 4, 20 give 12.
    return piiRepeated("*", std::clamp<size_t>(count, 4, 12));
}

} // namespace vel
