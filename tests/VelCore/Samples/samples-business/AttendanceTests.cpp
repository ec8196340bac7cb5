/*
 * Checks a generated month of staff clock-in and clock-out records, built from a random generator
 * seeded by a text label. Each test generates its own data from that label and shares no state
 * with the others. The checks cover the set of work days, the irregular days planted among them,
 * the minute ranges of ordinary days, the JSON round trip and the summary sentences. One helper
 * reduces the records to a map of irregular days, which serves both as a result to compare and as
 * a filter for the ordinary days.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Samples/AttendanceData.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/SampleJSON.h"

namespace {

using nlohmann::json;
using vel::SeededRandom;

vel::AttendanceData attendanceFor(const char* label) {
    SeededRandom rng(label);
    return vel::AttendanceData::generate(rng);
}

// Reads fixed positions, so the clock must be zero-padded "HH:MM": "09:10" gives 9 * 60 + 10 =
// 550.
int minutesOf(const std::string& clock) {
    return std::stoi(clock.substr(0, 2)) * 60 + std::stoi(clock.substr(3, 2));
}

// What is irregular about each record: late, long, missing clock-out.
std::map<std::string, std::string> irregularities(const vel::AttendanceData& data) {
    // Keyed by staff and date, so "s3 2026-09-08" maps to "late ". The trailing space is part of
    // the value, and a day with two faults would join both words. Every punch must have an inTime,
    // because it is dereferenced unchecked.
    std::map<std::string, std::string> found;
    for (const auto& punch : data.punches) {
        std::string what;
        // Exactly 09:10 is still on time, while a clock-out at exactly 19:20 already counts as
        // long.
        if (minutesOf(*punch.inTime) > 9 * 60 + 10) what += "late ";
        if (punch.outTime && minutesOf(*punch.outTime) >= 19 * 60 + 20) what += "long ";
        if (!punch.outTime) what += "missing ";
        if (!what.empty()) found[punch.staff + " " + punch.date] = what;
    }
    return found;
}

TEST(AttendanceData, PunchesFollowTheWorkDaysAndThePlantedDays) {
    const auto data = attendanceFor("test");
    // 23 work days times 8 staff is 184, less the one day s6 is away.
    EXPECT_EQ(data.punches.size(), 183u);
    // Stops the test here on a wrong size, since the lines below index all eight entries.
    ASSERT_EQ(data.staff.size(), 8u);
    EXPECT_EQ(data.staff[0].name, vel::Cast::officeManager);
    EXPECT_EQ(data.staff[0].role, "실장");
    for (size_t index = 1; index < 8; ++index)
        EXPECT_EQ(data.staff[index].name, vel::Cast::staff[index - 1]);

    std::set<std::string> days;
    for (const auto& punch : data.punches) {
        days.insert(punch.date);
        EXPECT_TRUE(punch.inTime) << punch.staff << " " << punch.date;
        EXPECT_FALSE(punch.staff == "s6" && punch.date == "2026-09-11");
    }
    EXPECT_EQ(days.size(), 23u);
    for (const char* closed : {"2026-09-06", "2026-09-24", "2026-09-25", "2026-09-26", "2026-09-27"})
        EXPECT_FALSE(days.contains(closed)) << closed;
    EXPECT_TRUE(days.contains("2026-09-05") && days.contains("2026-09-12") && days.contains("2026-09-19"));

    const std::map<std::string, std::string> planted{
        {"s5 2026-09-09", "missing "}, {"s8 2026-09-23", "missing "}, {"s3 2026-09-08", "late "},
        {"s3 2026-09-22", "late "},    {"s7 2026-09-15", "late "},    {"s2 2026-09-03", "long "},
        {"s2 2026-09-10", "long "},    {"s2 2026-09-17", "long "},    {"s1 2026-09-04", "long "},
        {"s1 2026-09-18", "long "},    {"s1 2026-09-29", "long "}};
    // Whole-map equality fails on an extra irregular day as well as on a lost one.
    EXPECT_EQ(irregularities(data), planted);
    // Another label moves the ordinary minutes only.
    const auto other = attendanceFor("attendance-2026");
    EXPECT_EQ(irregularities(other), planted);
    EXPECT_NE(other.punches, data.punches);
}

TEST(AttendanceData, OrdinaryTimesStayInTheirWindows) {
    const auto data = attendanceFor("test");
    std::set<std::string> saturdays{"2026-09-05", "2026-09-12", "2026-09-19"};
    const auto planted = irregularities(data);
    for (const auto& punch : data.punches) {
        // Also keeps the outTime dereference below valid, as punches without a clock-out are in
        // this map.
        if (planted.contains(punch.staff + " " + punch.date)) continue;
        const int in = minutesOf(*punch.inTime);
        EXPECT_GE(in, 8 * 60 + 44);
        EXPECT_LE(in, 8 * 60 + 58);
        const int out = minutesOf(*punch.outTime);
        const int close = saturdays.contains(punch.date) ? 13 * 60 : 18 * 60;
        EXPECT_GE(out, close) << punch.date;
        EXPECT_LE(out, close + 12) << punch.date;
    }
}

TEST(AttendanceData, AbsentTimesAreLeftOutOfTheFile) {
    const auto data = attendanceFor("test");
    const json file = json::parse(vel::SampleJSON::dataText(data));
    int withoutOut = 0;
    for (const auto& punch : file["punches"]) {
        EXPECT_TRUE(punch.contains("inTime"));
        if (!punch.contains("outTime")) ++withoutOut;
        // An absent time must drop its key, not appear as null.
        EXPECT_FALSE(punch.contains("outTime") && punch["outTime"].is_null());
    }
    EXPECT_EQ(withoutOut, 2);
    EXPECT_EQ(file.get<vel::AttendanceData>(), data);

    // Reading is more lenient than writing: a null outTime loads as absent, but a missing
    // hourlyWage throws.
    json nulls = file;
    nulls["punches"][0]["outTime"] = nullptr;
    EXPECT_FALSE(nulls.get<vel::AttendanceData>().punches[0].outTime);
    json broken = file;
    broken["staff"][2].erase("hourlyWage");
    EXPECT_THROW(broken.get<vel::AttendanceData>(), json::exception);
}

TEST(AttendanceData, PlantedTextsNameTheStaff) {
    const auto data = attendanceFor("test");
    // Indexes are zero-based while staff ids start at one, so name(4) belongs to s5.
    const auto name = [&](size_t index) { return data.staff[index].name; };
    EXPECT_EQ(data.planted,
              (std::vector<std::string>{"퇴근 기록 누락 2건(" + name(4) + " 9/9, " + name(7) + " 9/23)",
                                        "10분 넘는 지각 3건(" + name(2) + " 9/8·9/22, " + name(6) + " 9/15)",
                                        "연장근무: " + name(1) + " 3일, " + name(0) + " 3일",
                                        name(5) + " 9/11 연차(기록 없음)"}));
    EXPECT_EQ(data.closedDays, (std::vector<std::string>{"2026-09-24", "2026-09-25", "2026-09-26"}));
    EXPECT_EQ(data.month, "2026-09");
}

} // namespace
