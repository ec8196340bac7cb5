#include "VelCore/Flows/DocParsers.h"

#include <charconv>
#include <cstdio>

#include "QuarnSupport/Regex.h"

namespace vel::DocParsers {
namespace {

// ASCII digits only: a numeral of another script does not read as a month or a day.
std::optional<int> dateNumberOf(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> normalizeDate(std::string_view text) {
    const quarn::Regex pattern(R"((20\d\d)[-./ ]?\s?(\d{1,2})[-./ ]?\s?(\d{1,2}))");
    const auto search = pattern.findAll(text, 1);
    if (search.matches.empty()) return std::nullopt;
    const auto& match = search.matches.front();
    const auto month = dateNumberOf(match.groupText(text, 2));
    const auto day = dateNumberOf(match.groupText(text, 3));
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    char tail[8];
    std::snprintf(tail, sizeof tail, "-%02d-%02d", *month, *day);
    return std::string(match.groupText(text, 1)) + tail;
}

} // namespace vel::DocParsers
