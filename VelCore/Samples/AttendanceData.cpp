/*
 * Builds one month of clock-in and clock-out records for a clinic's staff and converts them to and
 * from JSON. The code walks the days of the month, skips the closed ones and writes one punch per
 * member present, with times drawn around the opening and closing hours. Chosen pairs of member
 * and date override those times, drop the clock-out or leave the record out, and a list of
 * sentences names these exceptions. All draws come from one generator, so their order shapes the
 * result.
 */
#include "VelCore/Samples/AttendanceData.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Exceptions in generate find a member by id, while the planted sentences find the name by
// position. The two agree only while index n holds id "s" plus n + 1, so new members belong at the
// end.
std::vector<Staff> attendanceStaff() {
    return {
        {"s1", std::string(Cast::officeManager), "실장", 16800},
        {"s2", std::string(Cast::staff[0]), "치위생사", 14200},
        {"s3", std::string(Cast::staff[1]), "치위생사", 13900},
        {"s4", std::string(Cast::staff[2]), "치위생사", 13600},
        {"s5", std::string(Cast::staff[3]), "간호조무사", 12400},
        {"s6", std::string(Cast::staff[4]), "간호조무사", 12100},
        {"s7", std::string(Cast::staff[5]), "데스크", 11800},
        {"s8", std::string(Cast::staff[6]), "코디네이터", 12600},
    };
}

// Minutes after midnight as "HH:mm".
std::string clockText(int64_t minutes) {
    // 524 minutes become "08:44": 524 / 60 is 8 and the remainder is 44.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return text;
}

bool isOneOf(const std::string& date, std::initializer_list<const char*> dates) {
    for (const char* candidate : dates) {
        if (date == candidate) return true;
    }
    return false;
}

} // namespace

AttendanceData AttendanceData::generate(SeededRandom& rng) {
    AttendanceData data;
    data.org = "rarir";
    data.month = "2026-09";
    data.staff = attendanceStaff();

    for (const auto calendarDay : KoreanCalendar::days("2026-09-01", "2026-09-30")) {
        // The exceptions below compare this text with literal dates, so both need the same
        // "yyyy-MM-dd" form.
        const std::string date = KoreanCalendar::string(calendarDay);
        const int weekday = KoreanCalendar::weekday(calendarDay);
        // Weekday 1 and the clinic's holidays give no punches and use no draws.
        if (weekday == 1 || clinicHolidays().contains(date)) continue;
        // Closing time in minutes after midnight: 13:00 on weekday 7, 18:00 on the other working
        // days.
        const int64_t close = weekday == 7 ? 780 : 1080;
        for (const auto& member : data.staff) {
            const std::string& id = member.id;
            // A day off: no record and no draws.
            if (id == "s6" && date == "2026-09-11") continue;
            // Both ordinary draws are made before any exception is checked, even if their values
            // are then replaced. An exception takes a further draw, so adding or removing one
            // shifts the times of everyone after it.
            const int64_t early = static_cast<int64_t>(rng.next(15));
            const int64_t late = static_cast<int64_t>(rng.next(13));

            // Ordinary arrivals count from 08:44.
            int64_t arrival = 524 + early;
            if ((id == "s3" && isOneOf(date, {"2026-09-08", "2026-09-22"})) ||
                (id == "s7" && date == "2026-09-15")) {
                // Late arrivals count from 09:14, which fits the planted "10분 넘는 지각" against a
                // start at 09:00. The two dates of s3 and the one of s7 make its three cases.
                arrival = 554 + static_cast<int64_t>(rng.next(14));
            }
            int64_t departure = close + late;
            if (id == "s2" && isOneOf(date, {"2026-09-03", "2026-09-10", "2026-09-17"})) {
                // Overtime for s2 counts from 19:20, well after the 18:00 close.
                departure = 1160 + static_cast<int64_t>(rng.next(26));
            }
            if (id == "s1" && isOneOf(date, {"2026-09-04", "2026-09-18", "2026-09-29"})) {
                // Overtime for s1 counts from 20:00.
                departure = 1200 + static_cast<int64_t>(rng.next(31));
            }
            const bool forgotToClockOut =
                (id == "s5" && date == "2026-09-09") || (id == "s8" && date == "2026-09-23");

            Punch punch;
            punch.staff = id;
            punch.date = date;
            punch.inTime = clockText(arrival);
            // A forgotten clock-out stays an empty optional, not a blank text, and the departure
            // drawn for it is discarded.
            if (!forgotToClockOut) punch.outTime = clockText(departure);
            data.punches.push_back(std::move(punch));
        }
    }

    // The loop skips days by clinicHolidays(), while this list is written out by hand, so a
    // changed holiday has to be updated here too.
    data.closedDays = {"2026-09-24", "2026-09-25", "2026-09-26"};
    // Takes the position in the staff list, not the id number: nameOf(4) is the name of s5.
    const auto nameOf = [&](size_t index) { return data.staff[index].name; };
    data.planted = {
        "퇴근 기록 누락 2건(" + nameOf(4) + " 9/9, " + nameOf(7) + " 9/23)",
        "10분 넘는 지각 3건(" + nameOf(2) + " 9/8·9/22, " + nameOf(6) + " 9/15)",
        "연장근무: " + nameOf(1) + " 3일, " + nameOf(0) + " 3일",
        nameOf(5) + " 9/11 연차(기록 없음)",
    };
    return data;
}

void to_json(nlohmann::json& json, const Staff& staff) {
    json = {{"id", staff.id}, {"name", staff.name}, {"role", staff.role}, {"hourlyWage", staff.hourlyWage}};
}

void from_json(const nlohmann::json& json, Staff& staff) {
    fields::requireObject(json);
    staff.id = fields::requiredString(json, "id");
    staff.name = fields::requiredString(json, "name");
    staff.role = fields::requiredString(json, "role");
    staff.hourlyWage = fields::requiredInt64(json, "hourlyWage");
}

void to_json(nlohmann::json& json, const Punch& punch) {
    json = {{"staff", punch.staff}, {"date", punch.date}};
    // An absent time leaves its key out instead of writing null, and from_json reads both times as
    // optional to match.
    if (punch.inTime) json["inTime"] = *punch.inTime;
    if (punch.outTime) json["outTime"] = *punch.outTime;
}

void from_json(const nlohmann::json& json, Punch& punch) {
    fields::requireObject(json);
    punch.staff = fields::requiredString(json, "staff");
    punch.date = fields::requiredString(json, "date");
    punch.inTime = fields::optionalString(json, "inTime");
    punch.outTime = fields::optionalString(json, "outTime");
}

// from_json looks up these same six keys, so the two change together.
void to_json(nlohmann::json& json, const AttendanceData& data) {
    json = {{"org", data.org},         {"month", data.month},           {"staff", data.staff},
            {"punches", data.punches}, {"closedDays", data.closedDays}, {"planted", data.planted}};
}

void from_json(const nlohmann::json& json, AttendanceData& data) {
    fields::requireObject(json);
    data.org = fields::requiredString(json, "org");
    data.month = fields::requiredString(json, "month");
    data.staff = fields::requiredList<Staff>(json, "staff", "id");
    data.punches = fields::requiredList<Punch>(json, "punches", "date");
    data.closedDays = fields::required<std::vector<std::string>>(json, "closedDays");
    data.planted = fields::required<std::vector<std::string>>(json, "planted");
}

} // namespace vel
