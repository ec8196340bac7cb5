/*
 * Checks the numbers of a text against source texts in two ways. By value: numbers reads each
 * number with its unit, KnownValues holds the values of the inputs, and isKnown accepts what is
 * exempt, equal after rounding or close to a large known value. By spelling: KnownNumbers holds
 * the normalised digit tokens of the facts, and SentencePruner walks a JSON value and drops the
 * sentences, elements and members with a token the facts do not cover. The public functions that
 * scan text repair invalid UTF-8 before the helpers named OfValidText see it.
 */
#include "VelCore/Checks/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"
#include "VelCore/Run/Joined.h"

namespace vel {
namespace {

constexpr std::string_view numberCheckName = "숫자 검사";

// The first alternative that matches wins, so a longer unit stands before its own prefix: 만원
// before 만, %p before %, 개월 before 개. Group 1 is the number with its sign and commas, group 2 the
// unit if there is one.
const quarn::Regex& numberPattern() {
    static const quarn::Regex pattern(
        R"(([+-]?\d[\d,]*(?:\.\d+)?)\s*(만\s?원|억\s?원|만|원|%p|%|건|명|일|시간|개월|개|잔|회|쪽|배)?)");
    return pattern;
}

// With "0" put in its place, "+82 10-1234-5678" and "+82 (0)10-1234-5678" both become
// "010-1234-5678". The lookahead wants a digit, so a "+82" with no number after it stays as it is.
const quarn::Regex& countryPrefixPattern() {
    static const quarn::Regex pattern(R"(\+82[\s-]*(?:\(0\)|0)?(?=\d))");
    return pattern;
}

// The three digits are looked at but not consumed, so the last of them can stand before the next
// comma: "1,234,567" loses both commas in one pass.
const quarn::Regex& thousandsPattern() {
    static const quarn::Regex pattern(R"((\d),(?=\d{3}))");
    return pattern;
}

// Takes a whole run as one token: dates, times and decimals joined by ".", ":" or "/", then
// further groups after a "-" or a single space. "14:00-15:30" and "010 1234 5678" are one token
// each.
const quarn::Regex& tokenPattern() {
    static const quarn::Regex pattern(R"(\d+(?:[.:\/]\d+)*(?:[- ]\d+(?:[.:\/]\d+)*)*)");
    return pattern;
}

// A sentence ends after ".", "!" or "?" before white space or the end, before a line break, or at the end.
// Every line break "." cannot cross ends a sentence (CR too), so no line of a CRLF text is lost.
const quarn::Regex& sentencePattern() {
    static const quarn::Regex pattern(R"(.+?(?:[.!?](?=\s|\z)|(?=[\n\r\x{85}\x{2028}\x{2029}])|\z)\s*)");
    return pattern;
}

// Spaces inside the unit are ignored, so "3만 원" and "3만원" are both 30,000. Percents and counts get
// scale 1 and keep the written value.
double unitScale(std::string_view unit) {
    std::string compact;
    for (char c : unit) {
        if (c != ' ') compact += c;
    }
    if (compact == "만원" || compact == "만") return 10'000;
    if (compact == "억원") return 100'000'000;
    return 1;
}

// False as soon as a sign, comma, point or unit occurs, so "12" passes and "12%" does not. isKnown
// uses this to find bare numbers.
bool isNumeric(std::string_view token) {
    if (token.empty()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
    const auto length = static_cast<int32_t>(token.size());
    for (int32_t index = 0; index < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) return false;
        const auto type = u_charType(c);
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) return false;
    }
    return true;
}

bool isWhole(double value) {
    return std::isfinite(value) && std::floor(value) == value;
}

bool endsWithCountWord(std::string_view token) {
    static constexpr std::string_view words[] = {"건", "개", "명", "회", "쪽", "일", "개월", "시간"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view word) { return token.ends_with(word); });
}

// Tokens are copied out of `text`, so the result stays valid when the text is a repaired
// temporary.
std::vector<NumberMatch> numbersOfValidText(std::string_view text) {
    std::vector<NumberMatch> result;
    for (const auto& match : CheckText::search(numberPattern(), text, numberCheckName)) {
        auto value = CheckText::parseNumber(match.groupText(text, 1));
        if (!value) continue;
        if (auto unit = match.group(2)) *value *= unitScale(unit->in(text));
        result.push_back({std::string(CheckText::trimmedSpacesAndTabs(match.range().in(text))), *value});
    }
    return result;
}

// After a time-out the rest of the text counts as one more sentence, so its numbers are still checked.
std::vector<std::string_view> sentenceViews(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> result;
    const auto found = CheckText::searchWithTimeOut(sentencePattern(), text, numberCheckName);
    for (const auto& match : found.matches)
        result.push_back(match.range().in(text));
    // The unmatched rest begins after the last sentence found, or at 0 when the time ran out
    // before the first.
    const size_t rest = found.matches.empty() ? 0 : found.matches.back().range().end;
    if (found.timedOut && !CheckText::trimmed(text.substr(rest)).empty()) result.push_back(text.substr(rest));
    return result;
}

// True when the text may hold a decimal digit: any ASCII digit or any non-ASCII character.
bool mayHoldDigits(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (static_cast<unsigned char>(c) & 0x80);
    });
}

// True when the sentence pattern cannot end a sentence before the end of the text: no ".", "!", "?" and no
// line break, so the text is at most one sentence.
bool isAtMostOneSentence(std::string_view text) {
    return text.find_first_of(".!?\v\f") == std::string_view::npos && !CheckText::hasLineBreak(text);
}

std::vector<std::string> normalizedTokensOfValidText(std::string_view text) {
    if (!mayHoldDigits(text)) return {};
    // The first two patterns need a "+" and a "," to match at all.
    const std::string domestic = text.find('+') == std::string_view::npos
                                     ? std::string(text)
                                     : CheckText::replace(countryPrefixPattern(), text, "0", numberCheckName);
    const std::string plain = domestic.find(',') == std::string::npos
                                  ? domestic
                                  : CheckText::replace(thousandsPattern(), domestic, "$1", numberCheckName);
    std::vector<std::string> tokens;
    for (const auto& match : CheckText::search(tokenPattern(), plain, numberCheckName)) {
        std::string token(match.range().in(plain));
        // One joining sign for all groups lets "010 1234 5678" in a fact cover "010-1234-5678" in
        // the checked text.
        std::replace(token.begin(), token.end(), ' ', '-');
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The walk of checkSentences: removed entries are shared; each call adds its checked tokens to `count`.
class SentencePruner {
  public:
    // Keeps a reference, so `known` must outlive the pruner.
    explicit SentencePruner(const KnownNumbers& known) : known_(known) {}

    std::vector<std::string> removed;

    // The pruned value, or nothing when it is dropped.
    std::optional<quarn::JSONValue> prune(const quarn::JSONValue& value, const std::string& path,
                                          int& count) {
        switch (value.kind()) {
        case quarn::JSONValue::Kind::boolean:
        case quarn::JSONValue::Kind::null:
            return value;
        case quarn::JSONValue::Kind::number:
            // A JSON number is checked through its text, by the same token rules as a string.
            return pruneText(value, value.text(), path, count);
        case quarn::JSONValue::Kind::string:
            return pruneText(value, *value.stringPtr(), path, count);
        case quarn::JSONValue::Kind::array:
            return pruneArray(*value.arrayPtr(), path, count);
        case quarn::JSONValue::Kind::object:
            return pruneObject(*value.objectPtr(), path, count);
        }
        return value;
    }

  private:
    const KnownNumbers& known_;

    // An entry looks like "items[1].price 12,000". A text of more than 30 characters is replaced
    // by its uncovered tokens, which keeps the entry short and still shows why the text was
    // removed.
    void appendEntry(const std::string& path, std::string_view shown) {
        std::string text = CheckText::trimmed(shown);
        // No text of 30 bytes holds more than 30 characters.
        if (text.size() > 30 && quarn::Unicode::graphemeCount(text) > 30)
            text = joined(known_.unknown(text), ", ");
        removed.push_back(path + " " + text);
    }

    std::optional<quarn::JSONValue> pruneText(const quarn::JSONValue& value, std::string_view raw,
                                              const std::string& path, int& count) {
        std::string repaired;
        if (!quarn::Unicode::isValidUTF8(raw)) repaired = quarn::Unicode::repairUTF8(raw);
        // `text` and the sentences cut from it may point into `repaired`, so that string has to
        // live until the end of the method.
        const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
        const auto parts =
            isAtMostOneSentence(text) ? std::vector<std::string_view>{text} : sentenceViews(text);
        // A single sentence is kept or dropped as a whole. The original value is returned, not one
        // rebuilt from its text, so a JSON number stays a number.
        if (parts.size() <= 1) {
            const auto tokens = normalizedTokensOfValidText(text);
            if (known_.unknownOf(tokens).empty()) {
                count += static_cast<int>(tokens.size());
                return value;
            }
            appendEntry(path, text);
            return std::nullopt;
        }
        std::string kept;
        std::string dropped;
        int keptTokens = 0;
        // Each sentence is judged alone: with only 10 in the facts, "10건이다. 99건이다." keeps the
        // first sentence and reports the second.
        for (std::string_view sentence : parts) {
            const auto tokens = normalizedTokensOfValidText(sentence);
            if (known_.unknownOf(tokens).empty()) {
                kept += sentence;
                keptTokens += static_cast<int>(tokens.size());
            } else {
                dropped += sentence;
            }
        }
        count += keptTokens;
        // Without a loss the original value goes back with its white space intact; only a
        // shortened text is trimmed.
        if (dropped.empty()) return value;
        appendEntry(path, dropped);
        std::string rest = CheckText::trimmed(kept);
        if (rest.empty()) return std::nullopt;
        return quarn::JSONValue(std::move(rest));
    }

    std::optional<quarn::JSONValue> pruneArray(const quarn::JSONValue::Array& array, const std::string& path,
                                               int& count) {
        // Growth of `removed` tells a container emptied by pruning from one that was empty in the
        // input. The first is dropped, the second is kept.
        const size_t entriesBefore = removed.size();
        int local = 0;
        quarn::JSONValue::Array kept;
        for (size_t index = 0; index < array.size(); ++index) {
            // The path uses the index in the input array, so it stays right for elements after a
            // dropped one.
            if (auto element = prune(array[index], path + "[" + std::to_string(index) + "]", local))
                kept.push_back(std::move(*element));
        }
        if (removed.size() != entriesBefore && kept.empty()) return std::nullopt;
        count += local;
        return quarn::JSONValue(std::move(kept));
    }

    std::optional<quarn::JSONValue> pruneObject(const quarn::JSONValue::Object& object,
                                                const std::string& path, int& count) {
        const size_t entriesBefore = removed.size();
        int local = 0;
        quarn::JSONValue::Object kept;
        // The map's byte order of UTF-8 keys is code-point order.
        for (const auto& [key, member] : object) {
            if (auto pruned = prune(member, path.empty() ? key : path + "." + key, local))
                kept.emplace_hint(kept.end(), key, std::move(*pruned));
        }
        // Also true when no member is left. Members whose key starts with "@" do not keep an
        // object alive once something inside it was removed.
        const bool onlyAnnotations = std::all_of(
            kept.begin(), kept.end(), [](const auto& pair) { return pair.first.starts_with('@'); });
        if (removed.size() != entriesBefore && onlyAnnotations) return std::nullopt;
        // Reached only when the object stays. The tokens of a dropped object are left out, so
        // `count` covers just the numbers that remain in the result.
        count += local;
        return quarn::JSONValue(std::move(kept));
    }
};

} // namespace

KnownValues::KnownValues(const std::vector<double>& values) {
    for (double value : values) {
        if (!std::isfinite(value)) continue;
        // Rounded the same way as the values isKnown looks up; otherwise equality in the hash set
        // would miss them.
        const double rounded = NumberCheck::roundedToTenth(value);
        exact_.insert(rounded);
        // `exact_` keeps the sign, while `large_` holds magnitudes only. A value that rounds to
        // 100.0 is not large.
        if (std::abs(rounded) > 100) large_.push_back(std::abs(rounded));
    }
    // nearLarge does a binary search in this list, so it has to be ascending.
    std::sort(large_.begin(), large_.end());
    large_.erase(std::unique(large_.begin(), large_.end()), large_.end());
}

// Inputs are read by the same numbers function as the checked text, so units are brought to one
// base: "300만원" in an input backs "3000000원".
KnownValues KnownValues::ofInputs(const std::vector<std::string>& inputs) {
    std::vector<double> values;
    for (const auto& input : inputs) {
        for (const auto& match : NumberCheck::numbers(input))
            values.push_back(match.value);
    }
    return KnownValues(values);
}

// Compares magnitudes, so the sign plays no part. With 1,000,000 known, 995,000 is 0.5 % off and
// passes, while 990,000 is a full 1 % off and does not.
bool KnownValues::nearLarge(double value) const {
    if (!std::isfinite(value) || large_.empty()) return false;
    const double magnitude = std::abs(value);
    // |k| − |v| within 1 % of |k| puts |k| between |v| / 1.01 and |v| / 0.99; the exact test decides at
    // the edges.
    auto candidate = std::lower_bound(large_.begin(), large_.end(), magnitude / 1.01 * (1 - 1e-9));
    // The 1e-9 margins widen the search range a little, so that rounding in the divisions cannot
    // exclude a candidate the exact test would accept.
    for (; candidate != large_.end() && *candidate <= magnitude / 0.99 * (1 + 1e-9); ++candidate) {
        if (std::abs((*candidate - magnitude) / *candidate) < 0.01) return true;
    }
    return false;
}

namespace NumberCheck {

std::vector<NumberMatch> numbers(std::string_view text) {
    if (!quarn::Unicode::isValidUTF8(text)) return numbersOfValidText(quarn::Unicode::repairUTF8(text));
    return numbersOfValidText(text);
}

double roundedToTenth(double value) {
    // From 2^53 on a double holds no fraction, and × 10 could overflow.
    if (!std::isfinite(value) || std::abs(value) >= 0x1p53) return value;
    return std::round(value * 10) / 10;
}

// The exemptions come first and need no known value: whole values from 1900 to 2100, bare numbers
// below 13, and whole counts up to 12 such as "12명". A unit outside the count words is not exempt,
// so "3배" needs backing.
bool isKnown(std::string_view token, double value, const KnownValues& known) {
    if (!std::isfinite(value)) return false;
    if (isWhole(value) && value >= 1900 && value <= 2100) return true;
    if (isNumeric(token) && value < 13) return true;
    if (isWhole(value) && value <= 12 && endsWithCountWord(token)) return true;
    const double rounded = roundedToTenth(value);
    // Both signs are tried, so "-5.2%" in an input backs a text that speaks of a drop of "5.2%".
    if (known.holds(rounded) || known.holds(-rounded)) return true;
    return known.nearLarge(value);
}

std::vector<std::string> unknownNumbers(std::string_view text, const std::vector<std::string>& inputs) {
    const KnownValues known = KnownValues::ofInputs(inputs);
    std::vector<std::string> unknown;
    for (auto& match : numbers(text)) {
        if (!isKnown(match.token, match.value, known)) unknown.push_back(std::move(match.token));
    }
    return unknown;
}

std::vector<std::string> normalizedTokens(std::string_view text) {
    if (!quarn::Unicode::isValidUTF8(text))
        return normalizedTokensOfValidText(quarn::Unicode::repairUTF8(text));
    return normalizedTokensOfValidText(text);
}

std::vector<std::string> sentences(std::string_view text) {
    const std::string valid = quarn::Unicode::repairUTF8(text);
    std::vector<std::string> result;
    for (std::string_view sentence : sentenceViews(valid))
        result.emplace_back(sentence);
    return result;
}

SentenceCheck checkSentences(const std::vector<std::string>& facts, const quarn::JSONValue& value) {
    // A value that is neither an array nor an object is returned as it is, with nothing checked.
    const auto kind = value.kind();
    if (kind != quarn::JSONValue::Kind::array && kind != quarn::JSONValue::Kind::object)
        return {value, {}, 0};
    const KnownNumbers known(facts);
    SentencePruner pruner(known);
    SentenceCheck result;
    // The root path is empty, so reported paths begin with a key or with "[0]".
    auto pruned = pruner.prune(value, "", result.checked);
    if (pruned) {
        result.value = std::move(*pruned);
    } else {
        // When nothing of the root survives, an empty container of the same kind takes its place,
        // so the result keeps the kind of the input.
        result.value = kind == quarn::JSONValue::Kind::array ? quarn::JSONValue(quarn::JSONValue::Array())
                                                             : quarn::JSONValue(quarn::JSONValue::Object());
    }
    result.removed = std::move(pruner.removed);
    return result;
}

} // namespace NumberCheck

// Tokens are stored whole: the fact "14:00-15:30" does not make "14:00" known by itself.
KnownNumbers::KnownNumbers(const std::vector<std::string>& facts) {
    for (const auto& fact : facts) {
        for (auto& token : NumberCheck::normalizedTokens(fact))
            known_.insert(std::move(token));
    }
}

std::vector<std::string> KnownNumbers::unknown(std::string_view text) const {
    return unknownOf(NumberCheck::normalizedTokens(text));
}

// A token that is not known as a whole is split at "-" and every piece has to be covered. The
// facts "14:00" and "15:30" cover "14:00-15:30", but 10 and 20 do not cover "10-20", because plain
// integers have no ":", "/" or "." to mark them as ends of a range.
std::vector<std::string> KnownNumbers::unknownOf(const std::vector<std::string>& tokens) const {
    std::vector<std::string> result;
    for (const auto& token : tokens) {
        if (known_.count(token)) continue;
        bool covered = false;
        size_t start = 0;
        while (start <= token.size()) {
            size_t end = token.find('-', start);
            if (end == std::string::npos) end = token.size();
            const std::string piece = token.substr(start, end - start);
            start = end + 1;
            if (piece.empty()) continue;
            covered = piece.find_first_of(":/.") != std::string::npos && known_.count(piece) != 0;
            // One uncovered piece decides, so `covered` ends up true only when the last piece and
            // all before it passed.
            if (!covered) break;
        }
        if (!covered) result.push_back(token);
    }
    return result;
}

} // namespace vel
