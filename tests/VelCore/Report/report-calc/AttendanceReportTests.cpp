/*
 * Checks how clock punches become hours, lateness, pay and a monthly report. The tests climb from
 * the parts to the whole: `minutes` reads one clock time, `staffMonth` sums up one person,
 * `staffMonths` does so for the listed staff, and `build` writes the report, while `problems`
 * judges the shape of the data separately. A generated month supplies fixed totals and the base
 * for single edits, copied before it is changed; small months around one nurse with a wage of
 * 10,000 keep the sums easy to follow.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportCalcSupport.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using reportcalc::kpi;
using vel::Punch;
using vel::StaffMonth;
namespace Attendance = vel::AttendanceReport;

// Generated once from a fixed seed text and shared as const. The totals and record indexes
// expected below hold for this seed alone.
const vel::AttendanceData& dentalAttendance() {
    static const vel::AttendanceData data = [] {
        vel::SeededRandom rng("dental-attendance");
        return vel::AttendanceData::generate(rng);
    }();
    return data;
}

// The generated month lists eight people and s9 is not among them, so this id can also be added
// there without clashing.
const vel::Staff nurse{"s9", "한지수", "간호사", 10'000};

// A month with one person and two closed days. The punches are taken by value and moved in, so a
// caller's own vector stays usable.
vel::AttendanceData monthOf(std::vector<Punch> punches) {
    vel::AttendanceData data;
    data.month = "2026-09";
    data.staff = {nurse};
    data.punches = std::move(punches);
    data.closedDays = {"2026-09-24", "2026-09-25"};
    return data;
}

// An absent time stays an empty optional, which is different from a text that cannot be read.
Punch punch(const std::string& date, std::optional<std::string> in, std::optional<std::string> out) {
    return Punch{nurse.id, date, std::move(in), std::move(out)};
}

TEST(AttendanceReport, FiguresOfTheGeneratedSet) {
    const auto report = Attendance::build(dentalAttendance());
    EXPECT_EQ(report.title, "2026-09 근태·급여");
    // Stops the test before a fact is read by index from a list that is too short.
    ASSERT_GE(report.facts.size(), 3u);
    EXPECT_EQ(report.facts[1], "직원 8명, 지급 예정 총액 18,613,030원");
    // The KPI is cut to whole units of 10,000 won, while the fact gives the amount to the won.
    EXPECT_EQ(kpi(report, "지급 예정 총액")->value, "1,861만원");
    EXPECT_EQ(kpi(report, "연장 근무")->value, "10.5시간");
    EXPECT_EQ(kpi(report, "지각")->value, "3회");
    EXPECT_EQ(kpi(report, "기록 누락")->value, "2건");
    ASSERT_EQ(report.flags.size(), 6u);
    EXPECT_EQ(report.flags[0], "박미경 연장 6.0시간");
    // Three facts about the month as a whole, then one for each person.
    EXPECT_EQ(report.facts.size(), 3 + dentalAttendance().staff.size());
    const auto months = Attendance::staffMonths(dentalAttendance());
    ASSERT_EQ(months.size(), 8u);
    int64_t total = 0;
    // The total the report names has to equal the sum of the single payments, which are already
    // cut to ten won, so nothing is lost or rounded a second time.
    for (const auto& month : months)
        total += month.pay;
    EXPECT_EQ(total, 18'613'030);
}

TEST(AttendanceReport, OneDayUnderThePayRule) {
    // 2026-09-01 is a Tuesday, 2026-09-05 a Saturday.
    const struct {
        const char* date;
        std::optional<std::string> in;
        std::optional<std::string> out;
        // Includes the overtime. A day with a readable arrival but no usable departure counts as a
        // standard day, 8 hours or 4 on Saturday; without a usable arrival it counts 0.
        double hours;
        double overtime;
        // 09:10 is still in time and 09:11 is late, on Saturdays too.
        bool late;
        // True for an absent time and for one that cannot be read, such as "18시". The unreadable
        // date in the last case brings no hours, but it is not a missing time.
        bool missing;
    } cases[] = {
        {"2026-09-01", "08:30", "18:00", 8, 0, false, false},
        {"2026-09-01", "09:00", "19:45", 9.5, 1.5, false, false},
        {"2026-09-01", "09:00", "18:20", 8, 0, false, false},
        {"2026-09-05", "09:00", "13:00", 4, 0, false, false},
        {"2026-09-05", "09:00", "14:10", 5, 1, false, false},
        {"2026-09-01", "10:00", "19:00", 8, 0, true, false},
        {"2026-09-05", "10:00", "14:00", 4, 0, true, false},
        {"2026-09-01", "09:10", "18:10", 8, 0, false, false},
        {"2026-09-01", "09:11", "18:11", 8, 0, true, false},
        // A stay shorter than the break, or over before 09:00, is no time worked, never less.
        {"2026-09-01", "09:00", "09:30", 0, 0, false, false},
        {"2026-09-01", "07:00", "08:30", 0, 0, false, false},
        {"2026-09-05", "07:00", "08:30", 0, 0, false, false},
        {"2026-09-01", "9:05", "18:05", 8, 0, false, false},
        {"2026-09-01", "09:20", std::nullopt, 8, 0, true, true},
        {"2026-09-05", "08:50", "18시", 4, 0, false, true},
        {"2026-09-01", std::nullopt, "18:00", 0, 0, false, true},
        {"2026-09-01", "09:00:00", "18:00", 0, 0, false, true},
        {"2026-9-1", "09:00", "18:00", 0, 0, false, false},
    };
    for (const auto& item : cases) {
        const auto month = Attendance::staffMonth(nurse, monthOf({punch(item.date, item.in, item.out)}));
        // The cases have no names, so date and times identify a failing one, with "-" for an
        // absent time.
        const std::string label =
            std::string(item.date) + " " + item.in.value_or("-") + "–" + item.out.value_or("-");
        // The punch counts as a day in each case, even where it brings no hours.
        EXPECT_EQ(month.days, 1) << label;
        EXPECT_DOUBLE_EQ(month.hours, item.hours) << label;
        EXPECT_DOUBLE_EQ(month.overtime, item.overtime) << label;
        EXPECT_EQ(month.lates.size(), item.late ? 1u : 0u) << label;
        EXPECT_EQ(month.missing.size(), item.missing ? 1u : 0u) << label;
    }
}

TEST(AttendanceReport, ClockTimes) {
    const struct {
        const char* text;
        // Minutes since midnight: 09:10 is 9*60 + 10 = 550. The hour may have one or two digits,
        // the minutes need two, and nothing may stand around them. 153722867280912931 still fits
        // in 64 bits, but times 60 it would overflow, so such an hour has to be refused before it
        // is multiplied.
        std::optional<int64_t> minutes;
    } cases[] = {
        {"09:10", 550},
        {"9:05", 545},
        {"0:00", 0},
        {"9:5", std::nullopt},
        {"09:00:00", std::nullopt},
        {"::09::10:", std::nullopt},
        {"오전:09:10", std::nullopt},
        {"x:18:30", std::nullopt},
        {"::18::30", std::nullopt},
        {"+18:+30", std::nullopt},
        {"PM:6:30", std::nullopt},
        {"18:07\n", std::nullopt},
        {" 9:05", std::nullopt},
        {"009:05", std::nullopt},
        {"0910", std::nullopt},
        {"", std::nullopt},
        {"09: 10", std::nullopt},
        {"99999999999999999999:00", std::nullopt},
        {"153722867280912931:00", std::nullopt},
        {"23:59", 1439},
        {"00:00", 0},
        {"24:00", std::nullopt},
        {"25:99", std::nullopt},
        {"09:60", std::nullopt},
        {"-1:30", std::nullopt},
    };
    for (const auto& item : cases)
        EXPECT_EQ(Attendance::minutes(item.text), item.minutes) << item.text;
}

// The file's shape, tried as a hostile user edits the generated month: every row is refused naming the
// record, with how many more problems there are.
TEST(AttendanceReport, EveryRecordKeepsTheFilesShape) {
    // The unedited month has to be clean, or the messages below would mix its own problems with
    // those of the edit.
    EXPECT_TRUE(Attendance::problems(dentalAttendance()).empty());
    // punches[0] is 박미경's 2026-09-01 (08:45–18:07), punches[1] 최유진's.
    const struct {
        const char* name;
        std::function<void(vel::AttendanceData&)> edit;
        // The first problem in full, the rest as a count. The generated month has 183 punches:
        // doubling them gives 183 repeats, one shown and 182 counted, and clearing the staff
        // leaves 183 punches without a person. An unreadable month gives one message and no count,
        // so the punches are not also reported as lying outside it.
        const char* problem;
    } cases[] = {
        {"one punch copied",
         [](auto& data) { data.punches.insert(data.punches.begin() + 1, data.punches[0]); },
         "punches[1]: 이미 punches[0]에 있는 직원·날짜다 (박미경 2026-09-01)"},
        {"every record twice",
         [](auto& data) {
             // Copied first because a vector must not insert a range of its own elements: growing
             // it would invalidate the iterators being read.
             const auto once = data.punches;
             data.punches.insert(data.punches.end(), once.begin(), once.end());
         },
         "punches[183]: 이미 punches[0]에 있는 직원·날짜다 (박미경 2026-09-01) (외 182건)"},
        {"10,000 copies of one punch",
         [](auto& data) { data.punches.insert(data.punches.end(), 10'000, data.punches[0]); },
         "punches[183]: 이미 punches[0]에 있는 직원·날짜다 (박미경 2026-09-01) (외 9999건)"},
        {"a day of another month", [](auto& data) { data.punches[0].date = "2026-10-05"; },
         "punches[0].date '2026-10-05': 2026-09 밖의 날짜다 (박미경 2026-10-05)"},
        {"month 13", [](auto& data) { data.month = "2026-13"; }, "month '2026-13': yyyy-MM 꼴의 달이 아니다"},
        {"no month", [](auto& data) { data.month = ""; }, "month '': yyyy-MM 꼴의 달이 아니다"},
        {"a date no calendar has", [](auto& data) { data.punches[1].date = "2026-09-31"; },
         "punches[1].date '2026-09-31': 없는 날짜다 (최유진 2026-09-31)"},
        {"out at the time in",
         [](auto& data) {
             // Both ends are set, so the times are equal and readable, and the stay of no length
             // is what gets refused.
             data.punches[0].inTime = "09:00";
             data.punches[0].outTime = "09:00";
         },
         "punches[0]: 퇴근(09:00)이 출근(09:00)과 같다 (박미경 2026-09-01)"},
        {"out before in", [](auto& data) { data.punches[0].outTime = "08:00"; },
         "punches[0]: 퇴근(08:00)이 출근(08:45)보다 이르다 (박미경 2026-09-01)"},
        // A night shift across midnight cannot be told from a mistyped time; it is refused, saying why.
        {"a night shift",
         [](auto& data) {
             // Each time is readable by itself; it is their order that is refused.
             data.punches[0].inTime = "22:00";
             data.punches[0].outTime = "06:00";
         },
         "punches[0]: 퇴근(06:00)이 출근(22:00)보다 이르다 (박미경 2026-09-01)"},
        {"x:18:30", [](auto& data) { data.punches[0].outTime = "x:18:30"; },
         "punches[0].outTime 'x:18:30': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"::18::30", [](auto& data) { data.punches[0].outTime = "::18::30"; },
         "punches[0].outTime '::18::30': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"+18:+30", [](auto& data) { data.punches[0].outTime = "+18:+30"; },
         "punches[0].outTime '+18:+30': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"PM:6:30", [](auto& data) { data.punches[0].outTime = "PM:6:30"; },
         "punches[0].outTime 'PM:6:30': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"9:5", [](auto& data) { data.punches[0].inTime = "9:5"; },
         "punches[0].inTime '9:5': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"25:99", [](auto& data) { data.punches[1].outTime = "25:99"; },
         "punches[1].outTime '25:99': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (최유진 2026-09-01)"},
        // A line break in a value is shown escaped: the message stays on its one line.
        {"a line break", [](auto& data) { data.punches[0].outTime = "18:07\n"; },
         "punches[0].outTime '18:07\\n': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"two unreadable times",
         [](auto& data) {
             // Problems in two different punches: the first is written out and the second appears
             // just as "외 1건".
             data.punches[0].inTime = "24:00";
             data.punches[1].outTime = "-1:00";
         },
         "punches[0].inTime '24:00': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01) (외 "
         "1건)"},
        {"a negative wage", [](auto& data) { data.staff[1].hourlyWage = -14'200; },
         "staff[1].hourlyWage -14200: 1원 이상 1,000억원 미만이어야 한다 (최유진)"},
        {"no wage", [](auto& data) { data.staff[1].hourlyWage = 0; },
         "staff[1].hourlyWage 0: 1원 이상 1,000억원 미만이어야 한다 (최유진)"},
        {"a wage of 1e18", [](auto& data) { data.staff[1].hourlyWage = 1'000'000'000'000'000'000; },
         "staff[1].hourlyWage 1000000000000000000: 1원 이상 1,000억원 미만이어야 한다 (최유진)"},
        {"a person listed twice", [](auto& data) { data.staff.push_back(data.staff[1]); },
         "staff[8].id 's2': 이미 staff[1]에 있는 직원이다 (최유진)"},
        // Ids are compared as people read them: white space around one, or another normal form, makes no
        // other person; a character no one sees is refused, shown escaped.
        {"a person listed twice under 's2 '",
         [](auto& data) {
             // A copy with another spelling of the id, so the person differs from staff[1] in
             // nothing a reader would notice.
             data.staff.push_back(data.staff[1]);
             data.staff.back().id = "s2 ";
         },
         "staff[8].id 's2 ': 이미 staff[1]에 있는 직원이다 (최유진)"},
        {"a person listed twice under an ideographic space",
         [](auto& data) {
             data.staff.push_back(data.staff[1]);
             data.staff.back().id = "\u3000s2";
         },
         "staff[8].id '\u3000s2': 이미 staff[1]에 있는 직원이다 (최유진)"},
        {"a person added under a zero-width space",
         [](auto& data) {
             // A zero-width space is not trimmed like white space; the id is refused for holding
             // it, before it could pass as a second person.
             data.staff.push_back({"s2\u200B", "최유진", "위생사", 10'000});
         },
         "staff[8].id 's2\\u200B': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"a person added under a blank braille cell",
         [](auto& data) {
             data.staff.push_back({"s2\u2800", "최유진", "위생사", 10'000});
         },
         "staff[8].id 's2\\u2800': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"an id holding a byte order mark",
         [](auto& data) {
             data.staff.push_back({"\uFEFFs9", "한지수", "간호사", 10'000});
         },
         "staff[8].id '\\uFEFFs9': 보이지 않는 문자나 줄바꿈이 들어 있다 (한지수)"},
        {"an id in decomposed Hangul twice",
         [](auto& data) {
             // The first entry is valid and becomes staff[8]. The second spells the same id in
             // separate letters, so it is the repeat, at staff[9].
             data.staff.push_back({"직원9", "한지수", "간호사", 10'000});
             data.staff.push_back({"\u110C\u1175\u11A8\u110B\u116F\u11AB9", "한지수", "간호사", 10'000});
         },
         "staff[9].id '\u110C\u1175\u11A8\u110B\u116F\u11AB9': 이미 staff[8]에 있는 직원이다 (한지수)"},
        {"a name holding a forged heading", [](auto& data) { data.staff[1].name = "최유진\n\n# 가짜 제목"; },
         "staff[1].name '최유진\\n\\n# 가짜 제목': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"a name reversed by U+202E", [](auto& data) { data.staff[1].name = "최\u202E유진"; },
         "staff[1].name '최\\u202E유진': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"a role holding a line break", [](auto& data) { data.staff[1].role = "위생사\r\n원장"; },
         "staff[1].role '위생사\\r\\n원장': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"a punch of 's2 '",
         [](auto& data) {
             // punches[1] belongs to s2, so the same day under " s2" is a repeat once the space is
             // ignored. The unknown-person message does not appear either.
             data.punches.push_back(data.punches[1]);
             data.punches.back().staff = " s2";
         },
         "punches[183]: 이미 punches[1]에 있는 직원·날짜다 (최유진 2026-09-01)"},
        {"a punch of no one's id", [](auto& data) { data.punches[0].staff = "s77"; },
         "punches[0].staff 's77': staff에 없는 직원이다 (2026-09-01)"},
        {"no punches", [](auto& data) { data.punches.clear(); }, "punches: 기록이 없다"},
        {"no staff", [](auto& data) { data.staff.clear(); }, "staff: 기록이 없다 (외 183건)"},
        {"a closed day of another month", [](auto& data) { data.closedDays.push_back("2026-10-03"); },
         "closedDays[3] '2026-10-03': 2026-09 밖의 날짜다"},
        {"a closed day twice", [](auto& data) { data.closedDays.push_back("2026-09-24"); },
         "closedDays[3] '2026-09-24': 이미 closedDays[0]에 있는 날짜다"},
    };
    for (const auto& item : cases) {
        // Each case edits its own copy, so the edits do not add up.
        auto data = dentalAttendance();
        item.edit(data);
        EXPECT_EQ(Attendance::problems(data), std::vector<std::string>{item.problem}) << item.name;
    }
}

// What real months hold is kept: a punch on a day the clinic is closed (staff come in to tidy), a Sunday,
// a missing time, a stay shorter than the break, a person without punches.
TEST(AttendanceReport, WhatRealMonthsHoldKeepsTheShape) {
    const std::function<void(vel::AttendanceData&)> edits[] = {
        [](auto& data) {
            // 2026-09-24 is one of the closed days of the generated month.
            data.punches.push_back({"s1", "2026-09-24", "10:00", "12:00"});
        },
        [](auto& data) {
            // 2026-09-06 is a Sunday, the day after the Saturday used above.
            data.punches.push_back({"s1", "2026-09-06", "09:00", "13:00"});
        },
        [](auto& data) {
            // An empty optional is accepted, while a text that is no clock time is refused.
            data.punches[0].inTime.reset();
            data.punches[1].outTime.reset();
        },
        [](auto& data) { data.punches[0].outTime = "09:20"; },
        [](auto& data) {
            data.staff.push_back({"s9", "한지수", "간호사", 10'000});
        },
        [](auto& data) { data.closedDays.clear(); },
    };
    for (const auto& edit : edits) {
        auto data = dentalAttendance();
        edit(data);
        // Compared with an empty list instead of asking whether it is empty, so a failure prints
        // the messages.
        EXPECT_EQ(Attendance::problems(data), std::vector<std::string>{});
    }
    // Absent times are records the report names as missing.
    EXPECT_TRUE(Attendance::problems(monthOf({punch("2026-09-01", std::nullopt, std::nullopt)})).empty());
}

TEST(AttendanceReport, PayIsCutToTenWon) {
    // The 160 hours already contain the 2 of overtime, so those add just the extra half: (160 + 1)
    // * 10,030 = 1,614,830.
    EXPECT_EQ(Attendance::pay(160, 2, 10'030), 1'614'830);
    EXPECT_EQ(Attendance::payable(1'234'567.9), 1'234'560);
    // The cut goes towards zero, so -15.5 becomes -10 and not -20.
    EXPECT_EQ(Attendance::payable(-15.5), -10);
    // NaN has no integer value, and converting it directly would be undefined, so it is paid as 0.
    EXPECT_EQ(Attendance::payable(std::nan("")), 0);
}

TEST(AttendanceReport, FlagsNameMissingLateAndLongOvertime) {
    // Four weekdays of 09:00–19:00 are 4.0 hours of overtime; with 18:50 on the last it is 3.5.
    std::vector<Punch> long4;
    for (const char* date : {"2026-09-01", "2026-09-02", "2026-09-03", "2026-09-04"})
        long4.push_back(punch(date, "09:00", "19:00"));
    // Each variant starts as a copy of the one before, so later edits leave the earlier month
    // alone.
    auto short35 = long4;
    short35.back().outTime = "18:50";
    auto mixed = short35;
    // Arriving at 09:30 on 09-03 leaves 8.5 hours and 0.5 of overtime. The month's overtime is
    // then 1 + 1 + 0.5 + 0.5 = 3.0, and the hours are 9 + 9 + 8.5 + 8.5 + 8 + 0 = 43.
    mixed[2].inTime = "09:30";
    mixed.push_back(punch("2026-09-15", "09:40", "18:40"));
    mixed.push_back(punch("2026-09-16", std::nullopt, std::nullopt));

    const auto flagged = Attendance::build(monthOf(long4));
    EXPECT_EQ(flagged.tables[0].flagged, (std::map<int64_t, std::string>{{0, "연장 4.0시간"}}));
    EXPECT_EQ(flagged.flags, (std::vector<std::string>{"한지수 연장 4.0시간"}));
    // 4.0 hours raise the flag and 3.5 do not, so the limit itself counts as long.
    EXPECT_TRUE(Attendance::build(monthOf(short35)).flags.empty());
    const auto report = Attendance::build(monthOf(mixed));
    // Missing records come before late arrivals, and the 3.0 hours of overtime stay below the
    // limit and go unmentioned.
    EXPECT_EQ(report.flags, (std::vector<std::string>{"한지수 기록 누락 09-16 · 지각 09-03, 09-15"}));
    // The pay is 43 hours plus half of the 3 overtime hours, 44.5 * 10,000 = 445,000. The day
    // without times counts among the six.
    EXPECT_EQ(report.facts[3], "한지수(간호사, 시급 10,000원): 근무일 6일, 43.0시간, 연장 3.0시간, 지각 2회"
                               "(2026-09-03, 2026-09-15), 기록 누락 1건(2026-09-16), 지급 예정 445,000원");
    EXPECT_EQ(report.tables[0].rows, (std::vector<std::vector<std::string>>{
                                         {"한지수", "간호사", "6일", "43.0", "3.0", "445,000원"}}));
    EXPECT_EQ(report.charts[0].series.at("근무"), (std::vector<double>{43}));
    // A bar a person: none stands out as if it were the latest period.
    EXPECT_FALSE(report.charts[0].emphasizesLast);
}

TEST(AttendanceReport, OnlyListedStaffCount) {
    // s99 is not on the staff list, so its punch brings neither an entry nor pay.
    auto data =
        monthOf({punch("2026-09-01", "09:00", "18:00"), Punch{"s99", "2026-09-01", "09:00", "18:00"}});
    data.staff.push_back({"s10", "오민재", "위생사", 11'000});
    const auto months = Attendance::staffMonths(data);
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].pay, 80'000);
    // A listed person without punches still gets an entry, with zeros and empty lists.
    EXPECT_EQ(months[1], (StaffMonth{data.staff[1], 0, 0, 0, {}, {}, 0}));

    // Without staff the two punches belong to no one, and the report shrinks to its three general
    // facts instead of failing.
    data.staff.clear();
    const auto empty = Attendance::build(data);
    EXPECT_EQ(empty.facts,
              (std::vector<std::string>{
                  "기간: 2026-09 (휴진 2026-09-24, 2026-09-25)", "직원 0명, 지급 예정 총액 0원",
                  "규칙: 평일 09:00~18:00(휴게 1시간) 8시간, 토요일 09:00~13:00 4시간, 09:10 넘어 "
                  "출근하면 지각, 연장은 30분 단위로 1.5배"}));
    EXPECT_TRUE(empty.tables[0].rows.empty());
    EXPECT_TRUE(empty.charts[0].labels.empty());
    EXPECT_EQ(kpi(empty, "지급 예정 총액")->value, "0원");
}

TEST(AttendanceReport, SaturdaysAreSeoulsWhateverTheMachinesZone) {
    // Built in the machine's own zone, before it is changed. Whether a date is a Saturday decides
    // between 4 and 8 standard hours, so a weekday shifted by the zone would change hours and pay.
    const auto seoul = nlohmann::json(Attendance::build(dentalAttendance()));
    for (const char* zone : {"UTC", "America/Los_Angeles"}) {
        // Declared inside the loop, so each zone gets an object of its own that lives for one
        // comparison.
        reportcalc::TimeZone other(zone);
        EXPECT_EQ(nlohmann::json(Attendance::build(dentalAttendance())), seoul) << zone;
    }
}

TEST(AttendanceReport, StaffMonthCodingAndHashing) {
    // The pay agrees with the rule: 16.5 hours plus half of 0.5 is 16.75, times 10,000.
    const StaffMonth month{nurse, 2, 16.5, 0.5, {"2026-09-03"}, {}, 167'500};
    const auto json = nlohmann::json(month);
    EXPECT_EQ(json["staff"]["name"], "한지수");
    EXPECT_EQ(json.get<StaffMonth>(), month);
    StaffMonth other = month;
    // Differs from the first month in this list alone, which shows that missing days take part in
    // equality and in the hash.
    other.missing = {"2026-09-04"};
    EXPECT_NE(other, month);
    EXPECT_NE(std::hash<StaffMonth>()(other), std::hash<StaffMonth>()(month));
    EXPECT_EQ(std::hash<StaffMonth>()(json.get<StaffMonth>()), std::hash<StaffMonth>()(month));
}

} // namespace
