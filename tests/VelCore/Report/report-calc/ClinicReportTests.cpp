/*
 * Checks the figures, texts, flags and charts that ClinicReport derives from a clinic's daily
 * records and monthly costs. Some tests use one generated set of thirteen months, shared and
 * read-only; others build a few days by hand so that each expected number can be worked out on
 * paper. Data goes through build for one reporting period, and the finished report is compared by
 * its Korean text, its KPI values or its whole JSON form. A second path runs problems, which names
 * what is wrong in the input, and the tests that use both show that build answers even for data
 * that problems refuses. Tests that need altered generated data copy the shared set first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportCalcSupport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using reportcalc::kpi;
using vel::ClinicDay;
using vel::KPI;
using vel::ReportPeriod;
using vel::ClinicReport::build;

// The static local is filled on the first call and kept for the whole run, so the tests share one
// set and pay for its generation once. It is handed out as a const reference; a test that edits it
// must take a copy with plain auto, or it would not compile.
const vel::ClinicData& dentalClinic() {
    static const vel::ClinicData data = [] {
        // The fixed seed makes the set repeatable. The exact amounts asserted below rest on it and
        // on the order in which the generator draws, so a change to either shifts those expected
        // texts.
        vel::SeededRandom rng("dental-clinic-data");
        return vel::ClinicData::generate(rng);
    }();
    return data;
}

// An open day with the given revenue (all insurance) and counts.
ClinicDay openDay(const std::string& date, int64_t revenue, int64_t implants = 0, int64_t booked = 10,
                  int64_t noShows = 1) {
    // The defaults give 1 no-show in 10 bookings, a rate of 10%. Designated initializers must
    // follow the order in which ClinicDay declares its members; the members left out, such as
    // materials and lab, keep their defaults.
    return ClinicDay{.date = date,
                     .weekday = reportcalc::weekdayOf(date),
                     .open = true,
                     .booked = booked,
                     .visits = 20,
                     .newPatients = 2,
                     .noShows = noShows,
                     .insurance = revenue,
                     .implants = implants};
}

// Default fixed costs are 3,000,000 + 1,000,000 = 4,000,000 won a month. The report month needs
// such a record, or problems names it as lacking.
vel::ClinicMonthCost monthCost(const std::string& month, int64_t salaries = 3'000'000) {
    return vel::ClinicMonthCost{.month = month, .salaries = salaries, .rent = 1'000'000};
}

TEST(ClinicReport, MonthlyFiguresOfTheGeneratedSet) {
    EXPECT_TRUE(vel::ClinicReport::problems(dentalClinic()).empty());
    const auto report = build(dentalClinic(), ReportPeriod::monthly);
    EXPECT_EQ(report.title, "2026년 9월 경영 리포트");
    // Amounts are shown in units of 10,000 won (만원) with thousands separators, while a change in
    // revenue is a percentage of the previous month.
    EXPECT_EQ(kpi(report, "총매출"), (KPI{"총매출", "4,611만원", "-21.8%", KPI::Trend::down, true}));
    const auto noShows = kpi(report, "예약 부도율");
    // Stops the test before the dereferences below if the report has no such KPI.
    ASSERT_TRUE(noShows);
    EXPECT_EQ(noShows->value, "11.9%");
    // The no-show rate is already a percentage, so its change is a difference in percentage points
    // (%p) and not a ratio of the two rates.
    EXPECT_EQ(noShows->delta, "+6.1%p");
    EXPECT_EQ(kpi(report, "임플란트")->value, "12건");
    EXPECT_EQ(kpi(report, "손익분기 매출"),
              (KPI{"손익분기 매출", "3,969만원", std::nullopt, KPI::Trend::flat, false}));
    // Profit carries no change against the previous month, yet it has a trend: up here at a gain,
    // down at the loss of 510만원 in the margin test below. Break-even revenue stays flat.
    EXPECT_EQ(kpi(report, "영업이익"), (KPI{"영업이익", "554만원", std::nullopt, KPI::Trend::up, true}));
    // The flags come in a set order: no-shows, implants, revenue. The implant rule trips because
    // 12 is below 80% of last month's 21, which is 16.8; the no-show rule because 6.1 points is
    // more than the 3 it allows.
    EXPECT_EQ(report.flags, (std::vector<std::string>{"예약 부도율이 전월보다 크게 높음",
                                                      "임플란트 건수가 전월보다 20% 넘게 줄었음",
                                                      "매출이 최근 6개월 평균보다 7% 넘게 낮음"}));
    // Twelve facts, because the set reaches back to 2025-09 and so has the same month of last
    // year. Without that month the closing fact is left out and there are eleven.
    ASSERT_EQ(report.facts.size(), 12u);
    EXPECT_EQ(report.facts[6], "임플란트: 12건 (전월 21건)");
    EXPECT_TRUE(report.facts[11].starts_with("작년 같은 달 매출: ")) << report.facts[11];
    ASSERT_EQ(report.charts.size(), 2u);
    // The set covers thirteen months but the chart holds twelve, so 2025-09 is not drawn and the
    // label 09월 stands for 2026 alone.
    EXPECT_EQ(report.charts[0].labels.size(), 12u);
    EXPECT_EQ(report.charts[0].labels.back(), "09월");
    EXPECT_EQ(report.charts[1].series.at("부도율").size(), 12u);
    ASSERT_EQ(report.tables.size(), 1u);
    EXPECT_EQ(report.tables[0].rows.size(), 6u);
}

TEST(ClinicReport, DailyAndWeeklyFiguresOfTheGeneratedSet) {
    const auto daily = build(dentalClinic(), ReportPeriod::daily);
    EXPECT_EQ(daily.title, "일간 리포트 (2026-09-30 수)");
    EXPECT_EQ(kpi(daily, "오늘 매출")->value, "410만원");
    // The change is worked out from the won amounts, not from the rounded ones in the text: 410
    // against 193 would give +112.4%.
    EXPECT_EQ(kpi(daily, "오늘 매출")->delta, "+112.2%");
    ASSERT_EQ(daily.facts.size(), 5u);
    EXPECT_EQ(daily.facts[1], "매출: 410만원 (같은 요일 최근 4주 평균 193만원)");
    // A daily report is KPIs and facts alone, with no charts, tables or flags.
    EXPECT_TRUE(daily.charts.empty() && daily.tables.empty() && daily.flags.empty());

    const auto weekly = build(dentalClinic(), ReportPeriod::weekly);
    EXPECT_EQ(weekly.title, "주간 리포트 (2026-09-28 ~ 2026-09-30)");
    ASSERT_EQ(weekly.facts.size(), 3u);
    EXPECT_EQ(weekly.facts[0], "기간: 2026-09-28 ~ 2026-09-30 (진료일 3일)");
    // The share is taken against the previous week: 722 / 1,275 is about 0.566, hence -43.4%.
    EXPECT_EQ(weekly.facts[1], "주간 매출: 722만원 (전주 1,275만원, -43.4%)");
    ASSERT_EQ(weekly.charts.size(), 1u);
    EXPECT_EQ(weekly.charts[0].labels, (std::vector<std::string>{"월 28", "화 29", "수 30"}));
    EXPECT_EQ(kpi(weekly, "주간 매출"), (KPI{"주간 매출", "722만원", "-43.4%", KPI::Trend::down, true}));
}

// Dates are Seoul's civil dates: the machine's zone changes nothing.
TEST(ClinicReport, TheMachinesTimeZoneChangesNothing) {
    // Renders every period into one JSON array, so a single comparison covers titles, facts,
    // charts and the rest. The clinic data is cached after its first use, so what runs again under
    // each zone is the report and not the generator.
    const auto reports = [] {
        nlohmann::json all = nlohmann::json::array();
        for (ReportPeriod period : vel::allReportPeriods())
            all.push_back(build(dentalClinic(), period));
        return all;
    };
    nlohmann::json seoul;
    {
        // The inner block ends this zone object's life before the loop creates the next one, so
        // two of them never overlap.
        reportcalc::TimeZone zone("Asia/Seoul");
        seoul = reports();
    }
    // These lie on both sides of Seoul's UTC+9: UTC and Los Angeles are behind it, Kiritimati at
    // UTC+14 is ahead. A date passed through local time could slip a day in either direction.
    for (const char* other : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        reportcalc::TimeZone zone(other);
        EXPECT_EQ(reports(), seoul) << other;
    }
}

// The calculator answers for any days; a file without a day of business is refused before it is asked.
TEST(ClinicReport, NoOpenDayGivesAnEmptyReportForEveryPeriod) {
    vel::ClinicData closed;
    // Weekdays are numbered from Sunday as 1, so Tuesday is 3 and Wednesday 4. This day has a
    // record but is not open, which must count the same as having no days at all.
    closed.days = {ClinicDay{.date = "2026-09-06", .weekday = 1, .open = false}};
    for (const auto& data : {vel::ClinicData{}, closed}) {
        for (ReportPeriod period : vel::allReportPeriods()) {
            const auto report = build(data, period);
            EXPECT_EQ(report.title, "데이터 없음");
            EXPECT_TRUE(reportcalc::isEmptyReport(report));
        }
    }
    // The two cases give the same empty report, yet problems tells them apart: no records at all,
    // or records without a day of business.
    EXPECT_EQ(vel::ClinicReport::problems(vel::ClinicData{}), std::vector<std::string>{"days: 기록이 없다"});
    EXPECT_EQ(vel::ClinicReport::problems(closed), std::vector<std::string>{"days: 진료한 날의 기록이 없다"});
}

// Without the calendar month before the report month, the report says so and compares nothing: not with
// the month itself, nor with an earlier month across the gap.
TEST(ClinicReport, WithoutTheMonthBeforeNothingIsCompared) {
    vel::ClinicData one;
    one.days = {openDay("2026-09-01", 2'000'000, 3), openDay("2026-09-02", 1'500'000, 1, 12, 3)};
    one.costs = {monthCost("2026-09")};
    vel::ClinicData gap = one;
    // July gets large figures, 9,000,000 won and 30 implants, so a comparison made across the gap
    // by mistake would trip the implant flag and show in the texts.
    gap.days.insert(gap.days.begin(), openDay("2026-07-01", 9'000'000, 30, 10, 0));
    gap.costs.push_back(monthCost("2026-07"));
    for (const auto& data : {one, gap}) {
        const auto report = build(data, ReportPeriod::monthly);
        for (const char* title : {"총매출", "예약 부도율", "임플란트", "신환"}) {
            // A missing month leaves the change unset, not "+0.0%". The daily and weekly reports
            // differ here: with nothing earlier to compare they show "+0.0%".
            EXPECT_EQ(kpi(report, title)->delta, std::nullopt) << title;
            EXPECT_EQ(kpi(report, title)->trend, KPI::Trend::flat) << title;
        }
        for (const auto& flag : report.flags)
            EXPECT_EQ(flag.find("전월"), std::string::npos) << flag;
        ASSERT_EQ(report.facts.size(), 11u);
        EXPECT_EQ(report.facts[0], "기간: 2026-09 (진료일 2일, 전월 자료 없음)");
        EXPECT_EQ(report.facts[1], "총매출: 350만원 (전월 자료 없음)");
        EXPECT_EQ(report.facts[4], "내원 환자: 40명 · 신환: 4명 (전월 자료 없음)");
        // The rate pools the month's days: (1 + 3) no-shows in (10 + 12) bookings is 4 / 22, or
        // 18.2%.
        EXPECT_EQ(report.facts[5], "예약 부도율: 18.2% (전월 자료 없음)");
        EXPECT_EQ(report.facts[6], "임플란트: 4건 (전월 자료 없음)");
    }
    EXPECT_EQ(build(one, ReportPeriod::monthly).facts[2], "최근 6개월 월평균 매출: 자료 없음");
    EXPECT_TRUE(build(one, ReportPeriod::monthly).flags.empty());
    // July is within the six months: it is averaged, but it is not the month before.
    const auto gapped = build(gap, ReportPeriod::monthly);
    // The average divides by the months that have data, not by six: July's 9,000,000 won alone
    // gives 900만원, where a sixth of it would be 150만원. September's 3,500,000 is below 93% of that,
    // so the revenue flag trips.
    EXPECT_EQ(gapped.facts[2], "최근 6개월 월평균 매출: 900만원");
    EXPECT_EQ(gapped.flags, std::vector<std::string>{"매출이 최근 6개월 평균보다 7% 넘게 낮음"});
    // The charts name the true months, the missing one left out.
    EXPECT_EQ(gapped.charts[0].labels, (std::vector<std::string>{"07월", "09월"}));
}

// Across a year's end the month before January is December.
TEST(ClinicReport, TheMonthBeforeJanuaryIsDecember) {
    vel::ClinicData data;
    // Counting down the month number alone would look for month 0 of 2026 and report no earlier
    // data. With December found, 1,100,000 against 1,000,000 won is +10.0%.
    data.days = {openDay("2025-12-01", 1'000'000), openDay("2026-01-05", 1'100'000)};
    data.costs = {monthCost("2026-01")};
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.facts[1], "총매출: 110만원 (전월 100만원, +10.0%)");
    EXPECT_EQ(report.charts[0].labels, (std::vector<std::string>{"12월", "01월"}));
}

// The chart shows the twelve calendar months up to the report month: a month a year earlier is left out
// (its label would name two months), and so is a month that is missing.
TEST(ClinicReport, TheChartsShowTheTwelveCalendarMonthsUpToTheReport) {
    vel::ClinicData data;
    for (const auto& day : vel::KoreanCalendar::days("2025-09-01", "2026-09-30")) {
        const std::string date = vel::KoreanCalendar::string(day);
        // Keeps one open day a month, the 2nd, from 2025-09 to 2026-09 without 2026-08. That
        // leaves exactly twelve months with data, so code that took the last twelve groups instead
        // of twelve calendar months would wrongly draw 2025-09.
        if (date.ends_with("-02") && !date.starts_with("2026-08"))
            data.days.push_back(openDay(date, 1'000'000));
    }
    data.costs = {monthCost("2026-09")};
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.charts[0].labels,
              (std::vector<std::string>{"10월", "11월", "12월", "01월", "02월", "03월", "04월", "05월",
                                        "06월", "07월", "09월"}));
    EXPECT_EQ(report.charts[1].labels, report.charts[0].labels);
    // The month left out of the charts is still read for the comparison with last year.
    EXPECT_EQ(report.facts.back(), "작년 같은 달 매출: 100만원");
}

// Six months of 1,000,000 won, 5 implants and 1 no-show in 10 bookings in the month before, then a month
// exactly on every threshold; one unit further trips each rule alone.
TEST(ClinicReport, FlagsAreStrict) {
    // The limits are 7% under the average (930,000 of 1,000,000 won), 20% fewer implants (4 of 5)
    // and 3 points more no-shows (13% after 10%). The first row sits on all three and raises
    // nothing; each later row moves one value past its limit and expects one flag.
    const struct {
        int64_t revenue;
        int64_t implants;
        int64_t noShows;
        std::vector<std::string> flags;
    } cases[] = {
        {930'000, 4, 13, {}},
        {929'999, 4, 13, {"매출이 최근 6개월 평균보다 7% 넘게 낮음"}},
        {930'000, 3, 13, {"임플란트 건수가 전월보다 20% 넘게 줄었음"}},
        {930'000, 4, 14, {"예약 부도율이 전월보다 크게 높음"}},
    };
    for (const auto& item : cases) {
        vel::ClinicData data;
        for (int month = 1; month <= 6; ++month)
            data.days.push_back(openDay("2026-0" + std::to_string(month) + "-05", 1'000'000, 5, 10, 1));
        // With 100 bookings one no-show is exactly one percentage point, so 13 and 14 fall on the
        // limit and just beyond it.
        data.days.push_back(openDay("2026-07-06", item.revenue, item.implants, 100, item.noShows));
        data.costs = {monthCost("2026-07")};
        const auto report = build(data, ReportPeriod::monthly);
        EXPECT_EQ(report.flags, item.flags) << item.revenue << " " << item.implants << " " << item.noShows;
        // The report month is not part of its own average: with 930,000 won mixed in, the result
        // would fall below 1,000,000 and the limit would move.
        EXPECT_EQ(report.facts[2], "최근 6개월 월평균 매출: 100만원");
    }
}

// Break-even revenue is fixed costs divided by the margin, the share of revenue left after
// variable costs. At a margin of zero or less that would divide by zero or turn negative, so the
// margin is held at 1% or more.
TEST(ClinicReport, VariableCostsAtOrAboveRevenueLeaveAOnePercentMargin) {
    vel::ClinicData data;
    auto day = openDay("2026-09-01", 1'000'000);
    day.materials = 800'000;
    day.lab = 300'000;
    data.days = {day};
    data.costs = {monthCost("2026-09", 4'000'000)};
    const auto report = build(data, ReportPeriod::monthly);
    // Fixed costs are 4,000,000 + 1,000,000 = 5,000,000 won; divided by 0.01 that is 500,000,000,
    // or 50,000만원.
    EXPECT_EQ(kpi(report, "손익분기 매출")->value, "50,000만원");
    // Profit uses the real costs and not the 1% floor: 1,000,000 - 1,100,000 - 5,000,000 =
    // -5,100,000 won.
    EXPECT_EQ(kpi(report, "영업이익")->value, "-510만원");
    EXPECT_EQ(kpi(report, "영업이익")->trend, KPI::Trend::down);
    EXPECT_EQ(report.facts[8], "변동비(재료·기공): 110만원 · 변동비율 110.0%");
}

// The report day is the latest open day by date, and its revenue is set against the mean of up to
// four earlier open days that share its weekday.
TEST(ClinicReport, DailyComparesEarlierDaysOfTheSameWeekday) {
    vel::ClinicData data;
    // Tuesdays 09-01 … 09-29 at 1 … 5 million and 08-25 at half a million, in no order: the four latest
    // before 09-29 by date average 2.5 million, whichever come last in the file. A Wednesday does not count;
    // the closed day after 09-29 is skipped.
    data.days = {
        openDay("2026-09-29", 5'000'000), openDay("2026-09-08", 2'000'000),
        openDay("2026-09-01", 1'000'000), openDay("2026-09-15", 3'000'000),
        openDay("2026-09-16", 8'000'000), ClinicDay{.date = "2026-09-30", .weekday = 4, .open = false},
        openDay("2026-09-22", 4'000'000), openDay("2026-08-25", 500'000)};
    const auto report = build(data, ReportPeriod::daily);
    EXPECT_EQ(report.title, "일간 리포트 (2026-09-29 화)");
    // The days used are 09-22, 09-15, 09-08 and 09-01: (4 + 3 + 2 + 1) / 4 = 2.5 million. Taking
    // the last four Tuesdays in file order would swap 09-08 for 08-25 and give 2.125 million.
    EXPECT_EQ(report.facts[1], "매출: 500만원 (같은 요일 최근 4주 평균 250만원)");
    EXPECT_EQ(kpi(report, "오늘 매출")->delta, "+100.0%");

    vel::ClinicData alone;
    alone.days = {openDay("2026-09-29", 5'000'000)};
    const auto first = build(alone, ReportPeriod::daily);
    // With no earlier Tuesday the average is 0, and the change is given as "+0.0%" and flat
    // instead of dividing by it.
    EXPECT_EQ(kpi(first, "오늘 매출"), (KPI{"오늘 매출", "500만원", "+0.0%", KPI::Trend::flat, true}));
    EXPECT_EQ(first.facts[1], "매출: 500만원 (같은 요일 최근 4주 평균 0원)");
}

// Every window is taken by date, whatever the order of the file: reversed, or with the last day moved up,
// the generated days give the reports they give in date order.
TEST(ClinicReport, WindowsAreTakenByDateWhateverTheOrderOfTheFile) {
    auto reversed = dentalClinic();
    std::reverse(reversed.days.begin(), reversed.days.end());
    auto movedUp = dentalClinic();
    // Rotating at end - 1 puts the last day first and keeps the others in order, so the newest
    // record is no longer at the back.
    std::rotate(movedUp.days.begin(), movedUp.days.end() - 1, movedUp.days.end());
    for (const auto& data : {reversed, movedUp}) {
        // The order of the records is not part of the file's shape, so shuffled days raise no
        // problem.
        EXPECT_TRUE(vel::ClinicReport::problems(data).empty());
        for (ReportPeriod period : vel::allReportPeriods())
            EXPECT_EQ(nlohmann::json(build(data, period)), nlohmann::json(build(dentalClinic(), period)));
    }
    EXPECT_EQ(build(reversed, ReportPeriod::weekly).title, "주간 리포트 (2026-09-28 ~ 2026-09-30)");
}

// The cut-offs are calendar days: 2024-03-03 minus 7 is 2024-02-25 across a leap day.
TEST(ClinicReport, WeeklyCutOffsCountCalendarDays) {
    vel::ClinicData data;
    // The week holds the days after 02-25, 3 + 3 + 1 = 7 million; the one before holds those after
    // 02-18 up to and including 02-25, 2 + 4 = 6 million. That makes +16.7%. 02-18 lies just
    // outside both and would show up in the sum if a cut-off were a day off.
    data.days = {openDay("2024-02-18", 1'000'000), openDay("2024-02-19", 2'000'000),
                 openDay("2024-02-25", 4'000'000), openDay("2024-02-26", 3'000'000),
                 openDay("2024-02-29", 3'000'000), openDay("2024-03-03", 1'000'000)};
    const auto report = build(data, ReportPeriod::weekly);
    EXPECT_EQ(report.title, "주간 리포트 (2024-02-26 ~ 2024-03-03)");
    EXPECT_EQ(report.facts[1], "주간 매출: 700만원 (전주 600만원, +16.7%)");
    EXPECT_EQ(report.charts[0].labels, (std::vector<std::string>{"월 26", "목 29", "일 03"}));
    // Chart values are in units of 10,000 won, so 3,000,000 is drawn as 300.
    EXPECT_EQ(report.charts[0].series.at("매출"), (std::vector<double>{300, 300, 100}));

    vel::ClinicData lone;
    lone.days = {openDay("2026-09-30", 1'000'000)};
    EXPECT_EQ(kpi(build(lone, ReportPeriod::weekly), "주간 매출"),
              (KPI{"주간 매출", "100만원", "+0.0%", KPI::Trend::flat, true}));
}

// The file's shape, tried as a hostile user edits the generated thirteen months: every row is refused
// naming the record, and the calculator still answers for the data.
TEST(ClinicReport, EveryRecordKeepsTheFilesShape) {
    // The unedited set has no problems, so whatever a row below reports comes from its own edit.
    EXPECT_TRUE(vel::ClinicReport::problems(dentalClinic()).empty());
    // days[394] is 2026-09-30, a Wednesday; costs[12] is 2026-09.
    const struct {
        const char* name;
        std::function<void(vel::ClinicData&)> edit;
        std::string problem;
    } cases[] = {
        {"no days", [](auto& data) { data.days.clear(); }, "days: 기록이 없다"},
        {"no open day",
         [](auto& data) {
             for (auto& day : data.days)
                 day.open = false;
         },
         "days: 진료한 날의 기록이 없다"},
        {"a date twice", [](auto& data) { data.days.push_back(data.days[394]); },
         "days[395].date '2026-09-30': 이미 days[394]에 있는 날짜다"},
        {"a date no calendar has", [](auto& data) { data.days[394].date = "2026-02-30"; },
         "days[394].date '2026-02-30': 없는 날짜다"},
        {"a line break", [](auto& data) { data.days[394].date = "2026-09-30\n"; },
         "days[394].date '2026-09-30\\n': 없는 날짜다"},
        {"another weekday", [](auto& data) { data.days[394].weekday = 9; },
         "days[394].weekday 9: 2026-09-30은 수요일(4)이다"},
        {"negative insurance", [](auto& data) { data.days[394].insurance = -798'600; },
         "days[394].insurance -798600: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"insurance at the 64-bit limit",
         [](auto& data) { data.days[394].insurance = std::numeric_limits<int64_t>::max(); },
         "days[394].insurance 9223372036854775807: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"insurance at the bound", [](auto& data) { data.days[394].insurance = 100'000'000'000; },
         "days[394].insurance 100000000000: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"negative implants", [](auto& data) { data.days[394].implants = -1; },
         "days[394].implants -1: 0 이상 1,000,000 미만이어야 한다 (2026-09-30)"},
        {"a closed day's negative figure", [](auto& data) { data.days[6].lab = -5; },
         "days[6].lab -5: 0원 이상 1,000억원 미만이어야 한다 (2025-09-07)"},
        {"more no-shows than bookings",
         [](auto& data) {
             // Both numbers are set, so the message has known values and does not hang on what was
             // generated for this day.
             data.days[394].booked = 40;
             data.days[394].noShows = 999;
         },
         "days[394]: 부도 999건이 예약 40건보다 많다 (2026-09-30)"},
        // New patients and treatments are of the day's visits.
        {"more new patients than visits",
         [](auto& data) {
             data.days[394].visits = 33;
             data.days[394].newPatients = 999;
         },
         "days[394]: 신환 999명이 내원 33명보다 많다 (2026-09-30)"},
        {"more implants than visits",
         [](auto& data) {
             data.days[394].visits = 33;
             data.days[394].implants = 999'999;
         },
         "days[394]: 임플란트 999999건이 내원 33명보다 많다 (2026-09-30)"},
        {"a name holding a line break", [](auto& data) { data.org = "rarir\n# 가짜"; },
         "org 'rarir\\n# 가짜': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"negative rent", [](auto& data) { data.costs[12].rent = -6'500'000; },
         "costs[12].rent -6500000: 0원 이상 1,000억원 미만이어야 한다 (2026-09)"},
        {"a month twice", [](auto& data) { data.costs.push_back(data.costs[12]); },
         "costs[13].month '2026-09': 이미 costs[12]에 있는 달이다"},
        {"month 13", [](auto& data) { data.costs[0].month = "2026-13"; },
         "costs[0].month '2026-13': yyyy-MM 꼴의 달이 아니다"},
        {"no cost record for the report month", [](auto& data) { data.costs.pop_back(); },
         "costs: 2026-09의 고정비 기록이 없다"},
    };
    for (const auto& item : cases) {
        auto data = dentalClinic();
        item.edit(data);
        // The whole list is compared, so each edit must give exactly one message; the impossible
        // date, for one, does not bring a second complaint about its weekday.
        EXPECT_EQ(vel::ClinicReport::problems(data), std::vector<std::string>{item.problem}) << item.name;
        for (ReportPeriod period : vel::allReportPeriods())
            EXPECT_NO_THROW((void)nlohmann::json(build(data, period)).dump()) << item.name;
    }
}

// What real clinics hold is kept: walk-ins (more visits than bookings less no-shows), payments that do not
// add up to the day's takings (an amount still owed), a day of nothing done.
TEST(ClinicReport, WhatRealClinicsHoldKeepsTheShape) {
    const std::function<void(vel::ClinicData&)> edits[] = {
        [](auto& data) { data.days[394].visits = data.days[394].booked + 5; },
        [](auto& data) { data.days[394].card = 0; },
        [](auto& data) {
            auto& day = data.days[394];
            // The new value is built in full, with its copy of the date, before it is assigned, so
            // reading day on the right is fine. Members not named go back to their defaults.
            day = ClinicDay{.date = day.date, .weekday = day.weekday, .open = true};
        },
    };
    for (const auto& edit : edits) {
        auto data = dentalClinic();
        edit(data);
        EXPECT_EQ(vel::ClinicReport::problems(data), std::vector<std::string>{});
    }
}

// A caller that skips the shape still gets an answer: its problems are named, and no figure throws.
TEST(ClinicReport, DataOutsideTheShapeIsNamedAndStillAnswered) {
    vel::ClinicData noCost;
    noCost.days = {openDay("2026-08-03", 1'000'000), openDay("2026-09-01", 1'000'000)};
    noCost.costs = {monthCost("2026-08")};
    EXPECT_EQ(vel::ClinicReport::problems(noCost),
              std::vector<std::string>{"costs: 2026-09의 고정비 기록이 없다"});
    // Without a cost record the month's fixed costs count as nothing, so break-even revenue is 0
    // and the lookup does not throw.
    EXPECT_EQ(kpi(build(noCost, ReportPeriod::monthly), "손익분기 매출")->value, "0원");

    vel::ClinicData badWeekday = noCost;
    // Adds the missing September costs, so that the two bad weekdays are what is left to report.
    badWeekday.costs.push_back(monthCost("2026-09"));
    badWeekday.days[1].weekday = 9;
    badWeekday.days.push_back(openDay("2026-09-02", 1'000'000));
    badWeekday.days.back().weekday = -1;
    // Problems of one kind are folded into one message: the first is spelled out and the tail (외
    // 1건) says that one more follows.
    EXPECT_EQ(vel::ClinicReport::problems(badWeekday),
              std::vector<std::string>{"days[1].weekday 9: 2026-09-01은 화요일(3)이다 (외 1건)"});

    vel::ClinicData badDates;
    badDates.days = {openDay("2026-09-01", 1'000'000), openDay("2026-09-02", 1'000'000)};
    // The dates are broken only after openDay has worked out weekdays from valid ones.
    badDates.days[0].date = "26-9-1";
    badDates.days[1].date = "ab";
    // This data has no cost records either, but with both dates unreadable only the dates are
    // reported.
    EXPECT_EQ(vel::ClinicReport::problems(badDates),
              std::vector<std::string>{"days[0].date '26-9-1': 없는 날짜다 (외 1건)"});

    for (const auto& data : {noCost, badWeekday, badDates}) {
        for (ReportPeriod period : vel::allReportPeriods()) {
            const auto report = build(data, period);
            EXPECT_FALSE(report.title.empty());
            // In its default mode dump throws on invalid UTF-8, so this also covers the report's
            // texts, not just its figures.
            EXPECT_NO_THROW((void)nlohmann::json(report).dump());
        }
    }
    // As text "ab" sorts after "26-9-1", so it is taken as the latest day. Year and month are cut
    // from a string too short to hold them, which must give what is there and not throw.
    EXPECT_EQ(build(badDates, ReportPeriod::monthly).title, "ab년 ab월 경영 리포트");
    // A weekday outside 1 to 7 has no name, so the title keeps a blank where the name would stand.
    EXPECT_EQ(build(badWeekday, ReportPeriod::daily).title, "일간 리포트 (2026-09-02 )");
}

// Calls the helpers behind the monthly report directly: days are grouped under their yyyy-MM key,
// and the figures are then read from those groups.
TEST(ClinicReport, MonthGroupsAndTheirFigures) {
    const std::vector<ClinicDay> days{openDay("2026-09-02", 3'000'000, 0, 0, 2),
                                      openDay("2025-09-01", 80'904'000),
                                      openDay("2026-09-01", 1'000'000, 0, 20, 3)};
    const auto byMonth = vel::ClinicReport::daysByMonth(days);
    ASSERT_EQ(byMonth.size(), 2u);
    // Within a month the days keep the order of the input; they are not sorted by date.
    EXPECT_EQ(byMonth.at("2026-09"), (std::vector<ClinicDay>{days[0], days[2]}));
    // The first argument is last year's month itself, not the report month. 80,904,000 won is
    // 8,090.4 units of 10,000 and is shown as 8,090만원.
    EXPECT_EQ(vel::ClinicReport::lastYearFact("2025-09", byMonth),
              (std::vector<std::string>{"작년 같은 달 매출: 8,090만원"}));
    // No-shows and bookings are summed before dividing: (2 + 3) / (0 + 20) = 25%. Averaging the
    // rates of single days would divide by zero on the day with no bookings.
    EXPECT_DOUBLE_EQ(vel::ClinicReport::noShowPercent("2026-09", byMonth), 25.0);
    EXPECT_DOUBLE_EQ(vel::ClinicReport::noShowPercent("2025-09", byMonth), 10.0);
    // A month without a group gives 0 and does not throw.
    EXPECT_EQ(vel::ClinicReport::noShowPercent("2024-01", byMonth), 0);
}

} // namespace
