#include "VelCore/Report/ClinicReport.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "QuarnSupport/Format.h"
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

int64_t clinicRevenue(const ClinicDay& day) {
    return ReportMath::add(day.insurance, day.nonInsurance);
}

int64_t clinicRevenueOf(const DayList& days) {
    int64_t total = 0;
    for (const ClinicDay* day : days)
        total = ReportMath::add(total, clinicRevenue(*day));
    return total;
}

int64_t clinicSum(const DayList& days, int64_t ClinicDay::*field) {
    int64_t total = 0;
    for (const ClinicDay* day : days)
        total = ReportMath::add(total, day->*field);
    return total;
}

DayList clinicDayList(const std::vector<ClinicDay>& days) {
    DayList list;
    list.reserve(days.size());
    for (const auto& day : days)
        list.push_back(&day);
    return list;
}

double clinicNoShowPercent(const DayList& days) {
    const int64_t booked = std::max<int64_t>(1, clinicSum(days, &ClinicDay::booked));
    return static_cast<double>(clinicSum(days, &ClinicDay::noShows)) / static_cast<double>(booked) * 100;
}

std::string clinicLastYearFact(const DayList& days) {
    return "작년 같은 달 매출: " + money(clinicRevenueOf(days));
}

std::string clinicMonthKey(const ClinicDay& day) {
    return std::string(ReportMath::prefix(day.date, 7));
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> clinicInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 2026-09 gives 2025-09; nothing when the year is not a number.
std::optional<std::string> clinicLastYearKey(const std::string& month) {
    const std::string year = ReportMath::prefix(month, 4);
    const auto number = clinicInteger(year);
    if (!number || *number == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return std::to_string(*number - 1) + month.substr(year.size());
}

// "2026년 9월 경영 리포트".
std::string clinicMonthTitle(const std::string& month) {
    const std::string digits = ReportMath::suffix(month, 2);
    const auto number = clinicInteger(digits);
    return std::string(ReportMath::prefix(month, 4)) + "년 " +
           (number ? std::to_string(*number) : std::string(digits)) + "월 경영 리포트";
}

std::string clinicCount(int64_t count) {
    return std::to_string(count);
}

// Seoul's calendar date `days` before `date`; the date text itself when it is no date.
std::string clinicCutOff(const std::string& date, int days) {
    const auto day = KoreanCalendar::date(date);
    if (!day) return date;
    return KoreanCalendar::string(*day - std::chrono::days(days));
}

ReportData clinicDaily(const DayList& open, const ClinicDay& today) {
    DayList sameWeekday;
    for (const ClinicDay* day : open) {
        if (day->weekday == today.weekday && day->date < today.date) sameWeekday.push_back(day);
    }
    if (sameWeekday.size() > 4) sameWeekday.erase(sameWeekday.begin(), sameWeekday.end() - 4);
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

ReportData clinicWeekly(const DayList& open, const ClinicDay& asOf) {
    // Calendar days in Seoul, compared as date texts: the machine's zone plays no part.
    const std::string weekCut = clinicCutOff(asOf.date, 7);
    const std::string previousCut = clinicCutOff(asOf.date, 14);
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
    const std::string firstDate = week.empty() ? std::string() : week.front()->date;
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
    auto& values = chart.series["매출"];
    for (const ClinicDay* day : week) {
        chart.labels.push_back(std::string(ReportMath::weekdayName(day->weekday)) + " " +
                               std::string(ReportMath::suffix(day->date, 2)));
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
    double noShowRate = 0;

    explicit ClinicMonthFigures(const DayList& days)
        : revenue(clinicRevenueOf(days)), insurance(clinicSum(days, &ClinicDay::insurance)),
          nonInsurance(clinicSum(days, &ClinicDay::nonInsurance)),
          visits(clinicSum(days, &ClinicDay::visits)), newPatients(clinicSum(days, &ClinicDay::newPatients)),
          implants(clinicSum(days, &ClinicDay::implants)), noShows(clinicSum(days, &ClinicDay::noShows)),
          booked(std::max<int64_t>(1, clinicSum(days, &ClinicDay::booked))),
          noShowRate(static_cast<double>(noShows) / static_cast<double>(booked)) {}
};

ReportData clinicMonthly(const ClinicData& data, const DayGroups& byMonth,
                         const std::vector<std::string>& months) {
    const std::string& month = months.back();
    const std::string& previousMonth = months.size() > 1 ? months[months.size() - 2] : month;
    const auto& days = byMonth.at(month);
    const ClinicMonthFigures now(days);
    const ClinicMonthFigures before(byMonth.at(previousMonth));

    // A month without a cost record counts no fixed costs; `problems` reports it.
    ClinicMonthCost cost;
    const auto found = std::find_if(data.costs.begin(), data.costs.end(),
                                    [&](const ClinicMonthCost& record) { return record.month == month; });
    if (found != data.costs.end()) cost = *found;
    int64_t fixed = 0;
    for (int64_t part : {cost.salaries, cost.rent, cost.lease, cost.utilities, cost.marketing, cost.other})
        fixed = ReportMath::add(fixed, part);
    const int64_t variable =
        ReportMath::add(clinicSum(days, &ClinicDay::materials), clinicSum(days, &ClinicDay::lab));
    const auto revenue = static_cast<double>(now.revenue);
    const auto previousRevenue = static_cast<double>(before.revenue);
    const double variableRatio = static_cast<double>(variable) / std::max(1.0, revenue);
    const double marginRatio = std::max(0.01, 1 - variableRatio);
    const double breakEven = static_cast<double>(fixed) / marginRatio;
    const double profit = revenue - static_cast<double>(variable) - static_cast<double>(fixed);

    const size_t earlier = months.size() - 1;
    const size_t averaged = std::min<size_t>(6, earlier);
    double average = 0;
    if (averaged > 0) {
        for (size_t index = earlier - averaged; index < earlier; ++index)
            average += static_cast<double>(clinicRevenueOf(byMonth.at(months[index])));
        average /= static_cast<double>(averaged);
    }

    ReportData report;
    report.title = clinicMonthTitle(month);
    const std::string revenueChange = changeText(revenue, previousRevenue);
    const auto implants = static_cast<double>(now.implants);
    const auto previousImplants = static_cast<double>(before.implants);
    const auto newPatients = static_cast<double>(now.newPatients);
    const auto previousNewPatients = static_cast<double>(before.newPatients);
    report.kpis = {
        {"총매출", money(now.revenue), revenueChange, changeTrend(revenue, previousRevenue), true},
        {"예약 부도율", rate(now.noShowRate),
         ReportMath::signedOneDecimal((now.noShowRate - before.noShowRate) * 100) + "%p",
         changeTrend(now.noShowRate, before.noShowRate), false},
        {"임플란트", clinicCount(now.implants) + "건", changeText(implants, previousImplants),
         changeTrend(implants, previousImplants), true},
        {"신환", clinicCount(now.newPatients) + "명", changeText(newPatients, previousNewPatients),
         changeTrend(newPatients, previousNewPatients), true},
        {"손익분기 매출", money(breakEven), std::nullopt, KPI::Trend::flat, false},
        {"영업이익", money(profit), std::nullopt, profit < 0 ? KPI::Trend::down : KPI::Trend::up, true},
    };

    ChartSpec revenueChart{"월별 매출 (만원)", ChartSpec::Kind::bar, {}, {}, "만원", true};
    ChartSpec noShowChart{"월별 예약 부도율 (%)", ChartSpec::Kind::line, {}, {}, "%", true};
    auto& revenues = revenueChart.series["매출"];
    auto& noShowRates = noShowChart.series["부도율"];
    for (size_t index = months.size() - std::min<size_t>(12, months.size()); index < months.size(); ++index) {
        const std::string label = std::string(ReportMath::suffix(months[index], 2)) + "월";
        revenueChart.labels.push_back(label);
        noShowChart.labels.push_back(label);
        revenues.push_back(static_cast<double>(clinicRevenueOf(byMonth.at(months[index]))) / 10000.0);
        noShowRates.push_back(clinicNoShowPercent(byMonth.at(months[index])));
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

    report.facts = {
        "기간: " + month + " (진료일 " + clinicCount(static_cast<int64_t>(days.size())) + "일, 전월 " +
            clinicCount(static_cast<int64_t>(byMonth.at(previousMonth).size())) + "일)",
        "총매출: " + money(now.revenue) + " (전월 " + money(before.revenue) + ", " + revenueChange + ")",
        "최근 6개월 월평균 매출: " + money(average),
        "보험 진료 매출: " + money(now.insurance) + " · 비보험 매출: " + money(now.nonInsurance),
        "내원 환자: " + quarn::Format::grouped(now.visits) + "명 · 신환: " + clinicCount(now.newPatients) +
            "명 (전월 " + clinicCount(before.newPatients) + "명)",
        "예약 부도율: " + rate(now.noShowRate) + " (전월 " + rate(before.noShowRate) + ")",
        "임플란트: " + clinicCount(now.implants) + "건 (전월 " + clinicCount(before.implants) + "건)",
        "고정비: " + money(fixed) + " (마케팅비 " + money(cost.marketing) + ")",
        "변동비(재료·기공): " + money(variable) + " · 변동비율 " + rate(variableRatio),
        "손익분기 매출: " + money(breakEven),
        "영업이익(추정 아님, 계산값): " + money(profit),
    };
    if (const auto lastYear = clinicLastYearKey(month)) {
        if (const auto found = byMonth.find(*lastYear); found != byMonth.end())
            report.facts.push_back(clinicLastYearFact(found->second));
    }

    // Strict comparisons: a figure exactly on a threshold raises nothing.
    if (before.noShowRate * 1.3 < now.noShowRate) report.flags.push_back("예약 부도율이 전월보다 크게 높음");
    if (implants < previousImplants * 0.8) report.flags.push_back("임플란트 건수가 전월보다 20% 넘게 줄었음");
    if (revenue < average * 0.93) report.flags.push_back("매출이 최근 6개월 평균보다 7% 넘게 낮음");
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

constexpr ClinicCostField clinicCostFields[] = {
    {"salaries", &ClinicMonthCost::salaries, &RecordShape::amount},
    {"rent", &ClinicMonthCost::rent, &RecordShape::amount},
    {"lease", &ClinicMonthCost::lease, &RecordShape::amount},
    {"utilities", &ClinicMonthCost::utilities, &RecordShape::amount},
    {"marketing", &ClinicMonthCost::marketing, &RecordShape::amount},
    {"other", &ClinicMonthCost::other, &RecordShape::amount},
};

} // namespace

ByMonth daysByMonth(const std::vector<ClinicDay>& days) {
    ByMonth byMonth;
    for (const auto& day : days)
        byMonth[clinicMonthKey(day)].push_back(day);
    return byMonth;
}

std::vector<std::string> lastYearFact(const std::string& month, const ByMonth& byMonth) {
    const auto found = byMonth.find(month);
    return {clinicLastYearFact(found == byMonth.end() ? DayList() : clinicDayList(found->second))};
}

double noShowPercent(const std::string& month, const ByMonth& byMonth) {
    const auto found = byMonth.find(month);
    return clinicNoShowPercent(found == byMonth.end() ? DayList() : clinicDayList(found->second));
}

ReportData build(const ClinicData& data, ReportPeriod period) {
    DayList open;
    for (const auto& day : data.days) {
        if (day.open) open.push_back(&day);
    }
    if (open.empty()) return ReportData{"데이터 없음", {}, {}, {}, {}, {}};
    const ClinicDay& asOf = *open.back();
    switch (period) {
    case ReportPeriod::daily:
        return clinicDaily(open, asOf);
    case ReportPeriod::weekly:
        return clinicWeekly(open, asOf);
    case ReportPeriod::monthly:
        break;
    }
    DayGroups byMonth;
    for (const ClinicDay* day : open)
        byMonth[clinicMonthKey(*day)].push_back(day);
    std::vector<std::string> months;
    months.reserve(byMonth.size());
    for (const auto& entry : byMonth)
        months.push_back(entry.first);
    return clinicMonthly(data, byMonth, months);
}

std::vector<std::string> problems(const ClinicData& data) {
    using RecordShape::element;
    using RecordShape::quotedValue;
    RecordShape::Problems found;
    if (found.holds("days", data.days.size()) &&
        std::none_of(data.days.begin(), data.days.end(), [](const ClinicDay& day) { return day.open; }))
        found.add("days", "진료한 날의 기록이 없다");
    RecordShape::Keys dates("days", "날짜");
    std::optional<std::string> lastMonth;
    for (size_t index = 0; index < data.days.size(); ++index) {
        const ClinicDay& day = data.days[index];
        const std::string record = element("days", index);
        const auto calendarDay = RecordShape::datedDay(found, dates, record, index, day.date, day.weekday);
        found.integers<ClinicDay>(record, day, clinicDayFields, day.date);
        if (day.noShows > day.booked) {
            found.add(record,
                      "부도 " + clinicCount(day.noShows) + "건이 예약 " + clinicCount(day.booked) +
                          "건보다 많다",
                      day.date);
        }
        if (day.open && calendarDay) {
            const std::string month = clinicMonthKey(day);
            if (!lastMonth || month > *lastMonth) lastMonth = month;
        }
    }
    RecordShape::Keys months("costs", "달");
    for (size_t index = 0; index < data.costs.size(); ++index) {
        const ClinicMonthCost& cost = data.costs[index];
        const std::string record = element("costs", index);
        if (found.month(record + ".month", cost.month))
            months.claim(found, record + ".month " + quotedValue(cost.month), cost.month, index);
        found.integers<ClinicMonthCost>(record, cost, clinicCostFields, cost.month);
    }
    // Only the report month's costs enter the report.
    if (lastMonth && !months.contains(*lastMonth)) found.add("costs", *lastMonth + "의 고정비 기록이 없다");
    return found.lines();
}

} // namespace vel::ClinicReport
