#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/Format.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Samples/KoreanCalendar.h"

// Arithmetic and texts the calculators share. Files are refused before any figure when an amount passes
// the bound of their shape (RecordShape); sums still saturate instead of overflowing, so that a caller
// handing the calculators unchecked data gets huge figures rather than undefined behaviour.
namespace vel::ReportMath {

inline int64_t add(int64_t left, int64_t right) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(left, right, &sum)) return sum;
    return right > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t multiply(int64_t left, int64_t right) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(left, right, &product)) return product;
    return (left < 0) != (right < 0) ? std::numeric_limits<int64_t>::min()
                                     : std::numeric_limits<int64_t>::max();
}

// Toward zero, clamped into the 64-bit range; not-a-number gives 0.
inline int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Money of a double amount: truncated to whole won first.
inline std::string money(double amount) {
    return quarn::Format::manwon(truncated(amount));
}

inline std::string money(int64_t amount) {
    return quarn::Format::manwon(amount);
}

// Rates with one decimal ("11.9%").
inline std::string rate(double fraction) {
    return quarn::Format::percent(fraction, 1);
}

// "%.1f" whatever the process locale.
inline std::string oneDecimal(double value) {
    return quarn::Format::decimal(value, 1);
}

// "%+.1f": a plus sign unless the value carries a minus sign of its own.
inline std::string signedOneDecimal(double value) {
    return (std::signbit(value) ? "" : "+") + oneDecimal(value);
}

// The weekday letter of a weekday number; empty outside 1 … 7.
inline std::string_view weekdayName(int64_t weekday) {
    const auto& letters = KoreanCalendar::weekdayLetters();
    if (weekday < 0 || weekday >= static_cast<int64_t>(letters.size())) return "";
    return letters[static_cast<size_t>(weekday)];
}

// The first `count` user-perceived characters, or the whole text when shorter.
inline std::string prefix(std::string_view text, size_t count) {
    return firstGraphemes(text, count);
}

// The last `count` user-perceived characters, or the whole text when shorter.
inline std::string suffix(std::string_view text, size_t count) {
    return lastGraphemes(text, count);
}

// Seoul's calendar date `days` before `date`; the date text itself when it names no date.
inline std::string daysBefore(const std::string& date, int days) {
    const auto day = KoreanCalendar::date(date);
    if (!day) return date;
    return KoreanCalendar::string(*day - std::chrono::days(days));
}

// The calendar month before a "yyyy-MM" month (2026-01 gives 2025-12); nothing when the text names none.
inline std::optional<std::string> monthBefore(std::string_view month) {
    const auto first = KoreanCalendar::monthStart(month);
    if (!first) return std::nullopt;
    return KoreanCalendar::month(*first - std::chrono::days(1));
}

// The records in date order, by their "yyyy-MM-dd" texts; records of one date keep their order. A window
// of days is taken by date, whatever the order of the file.
template <typename Day> std::vector<const Day*> inDateOrder(std::vector<const Day*> days) {
    std::stable_sort(days.begin(), days.end(),
                     [](const Day* left, const Day* right) { return left->date < right->date; });
    return days;
}

} // namespace vel::ReportMath
