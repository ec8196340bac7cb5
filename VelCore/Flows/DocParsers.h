#pragma once

#include <optional>
#include <string>
#include <string_view>

// Stateless readers of recognised document text; every function is pure and may run on any thread.
namespace vel::DocParsers {

// The first date in the text as "YYYY-MM-DD" ("2024.3.5" and "20240305" give "2024-03-05"): a year
// 20xx, then month and day of one or two digits, each optionally after one of "-./ " and one white space.
// Absent without such a date or with a month outside 1…12 or a day outside 1…31; the calendar is not
// consulted, so "2026-02-31" passes.
std::optional<std::string> normalizeDate(std::string_view text);

} // namespace vel::DocParsers
