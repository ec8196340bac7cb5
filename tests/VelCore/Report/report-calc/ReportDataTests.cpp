/*
 * Checks the values a report is built from: the text and trend of a change against a base, the
 * names of the periods, equality and hashing of KPIs, charts and tables, and their JSON form. The
 * change rules are tried with tables of numbers around their limits, and once more under a locale
 * that writes a decimal comma. The last test sends a whole report to JSON and back, then breaks
 * one value to see where the decoder places the error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Report/ReportData.h"
#include "common/DecimalCommaLocale.h"

namespace {

using vel::ChartSpec;
using vel::KPI;
using vel::ReportPeriod;
using vel::TableSpec;

// The change is (current - base) / base in percent with one decimal, and a zero base gives +0.0%
// instead of a division. The sign survives rounding: 99.96 against 100 is -0.04%, shown as -0.0%.
// With a negative base the quotient's own sign shows, as for -40 against -50: 10 / -50 is -20.0%.
TEST(ReportData, ChangeTextKeepsTheSignOfTheComparison) {
    const struct {
        double current;
        double base;
        const char* text;
    } cases[] = {
        {100, 0, "+0.0%"},
        {90, 100, "-10.0%"},
        {100, 100, "+0.0%"},
        {0, 0, "+0.0%"},
        {99.96, 100, "-0.0%"},
        {104.6, 100, "+4.6%"},
        {88, 100, "-12.0%"},
        // Against a negative base, which sample data never holds: one sign only.
        {-50, -50, "+0.0%"},
        {-40, -50, "-20.0%"},
        {-60, -50, "20.0%"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(vel::changeText(item.current, item.base), item.text) << item.current << " / " << item.base;
}

// One percent itself already counts as a change: 101 and 99 against 100 are up and down, while
// 100.5 and 99.5 stay flat. A zero base is flat however large the current value is.
TEST(ReportData, ChangeRuleIsFlatBelowOnePercentAndAgainstZero) {
    const struct {
        double current;
        double base;
        KPI::Trend trend;
    } cases[] = {
        {100.5, 100, KPI::Trend::flat}, {101, 100, KPI::Trend::up}, {99, 100, KPI::Trend::down},
        {500, 0, KPI::Trend::flat},     {0, 0, KPI::Trend::flat},   {99.5, 100, KPI::Trend::flat},
    };
    for (const auto& item : cases)
        EXPECT_EQ(vel::changeTrend(item.current, item.base), item.trend)
            << item.current << " / " << item.base;
}

// The texts must not follow the process locale, or 4.6% would turn into 4,6%. Where no such locale
// can be set up the test is skipped, not passed.
TEST(ReportData, TextsKeepTheirPointUnderADecimalCommaLocale) {
    quarntest::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale could be made";
    EXPECT_EQ(vel::changeText(104.6, 100), "+4.6%");
    EXPECT_EQ(vel::changeText(99.96, 100), "-0.0%");
}

TEST(ReportData, PeriodsMatchTheirRawValuesExactly) {
    EXPECT_EQ(vel::reportPeriod("daily"), ReportPeriod::daily);
    EXPECT_EQ(vel::reportPeriod("weekly"), ReportPeriod::weekly);
    EXPECT_EQ(vel::reportPeriod("monthly"), ReportPeriod::monthly);
    // Case, an empty text and a trailing space each prevent a match; nothing is trimmed or folded.
    for (const char* other : {"Monthly", "", "monthly ", "yearly"})
        EXPECT_FALSE(vel::reportPeriod(other)) << other;
    std::vector<std::string> titles;
    for (ReportPeriod period : vel::allReportPeriods())
        titles.emplace_back(vel::periodTitle(period));
    EXPECT_EQ(titles, (std::vector<std::string>{"일간", "주간", "월간"}));
    // A period hashes as its raw text does, so the result does not depend on the enumerator's
    // number.
    EXPECT_EQ(std::hash<ReportPeriod>()(ReportPeriod::weekly), std::hash<std::string_view>()("weekly"));
}

TEST(ReportData, EqualityCoversEveryFieldAndMapsAreOrderFree) {
    const KPI kpi{"신환", "41명", "+2.5%", KPI::Trend::up, true};
    KPI other = kpi;
    other.upIsGood = false;
    EXPECT_NE(kpi, other);
    EXPECT_NE(std::hash<KPI>()(kpi), std::hash<KPI>()(other));

    // Both charts hold the same two series, inserted in opposite order; neither equality nor the
    // hash may depend on that order.
    ChartSpec first{"메뉴별 판매량", ChartSpec::Kind::bar, {"라떼"}, {}, "개", false};
    first.series["이번"] = {3};
    first.series["이전"] = {2};
    ChartSpec second{"메뉴별 판매량", ChartSpec::Kind::bar, {"라떼"}, {}, "개", false};
    second.series["이전"] = {2};
    second.series["이번"] = {3};
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<ChartSpec>()(first), std::hash<ChartSpec>()(second));
    // 0.0 and -0.0 compare equal although their bits differ, so a hash taken from the raw bits
    // would break the rule that equal values have equal hashes.
    second.series["이번"] = {-0.0};
    first.series["이번"] = {0.0};
    EXPECT_EQ(std::hash<ChartSpec>()(first), std::hash<ChartSpec>()(second));

    // `flagged` maps a row's index to its remark, and the two tables list the same pairs in a
    // different order.
    TableSpec table{"반별 현황", {"반"}, {{"중1 A반"}, {"중2 B반"}}, {{1, "점수 상승"}, {0, "출석률 하락"}}};
    TableSpec same{"반별 현황", {"반"}, {{"중1 A반"}, {"중2 B반"}}, {{0, "출석률 하락"}, {1, "점수 상승"}}};
    EXPECT_EQ(table, same);
    EXPECT_EQ(std::hash<TableSpec>()(table), std::hash<TableSpec>()(same));
}

TEST(ReportData, JSONCodingRoundTrips) {
    // The second KPI has no delta, to cover the optional field, and the series values 5897.5 and
    // 4611.25 are exact in binary, so they can be compared for equality after the round trip.
    vel::ReportData report{"2026년 9월 경영 리포트",
                           {{"총매출", "4,611만원", "-21.8%", KPI::Trend::down, true},
                            {"손익분기 매출", "3,969만원", std::nullopt, KPI::Trend::flat, false}},
                           {{"월별 매출 (만원)",
                             ChartSpec::Kind::line,
                             {"08월", "09월"},
                             {{"매출", {5897.5, 4611.25}}},
                             "만원",
                             true}},
                           {{"고정비", {"항목", "금액"}, {{"인건비", "2,100만원"}}, {{0, "확인"}}}},
                           {"기간: 2026-09"},
                           {"매출이 최근 6개월 평균보다 7% 넘게 낮음"}};
    const nlohmann::json json = report;
    // A missing delta is left out of the object, not written as null.
    EXPECT_FALSE(json["kpis"][1].contains("delta"));
    EXPECT_EQ(json["kpis"][0]["trend"], "down");
    EXPECT_EQ(json["charts"][0]["kind"], "line");
    // JSON object keys are text, so row index 0 becomes "0" and has to be turned back into a
    // number when read.
    EXPECT_EQ(json["tables"][0]["flagged"], nlohmann::json::parse(R"({"0": "확인"})"));
    const auto back = json.get<vel::ReportData>();
    EXPECT_EQ(back.title, report.title);
    EXPECT_EQ(back.kpis, report.kpis);
    EXPECT_EQ(back.charts, report.charts);
    EXPECT_EQ(back.tables, report.tables);
    EXPECT_EQ(back.facts, report.facts);
    EXPECT_EQ(back.flags, report.flags);

    auto broken = json;
    broken["kpis"][0]["trend"] = "sideways";
    try {
        (void)broken.get<vel::ReportData>();
        FAIL() << "an unknown trend must not decode";
    } catch (const quarn::JSONFields::FieldError& error) {
        // The path gives the record's index and, in parentheses, its title, so a reader can find
        // the KPI without counting.
        EXPECT_EQ(error.path(), "kpis[0](총매출).trend");
    }
}

} // namespace
