#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/AttendanceData.h"

namespace vel {

// One staff member's month of hours, overtime, late days, missing records and pay; known by the staff
// member's id.
struct StaffMonth {
    Staff staff{};
    // Punch records of this member.
    int64_t days = 0;
    // Overtime included.
    double hours = 0;
    // In half-hour steps.
    double overtime = 0;
    // Punch dates as written, in record order.
    std::vector<std::string> lates{};
    std::vector<std::string> missing{};
    // Won.
    int64_t pay = 0;

    bool operator==(const StaffMonth&) const = default;
};

void to_json(nlohmann::json& json, const StaffMonth& month);
void from_json(const nlohmann::json& json, StaffMonth& month);

// The staff's month under one pay rule: weekdays 8 hours after a 1-hour break, Saturdays 4 hours without,
// nothing counted before 09:00, late from 09:11, overtime in whole half hours paid 1.5 times, pay cut to
// 10 won. Weekdays are Seoul's, whatever the machine's zone. Pure: any thread, throws nothing.
namespace AttendanceReport {

// "HH:mm" → minutes since midnight: the text split at ":" (empty pieces dropped), the pieces that are
// decimal integers kept, and exactly two of them required, hours 0–23 and minutes 0–59 ("9:5" → 545;
// "09:00:00" and "25:99" → nothing).
std::optional<int64_t> minutes(std::string_view time);
// What no month of records can hold: a date that is not a day of the calendar, a time that is not a clock
// time, a clock-out before the clock-in. The first, naming the record, with how many more; empty when none.
std::vector<std::string> problems(const AttendanceData& data);

StaffMonth staffMonth(const Staff& staff, const AttendanceData& data);
// One per entry of `data.staff`, in that order; punches of other ids are ignored.
std::vector<StaffMonth> staffMonths(const AttendanceData& data);
// (hours − overtime) × wage + wage × 1.5 × overtime, cut toward zero to whole won and then to 10 won.
int64_t pay(double hours, double overtime, int64_t hourlyWage);
// An amount cut toward zero to whole won and then to a multiple of 10 won (1,234,567.9 → 1,234,560).
int64_t payable(double amount);

// The whole month of the data; the report period does not apply.
ReportData build(const AttendanceData& data);

} // namespace AttendanceReport

} // namespace vel

template <> struct std::hash<vel::StaffMonth> {
    size_t operator()(const vel::StaffMonth& month) const noexcept;
};
