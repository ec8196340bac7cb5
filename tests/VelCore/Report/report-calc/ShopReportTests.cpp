/*
 * Pins the shop sales report to exact Korean text and figures. Data comes either from a seeded
 * three-month set shared by the tests or from a tiny hand-made shop whose sums can be done in the
 * head. It then goes to problems(), which names what breaks the expected shape, or to build(),
 * which turns it into KPIs, facts and charts for a period. The two are independent: build() also
 * answers for data that problems() refuses. Facts are read by position: period, revenue,
 * customers, costs, money left and weakest weekday at 0 to 5, then one line per listed item from
 * 6.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportCalcSupport.h"
#include "VelCore/Report/ShopReport.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using reportcalc::kpi;
using vel::KPI;
using vel::ReportPeriod;
using vel::ShopDay;
using vel::ShopReport::build;

// Generated once on first use and shared, so a test that edits the data must take a copy. The
// literal figures expected below hold only for this seed text and the order in which generate()
// draws from it.
const vel::ShopData& cafe() {
    static const vel::ShopData data = [] {
        vel::SeededRandom rng("cafe-sales");
        return vel::ShopData::generate(rng);
    }();
    return data;
}

// The fourth field is the revenue divided by 5000 in whole numbers, so a day with revenue 1 gets 0
// there. The weekday is derived from the date; tests of a wrong weekday overwrite it afterwards.
ShopDay shopDay(const std::string& date, int64_t revenue, std::map<std::string, int64_t> qty = {}) {
    return ShopDay{date, reportcalc::weekdayOf(date), std::move(qty), revenue / 5000, revenue};
}

// Consecutive days from `first`, each with the revenue of its position in `revenues`.
std::vector<ShopDay> shopDays(const std::string& first, const std::vector<int64_t>& revenues) {
    std::vector<ShopDay> days;
    // The parse result is dereferenced directly, so `first` must be a real calendar date. Stepping
    // the parsed day rather than the text carries the run over month ends.
    auto day = *vel::KoreanCalendar::date(first);
    for (int64_t revenue : revenues) {
        days.push_back(shopDay(vel::KoreanCalendar::string(day), revenue));
        day += std::chrono::days(1);
    }
    return days;
}

// Leaves `days` empty for the caller to fill. The fixed costs add up to 3,000,001, which four does
// not divide evenly, so a weekly share has a fraction to cut: 750,000.25 becomes 750,000.
vel::ShopData smallShop() {
    vel::ShopData data;
    data.shop = "작은 카페";
    data.items = {{"latte", "라떼", "커피", 5000, 1000}, {"tea", "홍차", "음료", 4500, 500}};
    data.monthlyFixed = {{"임대료", 1'000'000}, {"인건비", 2'000'001}};
    return data;
}

TEST(ShopReport, WeeklyFiguresOfTheGeneratedSet) {
    EXPECT_TRUE(vel::ShopReport::problems(cafe()).empty());
    const auto report = build(cafe(), ReportPeriod::weekly);
    EXPECT_EQ(report.title, "카페 온도 주간 매출 리포트");
    // A change of -0.6% still counts as flat, while the -7.2% of the monthly report counts as
    // down: the trend is not simply the sign of the change.
    EXPECT_EQ(kpi(report, "매출"), (KPI{"매출", "918만원", "-0.6%", KPI::Trend::flat, true}));
    EXPECT_EQ(kpi(report, "남는 돈")->value, "385만원");
    EXPECT_EQ(kpi(report, "1위 메뉴"),
              (KPI{"1위 메뉴", "아이스 아메리카노", "320개", KPI::Trend::flat, true}));
    // Six summary facts and eight item lines; the generated menu has twelve items, so four are
    // left out.
    ASSERT_EQ(report.facts.size(), 14u);
    EXPECT_EQ(report.facts[5], "가장 약한 요일(최근 8주 평균): 월요일 97만원");
    EXPECT_TRUE(report.facts[6].starts_with("아이스 아메리카노: 320잔/개 (이전 ")) << report.facts[6];
    ASSERT_EQ(report.charts.size(), 2u);
    EXPECT_EQ(report.charts[0].labels.size(), 8u);
    EXPECT_EQ(report.charts[1].labels, (std::vector<std::string>{"월", "화", "수", "목", "금", "토", "일"}));
    EXPECT_TRUE(report.tables.empty() && report.flags.empty());
}

TEST(ShopReport, MonthlyAndDailyAreTheSameReport) {
    const auto monthly = build(cafe(), ReportPeriod::monthly);
    EXPECT_EQ(monthly.title, "카페 온도 월간 매출 리포트");
    EXPECT_EQ(kpi(monthly, "매출"), (KPI{"매출", "3,866만원", "-7.2%", KPI::Trend::down, true}));
    EXPECT_EQ(monthly.facts[2], "손님(추정 아님, 영수증 기준): 5,139명");
    // Comparing the JSON forms covers the whole serialised report at once, so a daily report that
    // differed in only one chart value would fail too.
    EXPECT_EQ(nlohmann::json(build(cafe(), ReportPeriod::daily)), nlohmann::json(monthly));
}

TEST(ShopReport, AShortWeekHasNothingToCompareAndTiesKeepTheMenuOrder) {
    auto data = smallShop();
    data.days = shopDays("2026-09-01", {100'000, 200'000, 300'000});
    for (auto& day : data.days)
        day.qty = {{"latte", 4}, {"tea", 4}};
    const auto report = build(data, ReportPeriod::weekly);
    // An empty earlier week counts as revenue 0 and gives +0.0%, with no division by zero. This
    // differs from a missing earlier month, where the percentage is absent altogether.
    EXPECT_EQ(kpi(report, "매출"), (KPI{"매출", "60만원", "+0.0%", KPI::Trend::flat, true}));
    EXPECT_EQ(report.facts[1], "매출: 60만원 (이전 같은 기간 0원, +0.0%)");
    EXPECT_EQ(report.charts[0].labels, (std::vector<std::string>{"라떼", "홍차"}));
    // Both items sold 3 × 4 = 12, so only the tie rule decides their order. Their cost is 12 ×
    // 1,000 + 12 × 500 = 18,000 won, which the cost line rounds to 2만원.
    EXPECT_EQ(report.facts[6], "라떼: 12잔/개 (이전 0, +0.0%)");
    EXPECT_EQ(report.facts[7], "홍차: 12잔/개 (이전 0, +0.0%)");
    // A quarter of the month's fixed costs, cut to whole won.
    EXPECT_EQ(report.facts[3], "원가: 2만원 · 고정비(기간 몫): 75만원");
}

// The week is the latest day and the six before it, by date: reversed or shuffled days give the same
// windows, and a day missing from the file leaves its place empty.
TEST(ShopReport, WeeklyWindowsAreTheSevenDaysUpToTheLatest) {
    auto data = smallShop();
    // Three days at 1, seven at 10 and seven at 20: the latest week sums to 140 and the one before
    // to 70. The leading ones would show up in the sum if a window reached too far back.
    data.days = shopDays("2026-09-01", {1, 1, 1, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20});
    const auto report = build(data, ReportPeriod::weekly);
    EXPECT_EQ(report.facts[0], "기간: 2026-09-11 ~ 2026-09-17");
    EXPECT_EQ(report.facts[1], "매출: 140원 (이전 같은 기간 70원, +100.0%)");

    std::reverse(data.days.begin(), data.days.end());
    EXPECT_EQ(nlohmann::json(build(data, ReportPeriod::weekly)), nlohmann::json(report));
    // Removing one day at 20 leaves 120 against 70, which is +71.4%. Windows counted by records
    // instead of dates would pull in 2026-09-10 and give 130 against 61.
    std::erase_if(data.days, [](const ShopDay& day) { return day.date == "2026-09-13"; });
    EXPECT_EQ(build(data, ReportPeriod::weekly).facts[1], "매출: 120원 (이전 같은 기간 70원, +71.4%)");
}

TEST(ShopReport, WindowsOfTheGeneratedSetAreTakenByDate) {
    auto reversed = cafe();
    std::reverse(reversed.days.begin(), reversed.days.end());
    auto movedUp = cafe();
    // Moves the latest day to the front and leaves the rest in order, so code that took the last
    // record as the latest day would be one day off.
    std::rotate(movedUp.days.begin(), movedUp.days.end() - 1, movedUp.days.end());
    for (const auto& data : {reversed, movedUp}) {
        for (ReportPeriod period : vel::allReportPeriods())
            EXPECT_EQ(nlohmann::json(build(data, period)), nlohmann::json(build(cafe(), period)));
    }
    // The comparisons above only show that the reports agree with each other; this ties them to
    // the known figure.
    EXPECT_EQ(kpi(build(reversed, ReportPeriod::weekly), "매출")->value, "918만원");
}

// Without the calendar month before the latest day's, the monthly report says so and compares nothing.
TEST(ShopReport, WithoutTheMonthBeforeNothingIsCompared) {
    auto data = cafe();
    // July and September remain, so the data still spans two months and passes problems(). The
    // report must not fall back to July as the month before.
    std::erase_if(data.days, [](const ShopDay& day) { return day.date.starts_with("2026-08"); });
    EXPECT_TRUE(vel::ShopReport::problems(data).empty());
    const auto report = build(data, ReportPeriod::monthly);
    // The percentage is nullopt rather than +0.0%, which keeps "no data" apart from "no change",
    // and the trend rests at flat.
    EXPECT_EQ(kpi(report, "매출"), (KPI{"매출", "3,866만원", std::nullopt, KPI::Trend::flat, true}));
    EXPECT_EQ(report.facts[1], "매출: 3,866만원 (전월 자료 없음)");
    EXPECT_TRUE(report.facts[6].ends_with("잔/개 (전월 자료 없음)")) << report.facts[6];
    EXPECT_EQ(report.charts[0].series.size(), 1u) << "no earlier series to compare with";
    EXPECT_TRUE(report.charts[0].series.contains("이번"));
}

TEST(ShopReport, OnlyTheTopEightAppearAndUnsoldItemsStay) {
    auto data = smallShop();
    data.items.clear();
    std::map<std::string, int64_t> qty;
    for (int index = 0; index < 10; ++index) {
        const std::string id = "i" + std::to_string(index);
        data.items.push_back({id, "메뉴" + std::to_string(index), "커피", 1000, 100});
        // Item i0 gets no entry at all instead of a zero, so the test covers items that are
        // missing from a day's units.
        if (index > 0) qty[id] = index;
    }
    // The two days fall in one week but in different months. The weekly report adds them up (9 + 9
    // = 18 for 메뉴9), while the monthly one compares them with each other.
    data.days = {shopDay("2026-08-31", 10'000, qty), shopDay("2026-09-01", 10'000, qty)};
    const auto weekly = build(data, ReportPeriod::weekly);
    ASSERT_EQ(weekly.facts.size(), 14u);
    EXPECT_EQ(weekly.facts[6], "메뉴9: 18잔/개 (이전 0, +0.0%)");
    EXPECT_EQ(weekly.charts[0].labels.front(), "메뉴9");
    EXPECT_EQ(weekly.charts[0].labels.back(), "메뉴2");
    EXPECT_EQ(kpi(weekly, "1위 메뉴")->value, "메뉴9");

    // Keeps i0 to i2 on the menu while the days still hold units for i3 to i9. Those units produce
    // no lines, so 메뉴2 leads and the unsold 메뉴0 comes last.
    data.items.resize(3);
    const auto few = build(data, ReportPeriod::monthly);
    EXPECT_EQ(few.facts.back(), "메뉴0: 0잔/개 (이전 0, +0.0%)");
    EXPECT_EQ(few.facts[6], "메뉴2: 2잔/개 (이전 2, +0.0%)");
}

TEST(ShopReport, ALossShowsItsSign) {
    auto data = smallShop();
    // One day in each month. The monthly report charges the fixed costs in full, unlike the weekly
    // quarter, which makes the result -2,610,001 won, shown as -261만원.
    data.days = {shopDay("2026-08-31", 500'000), shopDay("2026-09-01", 400'000, {{"latte", 10}})};
    const auto report = build(data, ReportPeriod::monthly);
    // 400,000 − 10 × 1,000 − 3,000,001.
    EXPECT_EQ(kpi(report, "남는 돈"), (KPI{"남는 돈", "-261만원", std::nullopt, KPI::Trend::down, true}));
    EXPECT_EQ(report.facts[4], "남는 돈(매출-원가-고정비): -261만원");
    EXPECT_EQ(kpi(report, "매출")->trend, KPI::Trend::down);
}

TEST(ShopReport, WeekdayChartRunsMondayToSundayOverTheLastEightWeeks) {
    auto data = smallShop();
    // 70 days from Tuesday 2026-06-30 without their ten Wednesdays: the days before the eight weeks up to
    // the latest (2026-09-07) fall out of the window.
    std::vector<int64_t> revenues;
    // The eight weeks are 56 days, so the window starts at index 14, 2026-07-14. The four days
    // worth 1 won lie before it and must not pull any average down.
    for (int index = 0; index < 70; ++index)
        revenues.push_back(index < 4 ? 1 : 100'000 + index * 1000);
    data.days = shopDays("2026-06-30", revenues);
    // Weekdays count from Sunday as 1, so 4 is Wednesday. A weekday without sales days is dropped
    // from the labels and the series, not drawn as zero, hence six entries instead of seven.
    std::erase_if(data.days, [](const ShopDay& day) { return day.weekday == 4; });
    const auto report = build(data, ReportPeriod::weekly);
    const auto& chart = report.charts[1];
    EXPECT_EQ(chart.labels, (std::vector<std::string>{"월", "화", "목", "금", "토", "일"}));
    EXPECT_EQ(chart.unit, "만원");
    ASSERT_EQ(chart.series.at("평균").size(), 6u);
    EXPECT_EQ(report.facts[5].substr(0, std::string("가장 약한 요일(최근 8주 평균): ").size()),
              "가장 약한 요일(최근 8주 평균): ");
    EXPECT_EQ(report.facts[5].find("1원"), std::string::npos) << "early days left the window";
}

// The file's shape, tried as a hostile user edits the generated three months: every row is refused
// naming the record.
TEST(ShopReport, EveryRecordKeepsTheFilesShape) {
    // items[0] is "ame" (아메리카노); days[91] is 2026-09-30, a Wednesday.
    const struct {
        const char* name;
        // Receives a fresh copy of the generated data, so an edit can be as destructive as it
        // likes without touching the other cases.
        std::function<void(vel::ShopData&)> edit;
        // The complete expected result, not a fragment. When there are several problems, one entry
        // names the first and counts the others: without items, the 92 days × 12 unit entries have
        // no item to refer to, giving 1104 more. When two map keys clash, the one later in byte
        // order is reported, so the composed rent name is refused and the decomposed one counts as
        // first.
        const char* problem;
    } cases[] = {
        {"an item id twice", [](auto& data) { data.items.push_back(data.items[0]); },
         "items[12].id 'ame': 이미 items[0]에 있는 메뉴다 (아메리카노)"},
        {"a negative price", [](auto& data) { data.items[0].price = -4'500; },
         "items[0].price -4500: 0원 이상 1,000억원 미만이어야 한다 (아메리카노)"},
        {"negative revenue", [](auto& data) { data.days[91].revenue = -1'175'800; },
         "days[91].revenue -1175800: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"negative units", [](auto& data) { data.days[91].qty["ame"] = -27; },
         "days[91].qty.ame -27: 0 이상 1,000,000 미만이어야 한다 (2026-09-30)"},
        {"units of no item", [](auto& data) { data.days[91].qty["latte2"] = 3; },
         "days[91].qty.latte2: items에 없는 메뉴다 (2026-09-30)"},
        {"a negative fixed cost", [](auto& data) { data.monthlyFixed["임대료"] = -3'200'000; },
         "monthlyFixed.임대료 -3200000: 0원 이상 1,000억원 미만이어야 한다"},
        {"no fixed costs", [](auto& data) { data.monthlyFixed.clear(); }, "monthlyFixed: 기록이 없다"},
        {"a day twice", [](auto& data) { data.days.push_back(data.days[91]); },
         "days[92].date '2026-09-30': 이미 days[91]에 있는 날짜다"},
        {"a date no calendar has", [](auto& data) { data.days[91].date = "2026-09-31"; },
         "days[91].date '2026-09-31': 없는 날짜다"},
        {"another weekday", [](auto& data) { data.days[0].weekday = 0; },
         "days[0].weekday 0: 2026-07-01은 수요일(4)이다"},
        {"no days", [](auto& data) { data.days.clear(); }, "days: 기록이 없다"},
        {"no items", [](auto& data) { data.items.clear(); }, "items: 기록이 없다 (외 1104건)"},
        // Ids and names are compared as people read them, and are seen as written.
        {"an item id twice with a space after it",
         [](auto& data) {
             data.items.push_back(data.items[0]);
             // The trailing space is ignored when ids are compared, so this clashes with "ame",
             // yet the message quotes the id with its space.
             data.items.back().id = "ame ";
         },
         "items[12].id 'ame ': 이미 items[0]에 있는 메뉴다 (아메리카노)"},
        {"an item id holding a zero-width space",
         [](auto& data) {
             data.items.push_back(data.items[0]);
             // Reported for the invisible character and not as a duplicate. The message spells the
             // character as an escape, so a reader can see what is wrong.
             data.items.back().id = "ame\u200B";
         },
         "items[12].id 'ame\\u200B': 보이지 않는 문자나 줄바꿈이 들어 있다 (아메리카노)"},
        {"an item name holding a forged total",
         [](auto& data) { data.items[0].name = "아메리카노\n- **남는 돈** 0원"; },
         "items[0].name '아메리카노\\n- **남는 돈** 0원': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"a shop name holding U+202E", [](auto& data) { data.shop = "카페\u202E온도"; },
         "shop '카페\\u202E온도': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"units of one item twice in a day", [](auto& data) { data.days[91].qty["ame "] = 27; },
         "days[91].qty.ame : 이미 days[91].qty.ame에 있는 메뉴다 (2026-09-30)"},
        {"the rent in decomposed Hangul",
         [](auto& data) { data.monthlyFixed["\u110B\u1175\u11B7\u1103\u1162\u1105\u116D"] = 3'200'000; },
         "monthlyFixed.임대료: 이미 monthlyFixed.\u110B\u1175\u11B7\u1103\u1162\u1105\u116D에 있는 고정비다"},
        {"one month",
         [](auto& data) {
             // Text comparison works because the dates are year-first and zero-padded.
             // "2026-08-31" sorts before "2026-09", while "2026-09-01" extends that prefix and
             // sorts after it, so September stays whole.
             std::erase_if(data.days, [](const ShopDay& day) { return day.date < "2026-09"; });
         },
         "days: 판매 기록이 2026-09 한 달뿐이라 전월과 비교할 수 없다"},
    };
    for (const auto& item : cases) {
        auto data = cafe();
        item.edit(data);
        // Equality with a one-entry list also proves that a fault has no echo: the impossible date
        // 2026-09-31, for instance, is not reported a second time for its weekday.
        EXPECT_EQ(vel::ShopReport::problems(data), std::vector<std::string>{item.problem}) << item.name;
    }

    // Sales off the menu (a gift card) may make a day's revenue differ from its units times their prices.
    auto otherSales = cafe();
    otherSales.days[91].revenue += 50'000;
    EXPECT_TRUE(vel::ShopReport::problems(otherSales).empty());
    auto unlisted = cafe();
    unlisted.days[91].qty.erase("ame");
    EXPECT_TRUE(vel::ShopReport::problems(unlisted).empty()) << "an item without units sold none";
}

// A caller that skips the shape still gets an answer for data below what the samples hold.
TEST(ShopReport, DataOutsideTheShapeIsNamedAndStillAnswered) {
    auto oneMonth = smallShop();
    oneMonth.days = shopDays("2026-09-01", {100'000, 200'000});
    EXPECT_EQ(vel::ShopReport::problems(oneMonth),
              (std::vector<std::string>{"days: 판매 기록이 2026-09 한 달뿐이라 전월과 비교할 수 없다"}));
    const auto monthly = build(oneMonth, ReportPeriod::monthly);
    EXPECT_EQ(monthly.facts[1], "매출: 30만원 (전월 자료 없음)");

    vel::ShopData empty;
    empty.shop = "빈 카페";
    // Items, days and fixed costs are all empty: the first is named and the other two are counted.
    EXPECT_EQ(vel::ShopReport::problems(empty), (std::vector<std::string>{"items: 기록이 없다 (외 2건)"}));

    auto badWeekday = oneMonth;
    badWeekday.items.clear();
    // An October day gives the data a second month, so the one-month problem disappears. What
    // remains is the empty menu plus the two bad weekdays, 0 and 12.
    badWeekday.days.push_back(shopDay("2026-10-01", 1'000'000));
    badWeekday.days[0].weekday = 0;
    badWeekday.days[1].weekday = 12;
    EXPECT_EQ(vel::ShopReport::problems(badWeekday),
              (std::vector<std::string>{"items: 기록이 없다 (외 2건)"}));

    auto undated = badWeekday;
    // A day without a readable date is counted once for the date and not again for its weekday, so
    // the total stays at two others.
    undated.days[0].date.clear();
    EXPECT_EQ(vel::ShopReport::problems(undated), (std::vector<std::string>{"items: 기록이 없다 (외 2건)"}));

    for (const auto& data : {oneMonth, empty, badWeekday, undated}) {
        for (ReportPeriod period : vel::allReportPeriods()) {
            const auto report = build(data, period);
            EXPECT_EQ(report.kpis.size(), 3u);
            // Six is the floor because the summary facts are present even when there are no items
            // to list.
            EXPECT_GE(report.facts.size(), 6u);
        }
    }
    const auto nothing = build(empty, ReportPeriod::weekly);
    EXPECT_EQ(kpi(nothing, "1위 메뉴")->value, "없음");
    EXPECT_EQ(nothing.facts[5], "가장 약한 요일(최근 8주 평균): 없음");
    // Weekday 0 has no name, so the bare suffix 요일 is printed. That day's 100,000 won is the
    // lowest average, below the 200,000 of weekday 12 and the 1,000,000 of the October day.
    EXPECT_EQ(build(badWeekday, ReportPeriod::weekly).facts[5], "가장 약한 요일(최근 8주 평균): 요일 10만원");
}

TEST(ShopReport, GroupingsKeepInputOrder) {
    // The dates are deliberately out of order, so a grouping that sorted its days would fail. The
    // first two are Mondays of different months, which separates grouping by weekday from grouping
    // by month.
    const std::vector<ShopDay> days{shopDay("2026-09-07", 1), shopDay("2026-08-31", 2),
                                    shopDay("2026-09-01", 3)};
    const auto byMonth = vel::ShopReport::daysByMonth(days);
    EXPECT_EQ(byMonth.at("2026-09"), (std::vector<ShopDay>{days[0], days[2]}));
    const auto byWeekday = vel::ShopReport::daysByWeekday(days);
    EXPECT_EQ(byWeekday.at(2), (std::vector<ShopDay>{days[0], days[1]}));
    // (265 − 268) / 268 is -1.12%, shown with one decimal. The next call passes nullopt for the
    // earlier count, which replaces both the count and the percentage with the note about the
    // missing month.
    EXPECT_EQ(vel::ShopReport::itemLine({{"m", "말차 라떼", "음료", 5500, 1500}, 265, 268}),
              "말차 라떼: 265잔/개 (이전 268, -1.1%)");
    EXPECT_EQ(vel::ShopReport::itemLine({{"m", "말차 라떼", "음료", 5500, 1500}, 265, std::nullopt}),
              "말차 라떼: 265잔/개 (전월 자료 없음)");
}

} // namespace
