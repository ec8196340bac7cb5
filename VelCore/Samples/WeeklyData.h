#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One person's work on one task on one day.
struct WorkLog {
    std::string date{};
    // Full name.
    std::string member{};
    std::string task{};
    // "완료", "진행" or "지연".
    std::string status{};
    double hours = 0;
    // May be empty, and is written all the same.
    std::string note{};

    bool operator==(const WorkLog&) const = default;
};

// One working week of a reseller's sales-support group: a fixed value, the same for every label.
struct WeeklyData {
    static constexpr std::string_view fileName = "weekly.json";

    std::string team{};
    // "yyyy-MM-dd ~ yyyy-MM-dd".
    std::string week{};
    std::vector<WorkLog> logs{};

    bool operator==(const WeeklyData&) const = default;

    static const WeeklyData& sample();
};

void to_json(nlohmann::json& json, const WorkLog& log);
void from_json(const nlohmann::json& json, WorkLog& log);
void to_json(nlohmann::json& json, const WeeklyData& data);
void from_json(const nlohmann::json& json, WeeklyData& data);

} // namespace vel
