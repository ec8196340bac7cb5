#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// One employee of the clinic, known by `id` ("s1" … "s8").
struct Staff {
    std::string id{};
    std::string name{};
    std::string role{};
    // Won per hour.
    int64_t hourlyWage = 0;

    bool operator==(const Staff&) const = default;
};

// One person's record of one day. An absent time is left out of the file; a missing key or a null reads
// as absent.
struct Punch {
    // The `id` of the staff member.
    std::string staff{};
    std::string date{};
    // "HH:mm".
    std::optional<std::string> inTime{};
    std::optional<std::string> outTime{};

    bool operator==(const Punch&) const = default;
};

// September 2026 of clock-in and clock-out records of the clinic's eight staff, with four kinds of
// irregularity planted on fixed days and described in `planted`.
struct AttendanceData {
    static constexpr std::string_view fileName = "attendance.json";

    std::string org{};
    // "yyyy-MM".
    std::string month{};
    std::vector<Staff> staff{};
    // By work day, and within a day in staff order.
    std::vector<Punch> punches{};
    std::vector<std::string> closedDays{};
    std::vector<std::string> planted{};

    bool operator==(const AttendanceData&) const = default;

    static AttendanceData generate(SeededRandom& rng);
};

void to_json(nlohmann::json& json, const Staff& staff);
void from_json(const nlohmann::json& json, Staff& staff);
void to_json(nlohmann::json& json, const Punch& punch);
void from_json(const nlohmann::json& json, Punch& punch);
void to_json(nlohmann::json& json, const AttendanceData& data);
void from_json(const nlohmann::json& json, AttendanceData& data);

} // namespace vel
