/*
 * Works out each staff member's hours, lateness, gaps and pay for one month from clock punches,
 * and turns them into a report. `read` loads a file under the rules in `problems`. `build` takes
 * the figures from `staffMonths`, which groups the punches by person and lets `attendanceMonth` go
 * through each person's days and end with `pay`. Times are handled as minutes since midnight, and
 * staff ids are matched through RecordShape::keyOf on both sides. The day rules sit in
 * `attendanceMonth` and again as text in the report's facts, so the two must change together.
 */
#include "VelCore/Report/AttendanceReport.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Report/RecordFile.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ReportMath.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel {

namespace {

// 09:00: time before it is not worked time.
constexpr int64_t workStart = 9 * 60;
// 09:11: the first minute that counts as late.
constexpr int64_t lateFrom = 9 * 60 + 11;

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
    // Takes the last five characters, so "2026-09-03" becomes "09-03"; the year is the same for
    // the whole report.
    for (const auto& date : dates)
        parts.emplace_back(ReportMath::suffix(date, 5));
    return attendanceJoined(parts, ", ");
}

} // namespace

// The key names must stay the same as those `from_json` reads, or a written month can't be read
// back.
void to_json(nlohmann::json& json, const StaffMonth& month) {
    json = {{"staff", month.staff}, {"days", month.days},
            {"hours", month.hours}, {"overtime", month.overtime},
            {"lates", month.lates}, {"missing", month.missing},
            {"pay", month.pay}};
}

// Fills `month` field by field, so a field that throws leaves the earlier ones already changed.
// Each key is required; none falls back to a default.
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
    // "H:MM" or "HH:MM": one or two digits of hours, a colon, two digits of minutes, nothing else.
    const size_t colon = time.find(':');
    // Also turns away text without a colon, since npos is neither 1 nor 2. Together with the
    // length check this fixes the shape: "9:05" has its colon at 1 and length 4, while "09:5" has
    // length 4 where 5 is needed.
    if (colon != 1 && colon != 2) return std::nullopt;
    if (time.size() != colon + 3) return std::nullopt;
    int64_t hours = 0;
    int64_t minute = 0;
    // One pass fills both parts, choosing by the side of the colon. A second colon fails the digit
    // test, and with at most two digits a part can't overflow.
    for (size_t index = 0; index < time.size(); ++index) {
        if (index == colon) continue;
        const char digit = time[index];
        if (digit < '0' || digit > '9') return std::nullopt;
        int64_t& part = index < colon ? hours : minute;
        part = part * 10 + (digit - '0');
    }
    // A clock reads 00:00 to 23:59; "25:99" is no time of any day.
    if (hours > 23 || minute > 59) return std::nullopt;
    // Minutes since midnight: "09:11" gives 9 * 60 + 11 = 551, which is `lateFrom`.
    return hours * 60 + minute;
}

std::vector<std::string> problems(const AttendanceData& data) {
    using RecordShape::element;
    using RecordShape::quotedValue;
    RecordShape::Problems found;
    const auto month = found.month("month", data.month);
    // A day of the file's month, when the month is known.
    const auto inMonth = [&](const std::string& where, const std::string& date, KoreanCalendar::Day day,
                             std::string_view record) {
        // When the file's own month can't be read, every date passes, so that one bad month is not
        // repeated as a problem for each date. Otherwise "2026-10-01" in a file for "2026-09" is
        // reported.
        if (!month || KoreanCalendar::month(day) == data.month) return true;
        found.add(where + " " + quotedValue(date), data.month + " 밖의 날짜다", record);
        return false;
    };

    found.seen("org", data.org);
    // One record per person: someone listed twice, even under an id that only looks the same, would be paid
    // twice.
    RecordShape::Keys people("staff", "직원");
    // Names by id key, used below to label a punch with the person rather than the id.
    std::map<std::string, std::string> names;
    found.holds("staff", data.staff.size());
    for (size_t index = 0; index < data.staff.size(); ++index) {
        const Staff& member = data.staff[index];
        const std::string record = element("staff", index);
        if (found.seen(record + ".id", member.id, member.name))
            people.claim(found, record + ".id " + quotedValue(member.id), member.id, index, member.name);
        // Done even when the id was refused above, so that person's punches are not reported as
        // unknown staff too. For a repeated id the first name stays.
        names.try_emplace(RecordShape::keyOf(member.id), member.name);
        found.seen(record + ".name", member.name);
        found.seen(record + ".role", member.role, member.name);
        found.integer(record + ".hourlyWage", member.hourlyWage, RecordShape::wage, member.name);
    }

    // One record per person and day, of a listed person on a day of the month. A punch on a closed day is
    // kept: staff may come in then.
    RecordShape::Keys days("punches", "직원·날짜");
    found.holds("punches", data.punches.size());
    for (size_t index = 0; index < data.punches.size(); ++index) {
        const Punch& punch = data.punches[index];
        const std::string record = element("punches", index);
        // An unknown id stands in for the name in the label, so the remaining problems of that
        // punch can still be placed.
        const auto name = names.find(RecordShape::keyOf(punch.staff));
        const std::string who =
            RecordShape::label(name == names.end() ? punch.staff : name->second, punch.date);
        if (name == names.end())
            found.add(record + ".staff " + quotedValue(punch.staff), "staff에 없는 직원이다", punch.date);
        if (const auto day = found.date(record + ".date", punch.date, who)) {
            // The date's length is fixed, so date and id together name one person's day.
            if (inMonth(record + ".date", punch.date, *day, who))
                days.claim(found, record, punch.date + RecordShape::keyOf(punch.staff), index, who);
        }
        bool readable = true;
        // An absent time is no problem: it is a forgotten punch, which `attendanceMonth` counts as
        // missing. Only a time that is present and can't be read is reported, and both are looked
        // at before moving on.
        for (const auto& [key, time] :
             {std::pair{"inTime", &punch.inTime}, std::pair{"outTime", &punch.outTime}}) {
            if (*time && !minutes(**time)) {
                found.add(record + "." + key + " " + quotedValue(**time),
                          "H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다", who);
                readable = false;
            }
        }
        // Past this point both times are present and were parsed in the loop above, which is what
        // allows the unchecked dereferences below.
        if (!readable || !punch.inTime || !punch.outTime) continue;
        // A night shift past midnight cannot be told from a mistyped time: it is refused, saying why.
        const int64_t clockIn = *minutes(*punch.inTime);
        const int64_t clockOut = *minutes(*punch.outTime);
        // In at 22:00 and out at 06:00 gives 360 < 1320 and is refused. An equal pair gets its own
        // message because "earlier" would be untrue.
        if (clockOut < clockIn) {
            found.add(record, "퇴근(" + *punch.outTime + ")이 출근(" + *punch.inTime + ")보다 이르다", who);
        } else if (clockOut == clockIn) {
            found.add(record, "퇴근(" + *punch.outTime + ")이 출근(" + *punch.inTime + ")과 같다", who);
        }
    }

    // Unlike staff and punches, this list may be empty: no `holds` is asked of it.
    RecordShape::Keys closed("closedDays", "날짜");
    for (size_t index = 0; index < data.closedDays.size(); ++index) {
        const std::string& date = data.closedDays[index];
        const std::string where = element("closedDays", index);
        if (const auto day = found.date(where, date); day && inMonth(where, date, *day, {}))
            closed.claim(found, where + " " + quotedValue(date), date, index);
    }
    return found.lines();
}

namespace {

// One member's month over their punches, in date order.
StaffMonth attendanceMonth(const Staff& staff, const std::vector<const Punch*>& punches) {
    StaffMonth month{staff, 0, 0, 0, {}, {}, 0};
    for (const Punch* record : ReportMath::inDateOrder(punches)) {
        const Punch& punch = *record;
        // Counted before the times are looked at, so a day with a missing time is still a day
        // worked.
        ++month.days;
        const auto day = KoreanCalendar::date(punch.date);
        if (!day) continue;
        // Day 7 is Saturday in this numbering. The other six days, Sunday included, share the
        // eight-hour standard and one-hour break.
        const bool saturday = KoreanCalendar::weekday(*day) == 7;
        const double standard = saturday ? 4 : 8;
        const double breakHours = saturday ? 0 : 1;
        const auto clockIn = punch.inTime ? minutes(*punch.inTime) : std::nullopt;
        // Without a clock-in the day adds no hours, even if there is a clock-out. The date is
        // listed once, also when both times are missing.
        if (!clockIn) {
            month.missing.push_back(punch.date);
            continue;
        }
        // Judged before the clock-out is looked at, so a late day with a forgotten clock-out is in
        // both lists. 09:10 is 550 and on time; 09:11 is 551 and late.
        if (*clockIn >= lateFrom) month.lates.push_back(punch.date);
        const auto clockOut = punch.outTime ? minutes(*punch.outTime) : std::nullopt;
        if (!clockOut) {
            // A forgotten clock-out still pays the day's standard hours.
            month.missing.push_back(punch.date);
            month.hours += standard;
            continue;
        }
        // Clocking in early gains nothing: 08:30 to 18:00 counts from 540 to 1080, which is 9
        // hours and 8 after the break.
        const double span =
            static_cast<double>(*clockOut) - static_cast<double>(std::max(*clockIn, workStart));
        // A stay shorter than the break, or over before 09:00, is no time worked, never less.
        const double worked = std::max(span / 60 - breakHours, 0.0);
        const double excess = std::max(worked - standard, 0.0);
        // Overtime is cut down to whole half hours. On a weekday from 09:00 to 19:20, 620 minutes
        // less the break are about 9.33 hours, the excess is 1.33, and floor(2.67) * 0.5 gives
        // 1.0. The day then adds 8 + 1 = 9 hours, so `hours` already includes the overtime.
        // Leaving at 15:00 adds 5 hours and no overtime.
        const double overtime = std::floor(2 * excess) * 0.5;
        month.hours += std::min(standard, worked) + overtime;
        month.overtime += overtime;
    }
    // Priced once over the month's sums, so the rounding down in `payable` happens once per person
    // and not once per day.
    month.pay = pay(month.hours, month.overtime, staff.hourlyWage);
    return month;
}

constexpr RecordShape::Member attendanceStaffMembers[] = {{"id"}, {"name"}, {"role"}, {"hourlyWage"}};
constexpr RecordShape::Members attendanceStaff{attendanceStaffMembers};
constexpr RecordShape::Member attendancePunchMembers[] = {{"staff"}, {"date"}, {"inTime"}, {"outTime"}};
constexpr RecordShape::Members attendancePunch{attendancePunchMembers};
constexpr RecordShape::Member attendanceFileMembers[] = {
    {"org"},        {"month"},  {"staff", &attendanceStaff}, {"punches", &attendancePunch},
    {"closedDays"}, {"planted"}};
constexpr RecordShape::Members attendanceFile{attendanceFileMembers};

} // namespace

// Goes through all punches for one person; for the whole staff `staffMonths` does it in a single
// pass. Both end in `attendanceMonth`, so the figures agree. The pointers refer into `data` and
// are not kept after the call.
StaffMonth staffMonth(const Staff& staff, const AttendanceData& data) {
    const std::string id = RecordShape::keyOf(staff.id);
    std::vector<const Punch*> punches;
    for (const auto& punch : data.punches) {
        if (RecordShape::keyOf(punch.staff) == id) punches.push_back(&punch);
    }
    return attendanceMonth(staff, punches);
}

std::vector<StaffMonth> staffMonths(const AttendanceData& data) {
    // The punches grouped once by person, as people read the ids.
    std::map<std::string, std::vector<const Punch*>> byStaff;
    for (const auto& punch : data.punches)
        byStaff[RecordShape::keyOf(punch.staff)].push_back(&punch);
    const std::vector<const Punch*> none;
    std::vector<StaffMonth> months;
    months.reserve(data.staff.size());
    // Follows the staff list, so the result has one month per member in that order. Someone
    // without punches gets zeros instead of being left out.
    for (const auto& staff : data.staff) {
        const auto found = byStaff.find(RecordShape::keyOf(staff.id));
        months.push_back(attendanceMonth(staff, found == byStaff.end() ? none : found->second));
    }
    return months;
}

AttendanceData read(const std::filesystem::path& file) {
    return RecordFile::read<AttendanceData>(file, attendanceFile, problems);
}

// `hours` includes the overtime, so it is taken out before the normal rate is applied and added
// back at one and a half. 9 hours with 1 of overtime at 10000 give 8 * 10000 + 15000 = 95000.
// Passing hours without the overtime would underpay.
int64_t pay(double hours, double overtime, int64_t hourlyWage) {
    const auto wage = static_cast<double>(hourlyWage);
    return payable((hours - overtime) * wage + wage * 1.5 * overtime);
}

int64_t payable(double amount) {
    const int64_t won = ReportMath::truncated(amount);
    // Drops the last digit of the whole amount: 12345 - 5 = 12340. The remainder takes the sign of
    // `won`, so a negative amount moves toward zero.
    return won - won % 10;
}

ReportData build(const AttendanceData& data) {
    const auto months = staffMonths(data);
    int64_t total = 0;
    double overtime = 0;
    size_t lates = 0;
    size_t missing = 0;
    for (const auto& month : months) {
        // Adds the amounts already rounded per person, so the total matches the sum of the rows
        // shown.
        total = ReportMath::add(total, month.pay);
        overtime += month.overtime;
        lates += month.lates.size();
        missing += month.missing.size();
    }
    const auto grouped = [](int64_t value) { return quarn::Format::grouped(value); };

    // Sorted in a copy because the input is const. Dates written year first sort as text in
    // calendar order.
    std::vector<std::string> closedDays = data.closedDays;
    std::sort(closedDays.begin(), closedDays.end());

    ReportData report;
    report.title = data.month + " 근태·급여";
    // The rule text is fixed and not made from the constants: "09:10 넘어" stands for `lateFrom`,
    // and the hours, break and half-hour steps repeat what `attendanceMonth` does.
    report.facts = {
        "기간: " + data.month + " (휴진 " + attendanceJoined(closedDays, ", ") + ")",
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

    // One bar a person: no bar is a latest period to stand out.
    ChartSpec chart{"직원별 근무시간", ChartSpec::Kind::bar, {}, {}, "시간", false};
    // Both references point into `chart`, so they may be used only until it is moved into the
    // report. The first series holds all hours including overtime, so the second is a part of it
    // and not an addition to it.
    auto& worked = chart.series["근무"];
    auto& extra = chart.series["연장"];
    TableSpec table{
        "직원별 근무·급여 (예시 계산)", {"이름", "직무", "근무일", "근무시간", "연장", "지급 예정"}, {}, {}};
    for (size_t row = 0; row < months.size(); ++row) {
        const StaffMonth& month = months[row];
        const Staff& staff = month.staff;
        // The counts of late and missing days are always written, even when 0; the dates in
        // parentheses follow only when there are some.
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
        // The limit is inclusive, and the comparison is exact because overtime is a sum of half
        // hours: 3.5 raises nothing, 4.0 does.
        if (month.overtime >= 4.0) notes.push_back("연장 " + ReportMath::oneDecimal(month.overtime) + "시간");
        if (!notes.empty()) {
            const std::string note = attendanceJoined(notes, " · ");
            // The same note goes to two places: by row number for the table, and with the person's
            // name in front for the report's flags.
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

// Takes the staff record apart into its own fields. Values that compare equal must hash alike, so
// a field that equality ignores must not be added here.
size_t std::hash<vel::StaffMonth>::operator()(const vel::StaffMonth& month) const noexcept {
    // 0.0 and -0.0 compare equal, so they hash alike.
    const auto hours = month.hours == 0 ? 0.0 : month.hours;
    const auto overtime = month.overtime == 0 ? 0.0 : month.overtime;
    return quarn::hashFields(month.staff.id, month.staff.name, month.staff.role, month.staff.hourlyWage,
                             month.days, hours, overtime, month.lates, month.missing, month.pay);
}
