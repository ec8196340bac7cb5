/*
 * Converts between civil dates and their text forms and lists the days of a range. Text passes
 * through date, which checks shape, digits and calendar before a Day exists; monthStart and days
 * build on it, so they accept and refuse the same dates. Printing goes the other way through
 * string, which month shortens. No state is kept beyond the constant table of weekday letters.
 */
#include "VelCore/Samples/KoreanCalendar.h"

#include <cstdio>

namespace vel::KoreanCalendar {

namespace {

// The caller must have checked that from + count lies within the text. Signs and spaces are
// refused like any other non-digit.
std::optional<unsigned> calendarDigits(std::string_view text, size_t from, size_t count) {
    unsigned value = 0;
    for (size_t index = from; index < from + count; ++index) {
        const char character = text[index];
        if (character < '0' || character > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(character - '0');
    }
    return value;
}

} // namespace

const std::array<std::string_view, 8>& weekdayLetters() {
    static const std::array<std::string_view, 8> letters{"", "일", "월", "화", "수", "목", "금", "토"};
    return letters;
}

std::optional<Day> date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = calendarDigits(text, 0, 4);
    const auto month = calendarDigits(text, 5, 2);
    const auto day = calendarDigits(text, 8, 2);
    if (!year || !month || !day) return std::nullopt;
    // The civil date can hold an impossible combination such as 2026-02-30, so ok() has to run
    // before the conversion; unchecked, that date would roll over to 2026-03-02.
    const std::chrono::year_month_day civil{std::chrono::year(static_cast<int>(*year)),
                                            std::chrono::month(*month), std::chrono::day(*day)};
    if (!civil.ok()) return std::nullopt;
    return Day(civil);
}

std::optional<Day> monthStart(std::string_view text) {
    if (text.size() != 7) return std::nullopt;
    // The added day leaves the digit and month checks to date: "2026-13" becomes "2026-13-01" and
    // is refused there.
    return date(std::string(text) + "-01");
}

std::string string(Day day) {
    const std::chrono::year_month_day civil(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(civil.year()),
                  static_cast<unsigned>(civil.month()), static_cast<unsigned>(civil.day()));
    return text;
}

std::string month(Day day) {
    return string(day).substr(0, 7);
}

int weekday(Day day) {
    // c_encoding: 0 = Sunday.
    return static_cast<int>(std::chrono::weekday(day).c_encoding()) + 1;
}

std::vector<Day> days(std::string_view from, std::string_view through) {
    const auto first = date(from);
    const auto last = date(through);
    if (!first || !last || *first > *last) return {};
    std::vector<Day> list;
    // Both ends count: 2026-07-01 through 2026-09-30 lie 91 days apart and give 92 entries.
    list.reserve(static_cast<size_t>((*last - *first).count()) + 1);
    for (Day day = *first; day <= *last; day += std::chrono::days(1))
        list.push_back(day);
    return list;
}

} // namespace vel::KoreanCalendar
