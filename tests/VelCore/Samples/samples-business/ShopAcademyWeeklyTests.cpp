/*
 * Checks shop, academy and weekly sample data against the arithmetic and patterns they are meant
 * to contain. Shop and academy data come from a SeededRandom, so their tests look at sums, counts,
 * ranges and means, and one test replays the random draws to pin how many are used. The weekly
 * data takes no seed and is compared with fixed values. Each kind is also sent through JSON and
 * back, and reading must throw once a required key is removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Samples/AcademyData.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ShopData.h"
#include "VelCore/Samples/WeeklyData.h"

namespace {

using nlohmann::json;
using vel::SeededRandom;

TEST(ShopData, DaysHoldEveryItemAndAddUp) {
    SeededRandom rng("test");
    const auto data = vel::ShopData::generate(rng);
    ASSERT_EQ(data.days.size(), 92u);
    EXPECT_EQ(data.days.front().date, "2026-07-01");
    // Weekdays run from 1 for Sunday to 7 for Saturday, so 4 is Wednesday. First and last day
    // share it because they are 91 days, exactly 13 weeks, apart.
    EXPECT_EQ(data.days.front().weekday, 4);
    EXPECT_EQ(data.days.back().date, "2026-09-30");
    EXPECT_EQ(data.days.back().weekday, 4);
    ASSERT_EQ(data.items.size(), 12u);
    std::map<std::string, int64_t> prices;
    for (const auto& item : data.items)
        prices[item.id] = item.price;
    for (const auto& day : data.days) {
        ASSERT_EQ(day.qty.size(), 12u) << day.date;
        int64_t revenue = 0;
        int64_t units = 0;
        for (const auto& [id, quantity] : day.qty) {
            EXPECT_GE(quantity, 0);
            // Revenue is rebuilt from the price list. Looking prices up with at() makes an item id
            // that is missing from the list throw instead of counting as price 0.
            revenue += prices.at(id) * quantity;
            units += quantity;
        }
        EXPECT_EQ(day.revenue, revenue) << day.date;
        EXPECT_EQ(day.customers, vel::ShopData::customersFor(units)) << day.date;
        // Before the launch date the item is still present with quantity 0; at() would throw if
        // its key were left out.
        if (day.date < "2026-08-15") {
            EXPECT_EQ(day.qty.at("matcha"), 0) << day.date;
        }
        if (day.date == "2026-08-15") {
            EXPECT_EQ(day.weekday, 7);
        }
    }
    // The result is a whole number with the fraction dropped: 290 units give 200 customers, and
    // 291 would be about 200.7 in proportion but still give 200.
    EXPECT_EQ(vel::ShopData::customersFor(290), 200);
    EXPECT_EQ(vel::ShopData::customersFor(291), 200);
    EXPECT_EQ(vel::ShopData::customersFor(0), 0);
}

TEST(ShopData, EveryDayTakesTwentyFourUnitDrawsBeforeTheLaunchToo) {
    SeededRandom rng("test");
    // The copy keeps the state from before generation. Drawing 92 * 24 = 2208 times from it must
    // end in the same state, so skipping draws for an item not yet on sale would show up here.
    SeededRandom replay = rng;
    vel::ShopData::generate(rng);
    for (int draw = 0; draw < 92 * 24; ++draw)
        replay.unit();
    EXPECT_EQ(replay.state, rng.state);
}

TEST(ShopData, ThePlantedPatternsShowInTheMeans) {
    SeededRandom rng("shop-2026");
    const auto data = vel::ShopData::generate(rng);
    std::map<std::string, std::pair<double, int>> icedByMonth;
    std::map<int64_t, std::pair<double, int>> revenueByWeekday;
    for (const auto& day : data.days) {
        // The first seven characters are the month: "2026-09-14" is added under "2026-09".
        auto& iced = icedByMonth[day.date.substr(0, 7)];
        iced.first += static_cast<double>(day.qty.at("iame"));
        ++iced.second;
        auto& revenue = revenueByWeekday[day.weekday];
        revenue.first += static_cast<double>(day.revenue);
        ++revenue.second;
    }
    // If a month or weekday had no entries, the lookup would give 0.0 / 0, which is not a number,
    // and each comparison below would fail rather than pass by accident.
    const auto mean = [](const std::pair<double, int>& sum) { return sum.first / sum.second; };
    EXPECT_LT(mean(icedByMonth["2026-09"]), 0.75 * mean(icedByMonth["2026-08"]));
    // Monday is compared with Tuesday to Saturday, one by one. Sunday is left out of the rule.
    for (int64_t weekday = 3; weekday <= 7; ++weekday)
        EXPECT_LT(mean(revenueByWeekday[2]), mean(revenueByWeekday[weekday])) << weekday;
    const json file = json::parse(vel::SampleJSON::dataText(data));
    EXPECT_EQ(file.get<vel::ShopData>(), data);
    EXPECT_EQ(file["monthlyFixed"]["관리비·공과금"], 780000);
    json broken = file;
    // A quantity written as text must be refused, even when the text is a number.
    broken["days"][10]["qty"]["ame"] = "12";
    EXPECT_THROW(broken.get<vel::ShopData>(), json::exception);
    // Starts again from the intact file, so the next exception can only come from the missing
    // cost.
    broken = file;
    broken["items"][0].erase("cost");
    EXPECT_THROW(broken.get<vel::ShopData>(), json::exception);
}

TEST(AcademyData, StudentsClassesAndPaymentsFollowTheirRules) {
    SeededRandom rng("test");
    const auto data = vel::AcademyData::generate(rng);
    ASSERT_EQ(data.students.size(), 120u);
    std::map<std::string, int> perClass;
    std::set<std::string> names;
    for (const auto& student : data.students) {
        ++perClass[student.className];
        names.insert(student.name);
    }
    EXPECT_EQ(names.size(), 120u);
    EXPECT_EQ(perClass.size(), 6u);
    for (const auto& [name, count] : perClass)
        EXPECT_EQ(count, 20) << name;
    EXPECT_EQ(data.students[0].className, "중1 A반");
    EXPECT_EQ(data.students[5].className, "고1 B반");
    // Ids count from 1 while the list counts from 0, so students[6] is st7.
    EXPECT_EQ(data.students[6].id, "st7");
    EXPECT_EQ(data.students[6].fee, 280000);
    EXPECT_EQ(data.students[119].fee, 380000);

    ASSERT_EQ(data.months.size(), 6u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(data.months[k].paid.size(), 120u);
    const auto& september = data.months[5];
    EXPECT_EQ(september.month, "2026-09");
    // The seven ids listed below are the gap: 120 - 7 = 113.
    EXPECT_EQ(september.paid.size(), 113u);
    for (const char* unpaid : {"st7", "st19", "st33", "st46", "st58", "st71", "st104"})
        EXPECT_EQ(std::count(september.paid.begin(), september.paid.end(), unpaid), 0) << unpaid;
}

TEST(AcademyData, ScoresAndAttendanceStayInTheirRanges) {
    SeededRandom rng("test");
    const auto data = vel::AcademyData::generate(rng);
    for (size_t k = 0; k < data.months.size(); ++k) {
        const auto& month = data.months[k];
        ASSERT_EQ(month.attendance.size(), 120u);
        ASSERT_EQ(month.score.size(), 120u);
        for (const auto& student : data.students) {
            const double attendance = month.attendance.at(student.id);
            // Attendance is stored with three decimals. Rounding a value such as 0.923 again gives
            // the same double, so exact equality is the right check.
            EXPECT_EQ(std::round(attendance * 1000) / 1000, attendance);
            const int64_t score = month.score.at(student.id);
            EXPECT_GE(score, 20);
            EXPECT_LE(score, 100);
            // One class may use the full range from 20 to 100; scores of the others stay between
            // 46 and 94 in every month.
            if (student.className != "중3 A반") {
                EXPECT_GE(score, 46);
                EXPECT_LE(score, 94);
            }
            if (k == 0) {
                EXPECT_GE(attendance, 0.88);
                EXPECT_LE(attendance, 0.99);
            }
            // In the last month this class must lie wholly below the 0.88 at which the first
            // month's range starts.
            if (k == 5 && student.className == "고1 B반") {
                EXPECT_GE(attendance, 0.74);
                EXPECT_LE(attendance, 0.85);
            }
        }
    }
    const json file = json::parse(vel::SampleJSON::dataText(data));
    EXPECT_EQ(file.get<vel::AcademyData>(), data);
    json broken = file;
    broken["months"][2].erase("paid");
    EXPECT_THROW(broken.get<vel::AcademyData>(), json::exception);
}

TEST(WeeklyData, TheWeekIsFixed) {
    const auto& week = vel::WeeklyData::sample();
    ASSERT_EQ(week.logs.size(), 12u);
    double hours = 0;
    std::map<std::string, int> entries;
    for (const auto& log : week.logs) {
        hours += log.hours;
        ++entries[log.member];
    }
    // Exact comparison works while the hours are values that binary floating point holds exactly,
    // such as halves. An entry like 0.1 could make the sum miss 32.5.
    EXPECT_EQ(hours, 32.5);
    EXPECT_EQ(entries.size(), 5u);
    // Entries per member in the order of Cast::weeklyMembers; they add up to the 12 logs.
    const int expected[] = {3, 3, 2, 2, 2};
    for (size_t member = 0; member < 5; ++member)
        EXPECT_EQ(entries[std::string(vel::Cast::weeklyMembers[member])], expected[member]);
    EXPECT_EQ(week.logs[7].note, "");

    const std::string text = vel::SampleJSON::dataText(week);
    // Hangul and the slash must appear in the text as they are, not as escape sequences.
    EXPECT_NE(text.find("\"10/21(화) 14시 확정\""), std::string::npos);
    EXPECT_NE(text.find("\"note\": \"\""), std::string::npos);
    const json file = json::parse(text);
    EXPECT_EQ(file.get<vel::WeeklyData>(), week);
    json broken = file;
    // This note is the empty one, so the test shows that a missing key is not treated as an empty
    // text.
    broken["logs"][7].erase("note");
    EXPECT_THROW(broken.get<vel::WeeklyData>(), json::exception);
}

} // namespace
