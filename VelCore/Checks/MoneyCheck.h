#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/Regex.h"

namespace vel {

// One money amount of a text: where it lies (UTF-8 bytes, unit included) and its value in won.
struct MoneyAmount {
    quarn::RegexRange range;
    double value = 0;
    bool operator==(const MoneyAmount&) const = default;
};

// Suspiciously small parts of a stated money total in a generated summary, marked for the reader. Pure
// functions; they never throw.
namespace MoneyCheck {

inline constexpr std::string_view note = "(확인 필요)";

// Every amount with a unit (만원, 억원, 원), in text order. Ranges count the bytes of `text` as given.
std::vector<MoneyAmount> amounts(std::string_view text);
// The values of parts that are tiny beside a total that a sum word introduces, when the parts fall well
// short of that total.
std::set<double> sumSentences(std::string_view text);
// The text with " (확인 필요)" after every amount whose value is suspect, never twice.
std::string markUnknown(std::string_view text, const std::set<double>& suspects);

} // namespace MoneyCheck
} // namespace vel
