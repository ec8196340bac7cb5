/*
 * Turns a clinic's day records and monthly costs into a daily, weekly or monthly report, and
 * checks those records for mistakes. `build` collects pointers to the open days, puts them in date
 * order and takes the last as the as-of day; the daily and weekly reports read that list directly,
 * the monthly one reads it grouped by month. The pointers refer into the caller's ClinicData,
 * which must stay unchanged during the call. Dates and months are compared as text, which matches
 * calendar order only for zero-padded "yyyy-MM-dd" and "yyyy-MM". `read` hands the member lists
 * and `problems` to RecordFile::read, while `build` does not run `problems` itself.
 */
#include "VelCore/Report/ClinicReport.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "QuarnSupport/Format.h"
#include "VelCore/Report/RecordFile.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ReportMath.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel::ClinicReport {

namespace {

using ByMonth = std::map<std::string, std::vector<ClinicDay>>;
// The calculators work on the caller's days in place.
using DayList = std::vector<const ClinicDay*>;
using DayGroups = std::map<std::string, DayList>;
using ReportMath::money;
using ReportMath::rate;

// Revenue is insured plus uninsured income. The card, cash and transfer amounts of the day do not
// enter it.
int64_t clinicRevenue(const ClinicDay& day) {
    return ReportMath::add(day.insurance, day.nonInsurance);
}

// An empty list gives 0, which the reports use as the base when there is no earlier period.
int64_t clinicRevenueOf(const DayList& days) {
    int64_t total = 0;
    for (const ClinicDay* day : days)
        total = ReportMath::add(total, clinicRevenue(*day));
    return total;
}

// The member pointer picks the figure, so one loop serves visits, no-shows, materials and the
// rest: `clinicSum(days, &ClinicDay::visits)`.
int64_t clinicSum(const DayList& days, int64_t ClinicDay::*field) {
    int64_t total = 0;
    for (const ClinicDay* day : days)
        total = ReportMath::add(total, day->*field);
    return total;
}

// The result points into `days`: it is valid only while that vector lives and is not resized.
DayList clinicDayList(const std::vector<ClinicDay>& days) {
    DayList list;
    list.reserve(days.size());
    for (const auto& day : days)
        list.push_back(&day);
    return list;
}

// A percentage, not a fraction: 3 no-shows of 40 bookings give 7.5. Bookings count as at least 1,
// so a month without days or bookings does not divide by zero.
double clinicNoShowPercent(const DayList& days) {
    const int64_t booked = std::max<int64_t>(1, clinicSum(days, &ClinicDay::booked));
    return static_cast<double>(clinicSum(days, &ClinicDay::noShows)) / static_cast<double>(booked) * 100;
}

std::string clinicLastYearFact(const DayList& days) {
    return "작년 같은 달 매출: " + money(clinicRevenueOf(days));
}

// "2026-09-14" gives "2026-09". The map of months is ordered by this text, and the month window in
// `clinicMonthsUpTo` depends on that order.
std::string clinicMonthKey(const ClinicDay& day) {
    return std::string(ReportMath::prefix(day.date, 7));
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> clinicInteger(std::string_view text) {
    // std::from_chars reads a minus sign but rejects a plus, so a leading plus is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, or "20a6" would pass as 20. A number too
    // large for int64_t comes back as an error and gives nothing too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 2026-09 gives 2025-09; nothing when the year is not a number.
std::optional<std::string> clinicLastYearKey(const std::string& month) {
    const std::string year = ReportMath::prefix(month, 4);
    const auto number = clinicInteger(year);
    // One is subtracted below, and the smallest int64_t minus 1 would be signed overflow, which is
    // undefined.
    if (!number || *number == std::numeric_limits<int64_t>::min()) return std::nullopt;
    // Only the year is rewritten; the text after it is carried over as it stands, here "-09".
    return std::to_string(*number - 1) + month.substr(year.size());
}

// "2026년 9월 경영 리포트".
std::string clinicMonthTitle(const std::string& month) {
    // Going through a number drops the leading zero, "09" to 9. Text that is not a number is shown
    // unchanged.
    const std::string digits = ReportMath::suffix(month, 2);
    const auto number = clinicInteger(digits);
    return std::string(ReportMath::prefix(month, 4)) + "년 " +
           (number ? std::to_string(*number) : std::string(digits)) + "월 경영 리포트";
}

std::string clinicCount(int64_t count) {
    return std::to_string(count);
}

// `open` must be in date order, because the cut to four days below keeps the end of the list.
// `today` is compared with earlier days of the same weekday.
ReportData clinicDaily(const DayList& open, const ClinicDay& today) {
    DayList sameWeekday;
    for (const ClinicDay* day : open) {
        // The strict date comparison keeps today out of its own average.
        if (day->weekday == today.weekday && day->date < today.date) sameWeekday.push_back(day);
    }
    // Drops the oldest from the front: of six earlier Mondays the first two go and the latest four
    // stay. The size check keeps `end() - 4` inside the list.
    if (sameWeekday.size() > 4) sameWeekday.erase(sameWeekday.begin(), sameWeekday.end() - 4);
    // Stays 0 when there is no earlier day of this weekday, and that 0 is then the base of the
    // comparison.
    double average = 0;
    if (!sameWeekday.empty()) {
        for (const ClinicDay* day : sameWeekday)
            average += static_cast<double>(clinicRevenue(*day));
        average /= static_cast<double>(sameWeekday.size());
    }
    const int64_t revenue = clinicRevenue(today);
    const auto revenueValue = static_cast<double>(revenue);

    ReportData report;
    report.title =
        "일간 리포트 (" + today.date + " " + std::string(ReportMath::weekdayName(today.weekday)) + ")";
    report.kpis = {
        {"오늘 매출", money(revenue), changeText(revenueValue, average), changeTrend(revenueValue, average),
         true},
        {"내원", clinicCount(today.visits) + "명", std::nullopt, KPI::Trend::flat, true},
        {"부도", clinicCount(today.noShows) + "건", std::nullopt, KPI::Trend::flat, false},
        {"신환", clinicCount(today.newPatients) + "명", std::nullopt, KPI::Trend::flat, true},
    };
    report.facts = {
        "날짜: " + today.date,
        "매출: " + money(revenue) + " (같은 요일 최근 4주 평균 " + money(average) + ")",
        "보험 " + money(today.insurance) + " · 비보험 " + money(today.nonInsurance),
        "내원 " + clinicCount(today.visits) + "명 · 예약 " + clinicCount(today.booked) + "건 · 부도 " +
            clinicCount(today.noShows) + "건 · 신환 " + clinicCount(today.newPatients) + "명",
        "임플란트 " + clinicCount(today.implants) + "건 · 스케일링 " + clinicCount(today.scalings) +
            "건 · 신경치료 " + clinicCount(today.rootCanals) + "건",
    };
    return report;
}

// Compares the seven calendar days ending at `asOf` with the seven before them. `open` must be in
// date order with `asOf` last: the loop has no upper bound on dates, and the first day of the week
// is read from the front.
ReportData clinicWeekly(const DayList& open, const ClinicDay& asOf) {
    // Calendar days in Seoul, compared as date texts: the machine's zone plays no part.
    const std::string weekCut = ReportMath::daysBefore(asOf.date, 7);
    // For an as-of day of 2026-09-14 the cuts are 2026-09-07 and 2026-08-31. Both comparisons are
    // strict, so the week is 09-08 to 09-14 and the previous one 09-01 to 09-07, with no day in
    // both.
    const std::string previousCut = ReportMath::daysBefore(asOf.date, 14);
    DayList week;
    DayList previousWeek;
    for (const ClinicDay* day : open) {
        if (day->date > weekCut) {
            week.push_back(day);
        } else if (day->date > previousCut) {
            previousWeek.push_back(day);
        }
    }
    const auto weekRevenue = static_cast<double>(clinicRevenueOf(week));
    const int64_t previousRevenue = clinicRevenueOf(previousWeek);
    const auto previousValue = static_cast<double>(previousRevenue);
    // front() on an empty vector is undefined, so an empty week gets an empty text instead.
    const std::string firstDate = week.empty() ? std::string() : week.front()->date;
    // Worked out once, so that the KPI and the fact below show the same change.
    const std::string change = changeText(weekRevenue, previousValue);

    ReportData report;
    report.title = "주간 리포트 (" + firstDate + " ~ " + asOf.date + ")";
    report.kpis = {
        {"주간 매출", money(weekRevenue), change, changeTrend(weekRevenue, previousValue), true},
        {"내원", clinicCount(clinicSum(week, &ClinicDay::visits)) + "명", std::nullopt, KPI::Trend::flat,
         true},
        {"부도", clinicCount(clinicSum(week, &ClinicDay::noShows)) + "건", std::nullopt, KPI::Trend::flat,
         false},
    };
    ChartSpec chart{"요일별 매출 (만원)", ChartSpec::Kind::bar, {}, {}, "만원", true};
    // A reference into `chart`, filled in step with the labels so that each bar has its label. It
    // must not be used after the chart is moved into the report.
    auto& values = chart.series["매출"];
    for (const ClinicDay* day : week) {
        chart.labels.push_back(std::string(ReportMath::weekdayName(day->weekday)) + " " +
                               std::string(ReportMath::suffix(day->date, 2)));
        // Won to units of 10,000 won, as the chart's title and unit say: 12,340,000 won is drawn
        // as 1234.
        values.push_back(static_cast<double>(clinicRevenue(*day)) / 10000.0);
    }
    report.charts = {std::move(chart)};
    report.facts = {
        "기간: " + firstDate + " ~ " + asOf.date + " (진료일 " +
            clinicCount(static_cast<int64_t>(week.size())) + "일)",
        "주간 매출: " + money(weekRevenue) + " (전주 " + money(previousRevenue) + ", " + change + ")",
        "내원 " + clinicCount(clinicSum(week, &ClinicDay::visits)) + "명 · 부도 " +
            clinicCount(clinicSum(week, &ClinicDay::noShows)) + "건 · 임플란트 " +
            clinicCount(clinicSum(week, &ClinicDay::implants)) + "건",
    };
    return report;
}

// The figures of one month that the monthly report compares.
struct ClinicMonthFigures {
    int64_t revenue = 0;
    int64_t insurance = 0;
    int64_t nonInsurance = 0;
    int64_t visits = 0;
    int64_t newPatients = 0;
    int64_t implants = 0;
    int64_t noShows = 0;
    // At least 1.
    int64_t booked = 1;
    // A fraction such as 0.075, where `clinicNoShowPercent` would give 7.5 for the same days.
    double noShowRate = 0;

    // Members are initialized in the order they are declared, not the order written here.
    // `noShowRate` divides `noShows` by `booked`, so it has to stay declared after both. An empty
    // list gives zeros, with `booked` at 1 and the rate at 0.
    explicit ClinicMonthFigures(const DayList& days)
        : revenue(clinicRevenueOf(days)), insurance(clinicSum(days, &ClinicDay::insurance)),
          nonInsurance(clinicSum(days, &ClinicDay::nonInsurance)),
          visits(clinicSum(days, &ClinicDay::visits)), newPatients(clinicSum(days, &ClinicDay::newPatients)),
          implants(clinicSum(days, &ClinicDay::implants)), noShows(clinicSum(days, &ClinicDay::noShows)),
          booked(std::max<int64_t>(1, clinicSum(days, &ClinicDay::booked))),
          noShowRate(static_cast<double>(noShows) / static_cast<double>(booked)) {}
};

// Without the month before the report month in the file, the report says so and compares nothing.
constexpr std::string_view clinicNoPrevious = "전월 자료 없음";

// The months of `byMonth` among the `count` calendar months up to and including `month`, oldest first.
std::vector<std::string> clinicMonthsUpTo(const DayGroups& byMonth, const std::string& month, int count) {
    // Walks back `count` - 1 months, so the window includes `month` itself: 7 months up to 2026-09
    // start at 2026-03.
    std::string earliest = month;
    for (int step = 1; step < count; ++step) {
        const auto before = ReportMath::monthBefore(earliest);
        // When there is no month before, the window starts at the last one reached.
        if (!before) break;
        earliest = *before;
    }
    std::vector<std::string> months;
    // Starts at the first held month not before `earliest` and follows the map's order. Months
    // absent from the map are left out, so the result can be shorter than `count`.
    for (auto found = byMonth.lower_bound(earliest); found != byMonth.end() && found->first <= month; ++found)
        months.push_back(found->first);
    return months;
}

// `byMonth` must hold `month`, or at() throws; `build` makes sure of it by taking both from the
// same open days. The figures are worked out first, then formatted into KPIs, charts, a table,
// facts and flags.
ReportData clinicMonthly(const ClinicData& data, const DayGroups& byMonth, const std::string& month) {
    const auto& days = byMonth.at(month);
    const ClinicMonthFigures now(days);
    // The calendar month before, when the file holds it: a gap of a month is never bridged.
    const auto previousMonth = ReportMath::monthBefore(month);
    // end() stands for "no previous month", whether the month could not be worked out or is not in
    // the file.
    const auto previous = previousMonth ? byMonth.find(*previousMonth) : byMonth.end();
    const bool compared = previous != byMonth.end();
    // Always built, from an empty list if need be, so the code below can read `before` without a
    // check. `compared` decides whether its zeros are shown or used in a rule.
    const ClinicMonthFigures before(compared ? previous->second : DayList());

    // A month without a cost record counts no fixed costs; `problems` reports it.
    ClinicMonthCost cost;
    // The first record of the month wins if there are several.
    const auto found = std::find_if(data.costs.begin(), data.costs.end(),
                                    [&](const ClinicMonthCost& record) { return record.month == month; });
    if (found != data.costs.end()) cost = *found;
    // The six kinds of fixed cost are also listed in the table below, in `clinicCostMembers` and
    // in `clinicCostFields`. A new kind has to be added to all of them, or the total and the table
    // stop matching.
    int64_t fixed = 0;
    for (int64_t part : {cost.salaries, cost.rent, cost.lease, cost.utilities, cost.marketing, cost.other})
        fixed = ReportMath::add(fixed, part);
    // Materials and lab costs of the month's open days; closed days are not in `days`.
    const int64_t variable =
        ReportMath::add(clinicSum(days, &ClinicDay::materials), clinicSum(days, &ClinicDay::lab));
    const auto revenue = static_cast<double>(now.revenue);
    // Revenue counts as at least 1 won here, so a month without revenue does not divide by zero.
    const double variableRatio = static_cast<double>(variable) / std::max(1.0, revenue);
    // The share of each won of revenue left for fixed costs. The floor of 0.01 keeps the division
    // below finite and positive when variable costs reach or exceed revenue; break-even is then
    // 100 times the fixed costs.
    const double marginRatio = std::max(0.01, 1 - variableRatio);
    // With revenue of 100,000,000, variable costs of 30,000,000 and fixed costs of 42,000,000, the
    // margin is 0.7, break-even is 60,000,000 and the profit below is 28,000,000.
    const double breakEven = static_cast<double>(fixed) / marginRatio;
    const double profit = revenue - static_cast<double>(variable) - static_cast<double>(fixed);

    // The six calendar months before the report month, those the file holds.
    auto sixMonths = clinicMonthsUpTo(byMonth, month, 7);
    // Seven months were asked for because the last one is the report month, removed here. The list
    // cannot be empty, since `byMonth` holds that month.
    sixMonths.pop_back();
    // Stays empty without earlier months, so the fact says there is no data and the revenue flag
    // is not raised.
    std::optional<double> average;
    if (!sixMonths.empty()) {
        double total = 0;
        for (const auto& earlier : sixMonths)
            total += static_cast<double>(clinicRevenueOf(byMonth.at(earlier)));
        // Divides by the months found, not by six: three held months totalling 270,000,000 average
        // 90,000,000.
        average = total / static_cast<double>(sixMonths.size());
    }

    // A figure against the month before: its change and trend, or none without it.
    const auto change = [&](double current, double base) {
        return compared ? std::optional<std::string>(changeText(current, base)) : std::nullopt;
    };
    const auto trend = [&](double current, double base) {
        return compared ? changeTrend(current, base) : KPI::Trend::flat;
    };
    // " (전월 …)" of a fact, or " (전월 자료 없음)".
    const auto against = [&](const std::string& earlier) {
        // Drops `earlier` when there is nothing to compare, so callers may pass text made from the
        // zeros of `before`.
        return " (" + (compared ? "전월 " + earlier : std::string(clinicNoPrevious)) + ")";
    };

    ReportData report;
    report.title = clinicMonthTitle(month);
    const auto previousRevenue = static_cast<double>(before.revenue);
    const auto implants = static_cast<double>(now.implants);
    const auto previousImplants = static_cast<double>(before.implants);
    const auto newPatients = static_cast<double>(now.newPatients);
    const auto previousNewPatients = static_cast<double>(before.newPatients);
    const std::string revenueChange = changeText(revenue, previousRevenue);
    // The no-show rate changes in percentage points, not relative percent: from 0.05 to 0.075 is
    // 2.5 points. The profit's trend shows its sign rather than a change, and a profit of exactly
    // 0 counts as up.
    report.kpis = {
        {"총매출", money(now.revenue), change(revenue, previousRevenue), trend(revenue, previousRevenue),
         true},
        {"예약 부도율", rate(now.noShowRate),
         compared ? std::optional<std::string>(
                        ReportMath::signedOneDecimal((now.noShowRate - before.noShowRate) * 100) + "%p")
                  : std::nullopt,
         trend(now.noShowRate, before.noShowRate), false},
        {"임플란트", clinicCount(now.implants) + "건", change(implants, previousImplants),
         trend(implants, previousImplants), true},
        {"신환", clinicCount(now.newPatients) + "명", change(newPatients, previousNewPatients),
         trend(newPatients, previousNewPatients), true},
        {"손익분기 매출", money(breakEven), std::nullopt, KPI::Trend::flat, false},
        {"영업이익", money(profit), std::nullopt, profit < 0 ? KPI::Trend::down : KPI::Trend::up, true},
    };

    // The twelve calendar months up to the report month, those the file holds: each label names one month.
    ChartSpec revenueChart{"월별 매출 (만원)", ChartSpec::Kind::bar, {}, {}, "만원", true};
    ChartSpec noShowChart{"월별 예약 부도율 (%)", ChartSpec::Kind::line, {}, {}, "%", true};
    // These references point into the two charts and are filled in the loop below, before the
    // charts are moved into the report.
    auto& revenues = revenueChart.series["매출"];
    auto& noShowRates = noShowChart.series["부도율"];
    for (const auto& chartMonth : clinicMonthsUpTo(byMonth, month, 12)) {
        // The month keeps its leading zero here ("09월"), unlike in the report's title.
        const std::string label = std::string(ReportMath::suffix(chartMonth, 2)) + "월";
        revenueChart.labels.push_back(label);
        noShowChart.labels.push_back(label);
        revenues.push_back(static_cast<double>(clinicRevenueOf(byMonth.at(chartMonth))) / 10000.0);
        noShowRates.push_back(clinicNoShowPercent(byMonth.at(chartMonth)));
    }
    report.charts = {std::move(revenueChart), std::move(noShowChart)};

    report.tables = {TableSpec{"고정비",
                               {"항목", "금액"},
                               {{"인건비", money(cost.salaries)},
                                {"임대료", money(cost.rent)},
                                {"장비 리스", money(cost.lease)},
                                {"공과금", money(cost.utilities)},
                                {"마케팅", money(cost.marketing)},
                                {"기타", money(cost.other)}},
                               {}}};

    // `previous` is dereferenced only in the branch where `compared` holds, as it may be end().
    report.facts = {
        "기간: " + month + " (진료일 " + clinicCount(static_cast<int64_t>(days.size())) + "일, " +
            (compared ? "전월 " + clinicCount(static_cast<int64_t>(previous->second.size())) + "일"
                      : std::string(clinicNoPrevious)) +
            ")",
        "총매출: " + money(now.revenue) + against(money(before.revenue) + ", " + revenueChange),
        "최근 6개월 월평균 매출: " + (average ? money(*average) : std::string("자료 없음")),
        "보험 진료 매출: " + money(now.insurance) + " · 비보험 매출: " + money(now.nonInsurance),
        "내원 환자: " + quarn::Format::grouped(now.visits) + "명 · 신환: " + clinicCount(now.newPatients) +
            "명" + against(clinicCount(before.newPatients) + "명"),
        "예약 부도율: " + rate(now.noShowRate) + against(rate(before.noShowRate)),
        "임플란트: " + clinicCount(now.implants) + "건" + against(clinicCount(before.implants) + "건"),
        "고정비: " + money(fixed) + " (마케팅비 " + money(cost.marketing) + ")",
        "변동비(재료·기공): " + money(variable) + " · 변동비율 " + rate(variableRatio),
        "손익분기 매출: " + money(breakEven),
        "영업이익(추정 아님, 계산값): " + money(profit),
    };
    // The fact is added only when the file holds the same month a year earlier; there is no line
    // saying it is absent.
    if (const auto lastYear = clinicLastYearKey(month)) {
        if (const auto found = byMonth.find(*lastYear); found != byMonth.end())
            report.facts.push_back(clinicLastYearFact(found->second));
    }

    // Strict comparisons: a figure exactly on a threshold raises nothing. Without the month before, the
    // first two rules have nothing to compare with.
    if (compared && before.noShowRate * 1.3 < now.noShowRate)
        report.flags.push_back("예약 부도율이 전월보다 크게 높음");
    // From 10 implants, 7 raise the flag and 8 do not. The no-show rule above works the other way:
    // from 5%, a rate over 6.5% raises it, and after a month without no-shows any no-show does.
    if (compared && implants < previousImplants * 0.8)
        report.flags.push_back("임플란트 건수가 전월보다 20% 넘게 줄었음");
    // With an average of 100,000,000 the flag is raised below 93,000,000.
    if (average && revenue < *average * 0.93)
        report.flags.push_back("매출이 최근 6개월 평균보다 7% 넘게 낮음");
    return report;
}

using ClinicDayField = RecordShape::IntegerField<ClinicDay>;
using ClinicCostField = RecordShape::IntegerField<ClinicMonthCost>;

// Every figure of a day, closed days included: their figures are read by nothing, but are a day's all the
// same.
constexpr ClinicDayField clinicDayFields[] = {
    {"booked", &ClinicDay::booked, &RecordShape::count},
    {"visits", &ClinicDay::visits, &RecordShape::count},
    {"newPatients", &ClinicDay::newPatients, &RecordShape::count},
    {"noShows", &ClinicDay::noShows, &RecordShape::count},
    {"insurance", &ClinicDay::insurance, &RecordShape::amount},
    {"nonInsurance", &ClinicDay::nonInsurance, &RecordShape::amount},
    {"implants", &ClinicDay::implants, &RecordShape::count},
    {"scalings", &ClinicDay::scalings, &RecordShape::count},
    {"rootCanals", &ClinicDay::rootCanals, &RecordShape::count},
    {"orthos", &ClinicDay::orthos, &RecordShape::count},
    {"card", &ClinicDay::card, &RecordShape::amount},
    {"cash", &ClinicDay::cash, &RecordShape::amount},
    {"transfer", &ClinicDay::transfer, &RecordShape::amount},
    {"materials", &ClinicDay::materials, &RecordShape::amount},
    {"lab", &ClinicDay::lab, &RecordShape::amount},
};

using ClinicCount = RecordShape::Count<ClinicDay>;

// A day's no-shows are of its bookings; its new patients and each kind of treatment are of its visits (a
// patient treated is a patient who came).
constexpr ClinicCount clinicBooked{&ClinicDay::booked, "예약", "건"};
constexpr ClinicCount clinicBookedParts[] = {{&ClinicDay::noShows, "부도", "건"}};
constexpr ClinicCount clinicVisits{&ClinicDay::visits, "내원", "명"};
constexpr ClinicCount clinicVisitParts[] = {
    {&ClinicDay::newPatients, "신환", "명"},  {&ClinicDay::implants, "임플란트", "건"},
    {&ClinicDay::scalings, "스케일링", "건"}, {&ClinicDay::rootCanals, "신경치료", "건"},
    {&ClinicDay::orthos, "교정", "건"},
};

// The fifteen figures of `clinicDayFields` plus date, weekday and open, which are not integers and
// are checked separately. A new figure belongs in both lists.
constexpr RecordShape::Member clinicDayMembers[] = {
    {"date"},    {"weekday"},   {"open"},         {"booked"},   {"visits"},    {"newPatients"},
    {"noShows"}, {"insurance"}, {"nonInsurance"}, {"implants"}, {"scalings"},  {"rootCanals"},
    {"orthos"},  {"card"},      {"cash"},         {"transfer"}, {"materials"}, {"lab"},
};
constexpr RecordShape::Members clinicDay{clinicDayMembers};
constexpr RecordShape::Member clinicCostMembers[] = {{"month"},     {"salaries"},  {"rent"}, {"lease"},
                                                     {"utilities"}, {"marketing"}, {"other"}};
constexpr RecordShape::Members clinicCost{clinicCostMembers};
// `days` and `costs` point to the member lists of their records, so those lists are defined above
// this one.
constexpr RecordShape::Member clinicFileMembers[] = {
    {"org"}, {"days", &clinicDay}, {"costs", &clinicCost}, {"planted"}};
constexpr RecordShape::Members clinicFile{clinicFileMembers};

// The month is not here, as it is no amount; `problems` checks it by itself.
constexpr ClinicCostField clinicCostFields[] = {
    {"salaries", &ClinicMonthCost::salaries, &RecordShape::amount},
    {"rent", &ClinicMonthCost::rent, &RecordShape::amount},
    {"lease", &ClinicMonthCost::lease, &RecordShape::amount},
    {"utilities", &ClinicMonthCost::utilities, &RecordShape::amount},
    {"marketing", &ClinicMonthCost::marketing, &RecordShape::amount},
    {"other", &ClinicMonthCost::other, &RecordShape::amount},
};

} // namespace

// Copies every day it is given, closed ones included, and keeps their order within a month.
// `build` groups pointers to open days instead.
ByMonth daysByMonth(const std::vector<ClinicDay>& days) {
    ByMonth byMonth;
    for (const auto& day : days)
        byMonth[clinicMonthKey(day)].push_back(day);
    return byMonth;
}

// Looks up `month` exactly as given, so the caller passes the key of last year's month. A month
// not in the map still gives one line, with a total of zero.
std::vector<std::string> lastYearFact(const std::string& month, const ByMonth& byMonth) {
    const auto found = byMonth.find(month);
    return {clinicLastYearFact(found == byMonth.end() ? DayList() : clinicDayList(found->second))};
}

// A month not in the map gives 0.
double noShowPercent(const std::string& month, const ByMonth& byMonth) {
    const auto found = byMonth.find(month);
    return clinicNoShowPercent(found == byMonth.end() ? DayList() : clinicDayList(found->second));
}

// Closed days are left out before anything else, so they count in no sum, average or number of
// days, and the as-of day is an open one.
ReportData build(const ClinicData& data, ReportPeriod period) {
    DayList open;
    for (const auto& day : data.days) {
        if (day.open) open.push_back(&day);
    }
    // Without an open day there is no as-of day, and back() below would be undefined on an empty
    // list.
    if (open.empty()) return ReportData{"데이터 없음", {}, {}, {}, {}, {}};
    // The as-of day is the latest date, and every window the days before it, whatever the file's order.
    open = ReportMath::inDateOrder(std::move(open));
    // Refers to the record in `data`, not to an element of `open`.
    const ClinicDay& asOf = *open.back();
    switch (period) {
    case ReportPeriod::daily:
        return clinicDaily(open, asOf);
    case ReportPeriod::weekly:
        return clinicWeekly(open, asOf);
    case ReportPeriod::monthly:
        break;
    }
    // Filled from the ordered list, so each month's days are in date order too.
    DayGroups byMonth;
    for (const ClinicDay* day : open)
        byMonth[clinicMonthKey(*day)].push_back(day);
    return clinicMonthly(data, byMonth, clinicMonthKey(asOf));
}

// Collects problems across the whole file instead of stopping at the first: days, then costs, then
// whether the report month has its costs.
std::vector<std::string> problems(const ClinicData& data) {
    using RecordShape::element;
    using RecordShape::quotedValue;
    RecordShape::Problems found;
    found.seen("org", data.org);
    // The check for an empty list comes first because none_of is true of an empty range, which
    // would report the same lack twice.
    if (found.holds("days", data.days.size()) &&
        std::none_of(data.days.begin(), data.days.end(), [](const ClinicDay& day) { return day.open; }))
        found.add("days", "진료한 날의 기록이 없다");
    // Lives outside the loop so that a date can be compared with those of earlier records.
    RecordShape::Keys dates("days", "날짜");
    // The latest month with an open day on a valid date, which is the month `build` reports on.
    std::optional<std::string> lastMonth;
    for (size_t index = 0; index < data.days.size(); ++index) {
        const ClinicDay& day = data.days[index];
        const std::string record = element("days", index);
        const auto calendarDay = RecordShape::datedDay(found, dates, record, index, day.date, day.weekday);
        found.integers<ClinicDay>(record, day, clinicDayFields, day.date);
        found.parts<ClinicDay>(record, day, clinicBooked, clinicBookedParts, day.date);
        found.parts<ClinicDay>(record, day, clinicVisits, clinicVisitParts, day.date);
        // Closed days do not set the report month, as in `build`. A date that failed its check is
        // left out because, as text, it could sort after the real months.
        if (day.open && calendarDay) {
            const std::string month = clinicMonthKey(day);
            if (!lastMonth || month > *lastMonth) lastMonth = month;
        }
    }
    RecordShape::Keys months("costs", "달");
    for (size_t index = 0; index < data.costs.size(); ++index) {
        const ClinicMonthCost& cost = data.costs[index];
        const std::string record = element("costs", index);
        // Only a month that passes its check is claimed, so a malformed one is not also compared
        // for duplicates and cannot stand in for the report month's costs.
        if (found.month(record + ".month", cost.month))
            months.claim(found, record + ".month " + quotedValue(cost.month), cost.month, index);
        found.integers<ClinicMonthCost>(record, cost, clinicCostFields, cost.month);
    }
    // Only the report month's costs enter the report.
    if (lastMonth && !months.contains(*lastMonth)) found.add("costs", *lastMonth + "의 고정비 기록이 없다");
    return found.lines();
}

// `clinicFile` describes which members the file may have, and `problems` checks the values once
// they are read.
ClinicData read(const std::filesystem::path& file) {
    return RecordFile::read<ClinicData>(file, clinicFile, problems);
}

} // namespace vel::ClinicReport
