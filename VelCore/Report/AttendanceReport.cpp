#include "VelCore/Report/AttendanceReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Report/ReportMath.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel {

namespace {

// 09:00: time before it is not worked time.
constexpr int64_t workStart = 9 * 60;
// 09:11: the first minute that counts as late.
constexpr int64_t lateFrom = 9 * 60 + 11;

// A decimal integer with an optional sign and nothing else; nothing when it does not fit 64 bits.
std::optional<int64_t> clockPiece(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string attendanceJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// "09-03, 09-15": the month and day of each date.
std::string attendanceMonthDays(const std::vector<std::string>& dates) {
    std::vector<std::string> parts;
    for (const auto& date : dates)
        parts.emplace_back(ReportMath::suffix(date, 5));
    return attendanceJoined(parts, ", ");
}

} // namespace

void to_json(nlohmann::json& json, const StaffMonth& month) {
    json = {{"staff", month.staff}, {"days", month.days},
            {"hours", month.hours}, {"overtime", month.overtime},
            {"lates", month.lates}, {"missing", month.missing},
            {"pay", month.pay}};
}

void from_json(const nlohmann::json& json, StaffMonth& month) {
    namespace fields = quarn::JSONFields;
    fields::requireObject(json);
    month.staff = fields::required<Staff>(json, "staff");
    month.days = fields::requiredInt64(json, "days");
    month.hours = fields::required<double>(json, "hours");
    month.overtime = fields::required<double>(json, "overtime");
    month.lates = fields::required<std::vector<std::string>>(json, "lates");
    month.missing = fields::required<std::vector<std::string>>(json, "missing");
    month.pay = fields::requiredInt64(json, "pay");
}

namespace AttendanceReport {

std::optional<int64_t> minutes(std::string_view time) {
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= time.size()) {
        const size_t end = std::min(time.find(':', start), time.size());
        const std::string_view piece = time.substr(start, end - start);
        if (!piece.empty()) {
            if (const auto number = clockPiece(piece)) numbers.push_back(*number);
        }
        start = end + 1;
    }
    // A clock reads 00:00 to 23:59; "25:99" is no time of any day.
    if (numbers.size() != 2 || numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59)
        return std::nullopt;
    return numbers[0] * 60 + numbers[1];
}

std::vector<std::string> problems(const AttendanceData& data) {
    std::vector<std::string> found;
    auto who = [&](const Punch& punch) {
        for (const auto& staff : data.staff) {
            if (staff.id == punch.staff) return staff.name + " " + punch.date;
        }
        return punch.staff + " " + punch.date;
    };
    for (size_t index = 0; index < data.punches.size(); ++index) {
        const Punch& punch = data.punches[index];
        const std::string record = "punches[" + std::to_string(index) + "]";
        if (!KoreanCalendar::date(punch.date)) {
            found.push_back(record + ".date '" + punch.date + "': 없는 날짜다 (" + who(punch) + ")");
            continue;
        }
        bool readable = true;
        for (const auto& [key, time] : {std::pair{"inTime", &punch.inTime}, std::pair{"outTime", &punch.outTime}}) {
            if (*time && !minutes(**time)) {
                found.push_back(record + "." + key + " '" + **time + "': 00:00~23:59의 시각이 아니다 (" +
                                who(punch) + ")");
                readable = false;
            }
        }
        if (!readable || !punch.inTime || !punch.outTime) continue;
        if (*minutes(*punch.outTime) < *minutes(*punch.inTime))
            found.push_back(record + ": 퇴근(" + *punch.outTime + ")이 출근(" + *punch.inTime + ")보다 이르다 (" +
                            who(punch) + ")");
    }
    if (found.size() > 1) {
        const size_t more = found.size() - 1;
        found.resize(1);
        found[0] += " (외 " + std::to_string(more) + "건)";
    }
    return found;
}

StaffMonth staffMonth(const Staff& staff, const AttendanceData& data) {
    StaffMonth month{staff, 0, 0, 0, {}, {}, 0};
    for (const auto& punch : data.punches) {
        if (punch.staff != staff.id) continue;
        ++month.days;
        const auto day = KoreanCalendar::date(punch.date);
        if (!day) continue;
        const bool saturday = KoreanCalendar::weekday(*day) == 7;
        const double standard = saturday ? 4 : 8;
        const double breakHours = saturday ? 0 : 1;
        const auto clockIn = punch.inTime ? minutes(*punch.inTime) : std::nullopt;
        if (!clockIn) {
            month.missing.push_back(punch.date);
            continue;
        }
        if (*clockIn >= lateFrom) month.lates.push_back(punch.date);
        const auto clockOut = punch.outTime ? minutes(*punch.outTime) : std::nullopt;
        if (!clockOut) {
            // A forgotten clock-out still pays the day's standard hours.
            month.missing.push_back(punch.date);
            month.hours += standard;
            continue;
        }
        const double span =
            static_cast<double>(*clockOut) - static_cast<double>(std::max(*clockIn, workStart));
        const double worked = span / 60 - breakHours;
        const double excess = std::max(worked - standard, 0.0);
        const double overtime = std::floor(2 * excess) * 0.5;
        month.hours += std::min(standard, worked) + overtime;
        month.overtime += overtime;
    }
    month.pay = pay(month.hours, month.overtime, staff.hourlyWage);
    return month;
}

std::vector<StaffMonth> staffMonths(const AttendanceData& data) {
    std::vector<StaffMonth> months;
    months.reserve(data.staff.size());
    for (const auto& staff : data.staff)
        months.push_back(staffMonth(staff, data));
    return months;
}

int64_t pay(double hours, double overtime, int64_t hourlyWage) {
    const auto wage = static_cast<double>(hourlyWage);
    return payable((hours - overtime) * wage + wage * 1.5 * overtime);
}

int64_t payable(double amount) {
    const int64_t won = ReportMath::truncated(amount);
    return won - won % 10;
}

ReportData build(const AttendanceData& data) {
    const auto months = staffMonths(data);
    int64_t total = 0;
    double overtime = 0;
    size_t lates = 0;
    size_t missing = 0;
    for (const auto& month : months) {
        total = ReportMath::add(total, month.pay);
        overtime += month.overtime;
        lates += month.lates.size();
        missing += month.missing.size();
    }
    const auto grouped = [](int64_t value) { return quarn::Format::grouped(value); };

    ReportData report;
    report.title = data.month + " 근태·급여";
    report.facts = {
        "기간: " + data.month + " (휴진 " + attendanceJoined(data.closedDays, ", ") + ")",
        "직원 " + std::to_string(data.staff.size()) + "명, 지급 예정 총액 " + grouped(total) + "원",
        "규칙: 평일 09:00~18:00(휴게 1시간) 8시간, 토요일 09:00~13:00 4시간, 09:10 넘어 출근하면 지각, "
        "연장은 30분 "
        "단위로 1.5배",
    };
    report.kpis = {
        {"지급 예정 총액", quarn::Format::manwon(total), std::nullopt, KPI::Trend::flat, true},
        {"연장 근무", ReportMath::oneDecimal(overtime) + "시간", std::nullopt, KPI::Trend::flat, false},
        {"지각", std::to_string(lates) + "회", std::nullopt, KPI::Trend::flat, false},
        {"기록 누락", std::to_string(missing) + "건", std::nullopt, KPI::Trend::flat, false},
    };

    ChartSpec chart{"직원별 근무시간", ChartSpec::Kind::bar, {}, {}, "시간", true};
    auto& worked = chart.series["근무"];
    auto& extra = chart.series["연장"];
    TableSpec table{
        "직원별 근무·급여 (예시 계산)", {"이름", "직무", "근무일", "근무시간", "연장", "지급 예정"}, {}, {}};
    for (size_t row = 0; row < months.size(); ++row) {
        const StaffMonth& month = months[row];
        const Staff& staff = month.staff;
        std::string line = staff.name + "(" + staff.role + ", 시급 " + grouped(staff.hourlyWage) +
                           "원): 근무일 " + std::to_string(month.days) + "일, " +
                           ReportMath::oneDecimal(month.hours) + "시간, 연장 " +
                           ReportMath::oneDecimal(month.overtime) + "시간, 지각 " +
                           std::to_string(month.lates.size()) + "회";
        if (!month.lates.empty()) line += "(" + attendanceJoined(month.lates, ", ") + ")";
        line += ", 기록 누락 " + std::to_string(month.missing.size()) + "건";
        if (!month.missing.empty()) line += "(" + attendanceJoined(month.missing, ", ") + ")";
        line += ", 지급 예정 " + grouped(month.pay) + "원";
        report.facts.push_back(std::move(line));

        chart.labels.push_back(staff.name);
        worked.push_back(month.hours);
        extra.push_back(month.overtime);
        table.rows.push_back({staff.name, staff.role, std::to_string(month.days) + "일",
                              ReportMath::oneDecimal(month.hours), ReportMath::oneDecimal(month.overtime),
                              grouped(month.pay) + "원"});

        std::vector<std::string> notes;
        if (!month.missing.empty()) notes.push_back("기록 누락 " + attendanceMonthDays(month.missing));
        if (!month.lates.empty()) notes.push_back("지각 " + attendanceMonthDays(month.lates));
        if (month.overtime >= 4.0) notes.push_back("연장 " + ReportMath::oneDecimal(month.overtime) + "시간");
        if (!notes.empty()) {
            const std::string note = attendanceJoined(notes, " · ");
            table.flagged[static_cast<int64_t>(row)] = note;
            report.flags.push_back(staff.name + " " + note);
        }
    }
    report.charts = {std::move(chart)};
    report.tables = {std::move(table)};
    return report;
}

} // namespace AttendanceReport

} // namespace vel

size_t std::hash<vel::StaffMonth>::operator()(const vel::StaffMonth& month) const noexcept {
    // 0.0 and -0.0 compare equal, so they hash alike.
    const auto hours = month.hours == 0 ? 0.0 : month.hours;
    const auto overtime = month.overtime == 0 ? 0.0 : month.overtime;
    return quarn::hashFields(month.staff.id, month.staff.name, month.staff.role, month.staff.hourlyWage,
                             month.days, hours, overtime, month.lates, month.missing, month.pay);
}
