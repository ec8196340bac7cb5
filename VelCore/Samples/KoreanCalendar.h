#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// How the sample data count days: Gregorian dates as Seoul sees them. Seoul keeps no daylight saving
// time, so a Seoul day is a plain civil date; the dates are handled as civil dates and the machine's own
// time zone (TZ) never enters.
namespace KoreanCalendar {

// The start of one day in Seoul, held as its civil date.
using Day = std::chrono::sys_days;

// Index 0 is empty; 1 (Sunday) … 7 (Saturday): "일", "월", …, "토".
const std::array<std::string_view, 8>& weekdayLetters();

// "yyyy-MM-dd" (four, two and two digits) naming a real date; nothing otherwise.
std::optional<Day> date(std::string_view text);
// "yyyy-MM" (four and two digits) naming a real month: its first day; nothing otherwise.
std::optional<Day> monthStart(std::string_view text);
// "yyyy-MM-dd".
std::string string(Day day);
// "yyyy-MM".
std::string month(Day day);
// 1 = Sunday … 7 = Saturday.
int weekday(Day day);
// Every day from the first through the last, both included; empty when either does not parse or the first
// comes after the last.
std::vector<Day> days(std::string_view from, std::string_view through);

} // namespace KoreanCalendar

} // namespace vel
