#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
    // Punch dates as written, in date order.
    std::vector<std::string> lates{};
    std::vector<std::string> missing{};
    // Won.
    int64_t pay = 0;

    bool operator==(const StaffMonth&) const = default;
};

void to_json(nlohmann::json& json, const StaffMonth& month);
void from_json(const nlohmann::json& json, StaffMonth& month);

// The staff's month under one pay rule: weekdays 8 hours after a 1-hour break, Saturdays 4 hours without,
// nothing counted before 09:00, a day's worked time never below zero, late from 09:11, overtime in whole
// half hours paid 1.5 times, pay cut to 10 won. Weekdays are Seoul's, whatever the machine's zone. Pure:
// any thread, throws nothing; the figures mean something only for data that keeps its shape (`problems`).
namespace AttendanceReport {

// "H:MM" or "HH:MM" → minutes since midnight, hours 0–23 and minutes 0–59 ("9:05" → 545; "9:5", "x:18:30",
// "09:00:00" and "25:99" → nothing).
std::optional<int64_t> minutes(std::string_view time);
// What breaks the file's shape: `month` a real "yyyy-MM"; `staff` not empty, each id once, hourly wages of
// 1원 up to the amount bound, ids, names and roles seen as written; `punches` not empty, each of a listed
// person on a real day of `month`, one per person and day, times that `minutes` reads and a clock-out after
// the clock-in (a night shift past midnight included); `closedDays` real days of `month`, each once. Ids are
// compared as people read them (RecordShape::keyOf). A punch on a closed day is kept: staff may work then.
// The first problem, naming the record ("punches[3].outTime '25:99': …"), with "(외 N건)" for the rest;
// empty when none.
std::vector<std::string> problems(const AttendanceData& data);

// "attendance.json" as its shape allows (RecordFile::read): only declared members, each once, and no
// problem. Throws QuarnError naming the file and the record.
AttendanceData read(const std::filesystem::path& file);

// The member's punches (their ids read as people read them), in date order.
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
