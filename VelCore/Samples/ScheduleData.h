#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// One booked visit of the appointment day.
struct Appointment {
    // "HH:mm".
    std::string time{};
    int64_t minutes = 0;
    std::string patient{};
    int64_t age = 0;
    // 1 … 3.
    int64_t chair = 0;
    // The director's name followed by " 원장".
    std::string doctor{};
    std::string kind{};
    // Empty when there is nothing to say, and written all the same.
    std::string notes{};
    bool isNew = false;

    // What lists on screen know it by: the time followed by the patient.
    std::string id() const { return time + patient; }
    bool operator==(const Appointment&) const = default;
};

// The clinic's appointment book of Tuesday 2026-10-20: fixed content, the same for every label.
struct ScheduleData {
    static constexpr std::string_view fileName = "schedule.json";

    std::string org{};
    std::string date{};
    // The one-letter Korean weekday ("화"), a text unlike the clinic data's number.
    std::string weekday{};
    std::vector<Appointment> appointments{};
    std::vector<std::string> staff{};

    bool operator==(const ScheduleData&) const = default;

    // Draws nothing from `rng`.
    static ScheduleData generate(SeededRandom& rng);
};

void to_json(nlohmann::json& json, const Appointment& appointment);
void from_json(const nlohmann::json& json, Appointment& appointment);
void to_json(nlohmann::json& json, const ScheduleData& data);
void from_json(const nlohmann::json& json, ScheduleData& data);

} // namespace vel
