#include "VelCore/Checks/MoneyCheck.h"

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

std::set<double> sumSentences(std::string_view input) {
    const std::string text = quarn::Unicode::repairUTF8(input);
    const auto found = amounts(text);
    std::set<double> suspects;
    for (const auto& total : found) {
        const std::string_view before = CheckText::charactersBefore(text, total.range.begin, 10);
        if (!CheckText::contains(sumWordPattern(), before, moneyCheckName)) continue;
        std::vector<double> parts;
        double sum = 0;
        for (const auto& other : found) {
            if (other.range == total.range) continue;
            parts.push_back(other.value);
            sum += other.value;
        }
        if (parts.empty() || !(sum < 0.8 * total.value)) continue;
        for (double part : parts) {
            if (part < total.value / 20) suspects.insert(part);
        }
    }
    return suspects;
}

std::string markUnknown(std::string_view input, const std::set<double>& suspects) {
    std::string text = quarn::Unicode::repairUTF8(input);
    if (suspects.empty()) return text;
    const auto found = amounts(text);
    const std::string marker = std::string(" ") + std::string(note);
    for (auto amount = found.rbegin(); amount != found.rend(); ++amount) {
        if (!suspects.count(amount->value)) continue;
        std::string_view after = std::string_view(text).substr(amount->range.end);
        if (after.starts_with(' ')) after.remove_prefix(1);
        if (after.starts_with(note)) continue;
        text.insert(amount->range.end, marker);
    }
    return text;
}

} // namespace vel::MoneyCheck
