#include "VelCore/Checks/MoneyCheck.h"

#include <optional>

#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"

namespace vel::MoneyCheck {
namespace {

constexpr std::string_view moneyCheckName = "금액 검사";

const quarn::Regex& amountPattern() {
    static const quarn::Regex pattern(R"((\d[\d,]*(?:\.\d+)?)\s*(만\s?원|억\s?원|원))");
    return pattern;
}

const quarn::Regex& sumWordPattern() {
    static const quarn::Regex pattern("합치|합쳐|총 |모두|다 해서");
    return pattern;
}

double unitScale(std::string_view unit) {
    std::string compact;
    for (char c : unit) {
        if (c != ' ') compact += c;
    }
    if (compact == "만원") return 10'000;
    if (compact == "억원") return 100'000'000;
    return 1;
}

} // namespace

std::vector<MoneyAmount> amounts(std::string_view text) {
    std::vector<MoneyAmount> result;
    for (const auto& match : CheckText::search(amountPattern(), text, moneyCheckName)) {
        auto value = CheckText::parseNumber(match.groupText(text, 1));
        if (!value) continue;
        result.push_back({match.range(), *value * unitScale(match.groupText(text, 2))});
    }
    return result;
}

// Every part of a total is every other amount, so instead of walking all amounts once per total (a long
// answer full of "총 1원" would take quadratic time) the parts' sum is the sum of all amounts without the
// total's own, and the suspects of all totals together are the values below the largest threshold (a total
// is never below its own twentieth, so the total that sets it is not among them).
std::set<double> sumSentences(std::string_view input) {
    const std::string text = quarn::Unicode::repairUTF8(input);
    const auto found = amounts(text);
    std::set<double> suspects;
    if (found.size() < 2) return suspects;
    double sum = 0;
    for (const auto& amount : found)
        sum += amount.value;
    std::optional<double> threshold;
    for (const auto& total : found) {
        const std::string_view before = CheckText::charactersBefore(text, total.range.begin, 10);
        if (!CheckText::contains(sumWordPattern(), before, moneyCheckName)) continue;
        if (!(sum - total.value < 0.8 * total.value)) continue;
        const double limit = total.value / 20;
        if (!threshold || limit > *threshold) threshold = limit;
    }
    if (!threshold) return suspects;
    for (const auto& part : found) {
        if (part.value < *threshold) suspects.insert(part.value);
    }
    return suspects;
}

// The text is built forwards in one pass: an inserted note lies after a later amount, never in the text
// right after an earlier one, so each amount is judged on the original text as a walk from the last amount
// to the first would.
std::string markUnknown(std::string_view input, const std::set<double>& suspects) {
    std::string text = quarn::Unicode::repairUTF8(input);
    if (suspects.empty()) return text;
    const std::string_view original = text;
    std::string marked;
    marked.reserve(text.size() + 64);
    size_t copied = 0;
    for (const auto& amount : amounts(original)) {
        if (!suspects.count(amount.value)) continue;
        std::string_view after = original.substr(amount.range.end);
        if (after.starts_with(' ')) after.remove_prefix(1);
        if (after.starts_with(note)) continue;
        marked.append(original.substr(copied, amount.range.end - copied));
        marked += ' ';
        marked += note;
        copied = amount.range.end;
    }
    marked.append(original.substr(copied));
    return marked;
}

} // namespace vel::MoneyCheck
