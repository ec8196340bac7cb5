#include "VelCore/Report/AcademyReport.h"

#include <algorithm>
#include <set>

#include "VelCore/Report/ReportMath.h"

namespace vel::AcademyReport {

namespace {

using ReportMath::money;
using ReportMath::oneDecimal;
using ReportMath::rate;

std::string academyCount(size_t count) {
    return std::to_string(count);
}

template <typename Value>
double academyMean(const std::map<std::string, Value>& values, const std::vector<std::string>& ids) {
    double total = 0;
    size_t present = 0;
    for (const auto& id : ids) {
        const auto found = values.find(id);
        if (found == values.end()) continue;
        total += static_cast<double>(found->second);
        ++present;
    }
    return present == 0 ? 0 : total / static_cast<double>(present);
}

std::string academyJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

} // namespace

double meanRate(const std::map<std::string, double>& rates, const std::vector<std::string>& ids) {
    return academyMean(rates, ids);
}

double meanScore(const std::map<std::string, int64_t>& scores, const std::vector<std::string>& ids) {
    return academyMean(scores, ids);
}

ReportData build(const AcademyData& data, ReportPeriod) {
    // Without any month both ends are an empty month: every rate and score 0, every student unpaid.
    const AcademyMonth none;
    const AcademyMonth& first = data.months.empty() ? none : data.months.front();
    const AcademyMonth& last = data.months.empty() ? none : data.months.back();
    const std::set<std::string> paid(last.paid.begin(), last.paid.end());

    ReportData report;
    report.title = data.name + " 운영 리포트 (" + last.month + ")";
    report.facts.push_back("기간: " + first.month + " ~ " + last.month + ", 원생 " +
                           academyCount(data.students.size()) + "명, 반 " +
                           academyCount(data.classes.size()) + "개");

    TableSpec table{
        "반별 현황", {"반", "원생", "출석(4월)", "출석(9월)", "점수(4월)", "점수(9월)", "미납"}, {}, {}};
    ChartSpec chart{"반별 출석률 (%)", ChartSpec::Kind::line, {}, {}, "%", true};
    for (const auto& month : data.months)
        chart.labels.push_back(std::string(ReportMath::suffix(month.month, 2)) + "월");

    for (size_t row = 0; row < data.classes.size(); ++row) {
        const std::string& name = data.classes[row];
        std::vector<std::string> ids;
        for (const auto& student : data.students) {
            if (student.className == name) ids.push_back(student.id);
        }
        const size_t unpaid = static_cast<size_t>(
            std::count_if(ids.begin(), ids.end(), [&](const std::string& id) { return !paid.contains(id); }));
        const double firstRate = meanRate(first.attendance, ids);
        const double lastRate = meanRate(last.attendance, ids);
        const double firstScore = meanScore(first.score, ids);
        const double lastScore = meanScore(last.score, ids);
        table.rows.push_back({name, academyCount(ids.size()) + "명", rate(firstRate), rate(lastRate),
                              oneDecimal(firstScore), oneDecimal(lastScore), academyCount(unpaid) + "명"});

        // Strict: a fall of exactly six points or a rise of exactly five raises nothing.
        std::vector<std::string> notes;
        if (lastRate < firstRate - 0.06) notes.push_back("출석률 하락");
        if (lastScore > firstScore + 5.0) notes.push_back("점수 상승");
        if (!notes.empty()) table.flagged[static_cast<int64_t>(row)] = academyJoined(notes, " · ");

        report.facts.push_back(name + ": 원생 " + academyCount(ids.size()) + "명, 출석률 " + rate(firstRate) +
                               " → " + rate(lastRate) + ", 평균 점수 " + oneDecimal(firstScore) + " → " +
                               oneDecimal(lastScore) + ", 9월 미납 " + academyCount(unpaid) + "명");

        // A class named twice has the same students, so both rows give the same series.
        auto& series = chart.series[name];
        series.clear();
        for (const auto& month : data.months)
            series.push_back(meanRate(month.attendance, ids) * 100);
    }

    int64_t collected = 0;
    int64_t billed = 0;
    std::vector<std::string> unpaidNames;
    for (const auto& student : data.students) {
        billed = ReportMath::add(billed, student.fee);
        if (paid.contains(student.id)) {
            collected = ReportMath::add(collected, student.fee);
        } else {
            unpaidNames.push_back(student.name);
        }
    }
    report.facts.push_back("9월 수납: " + money(collected) + " / 청구 " + money(billed) + ", 미납 " +
                           academyCount(unpaidNames.size()) + "명(" + academyJoined(unpaidNames, ", ") + ")");

    // std::map keeps the names in ascending order.
    std::vector<std::string> costs;
    for (const auto& [name, amount] : data.monthlyFixed)
        costs.push_back(name + " " + money(amount));
    report.facts.push_back("고정비: " + academyJoined(costs, ", "));

    const double share = static_cast<double>(collected) / static_cast<double>(billed <= 1 ? 1 : billed);
    report.kpis = {
        {"9월 수납", money(collected), "청구의 " + rate(share), KPI::Trend::flat, true},
        {"미납", academyCount(unpaidNames.size()) + "명", std::nullopt, KPI::Trend::flat, false},
        {"원생", academyCount(data.students.size()) + "명", std::nullopt, KPI::Trend::flat, true},
    };
    report.charts = {std::move(chart)};
    for (const auto& [row, note] : table.flagged)
        report.flags.push_back(data.classes[static_cast<size_t>(row)] + " " + note);
    report.tables = {std::move(table)};
    return report;
}

std::vector<std::string> problems(const AcademyData& data) {
    if (data.months.empty()) return {"월별 기록이 없다"};
    return {};
}

} // namespace vel::AcademyReport
