/*
 * Turns an academy's monthly records into a report of facts, KPIs, one chart and one table, and
 * holds the rules those records must meet. `read` hands the member tables and `problems` to
 * RecordFile::read, and `build` later works on the data without checking it again. Students and
 * classes are joined through RecordShape::keyOf on both sides, so an id or name must go through it
 * before any lookup. `build` goes class by class for the attendance and score means, then once
 * over all students for the payments, and moves chart and table into the report last. Nothing is
 * kept between calls.
 */
#include "VelCore/Report/AcademyReport.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "VelCore/Report/RecordFile.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ReportMath.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel::AcademyReport {

namespace {

using ReportMath::money;
using ReportMath::oneDecimal;
using ReportMath::rate;

std::string academyCount(size_t count) {
    return std::to_string(count);
}

// Walks the ids rather than the map, so figures of students outside the class are left out. An id
// without a figure lowers neither the sum nor the count: for three ids with rates 0.9, 0.7 and
// none, the result is 1.6 / 2 = 0.8. An id given twice counts twice.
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

// The separator goes before every part but the first, so one part comes back unchanged and no
// parts give an empty string.
std::string academyJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// One month's attendance and scores by student, the students known by their ids as people read them.
struct AcademyFigures {
    std::map<std::string, double> attendance;
    std::map<std::string, int64_t> score;
};

// Rekeys both maps so that `build` can look them up with ids that went through keyOf as well. If
// two ids come to the same key, emplace keeps the first one met and drops the other; `problems`
// refuses such data.
AcademyFigures academyFigures(const AcademyMonth& month) {
    AcademyFigures figures;
    for (const auto& [id, rate] : month.attendance)
        figures.attendance.emplace(RecordShape::keyOf(id), rate);
    for (const auto& [id, score] : month.score)
        figures.score.emplace(RecordShape::keyOf(id), score);
    return figures;
}

// "9월", or "2026년 9월" `withYear`, of a "yyyy-MM" month; the text itself when it names no month, empty
// without a month.
std::string academyMonthName(const std::string& month, bool withYear) {
    // This check has to come first: substr and stoi below throw on text that is too short or has
    // no digits. For "2026-09" the two characters from position 5 are "09", which stoi reads as 9,
    // dropping the leading zero.
    if (!KoreanCalendar::monthStart(month)) return month;
    const std::string name = std::to_string(std::stoi(month.substr(5, 2))) + "월";
    return withYear ? month.substr(0, 4) + "년 " + name : name;
}

// "출석(4월)"; "출석" without a month.
std::string academyOf(const std::string& word, const std::string& month) {
    return month.empty() ? word : word + "(" + month + ")";
}

// "9월 수납"; "수납" without a month.
std::string academyWith(const std::string& month, const std::string& word) {
    return month.empty() ? word : month + " " + word;
}

// The shortest text that reads back as the same number ("1.7", "-0.5"), whatever the locale.
std::string academyShortest(double value) {
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the range up to `end`. The
    // shortest form of a double fits well within the 32 characters.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

constexpr RecordShape::Member academyStudentMembers[] = {{"id"}, {"name"}, {"className"}, {"fee"}};
constexpr RecordShape::Members academyStudent{academyStudentMembers};
// `attendance` and `score` carry no nested table because their keys are student ids, which are
// data and not declared members.
constexpr RecordShape::Member academyMonthMembers[] = {{"month"}, {"attendance"}, {"paid"}, {"score"}};
constexpr RecordShape::Members academyMonth{academyMonthMembers};
// The nested tables are held by address, so they must be declared above this one and live as long
// as it does. A member added to the file format has to be added here too.
constexpr RecordShape::Member academyFileMembers[] = {
    {"name"},         {"classes"}, {"students", &academyStudent}, {"months", &academyMonth},
    {"monthlyFixed"}, {"planted"}};
constexpr RecordShape::Members academyFile{academyFileMembers};

// The chart's month labels: "04월" while the months lie within twelve calendar months, where each names
// one month; the months themselves ("2025-04") when they span more.
std::vector<std::string> academyMonthLabels(const std::vector<AcademyMonth>& months) {
    std::vector<std::string> labels;
    if (months.empty()) return labels;
    // Steps back eleven months from the last one to find the earliest month that still shares no
    // month number with it. With "2026-03" last that is "2025-04": a first month of "2025-04" gets
    // short labels, while "2025-03" would make two labels "03월". If a step gives no month, the
    // loop stops and the full months are used.
    std::optional<std::string> earliest = months.back().month;
    for (int step = 1; step < 12 && earliest; ++step)
        earliest = ReportMath::monthBefore(*earliest);
    // Comparing the texts compares the dates, since year and month have fixed widths. Looking only
    // at the front is enough because the months run oldest first.
    const bool withinAYear = earliest && months.front().month >= *earliest;
    for (const auto& month : months)
        labels.push_back(withinAYear ? std::string(ReportMath::suffix(month.month, 2)) + "월" : month.month);
    return labels;
}

} // namespace

// Looks the ids up exactly as given, so the caller must bring map keys and ids in the same form;
// `build` passes both through keyOf.
double meanRate(const std::map<std::string, double>& rates, const std::vector<std::string>& ids) {
    return academyMean(rates, ids);
}

double meanScore(const std::map<std::string, int64_t>& scores, const std::vector<std::string>& ids) {
    return academyMean(scores, ids);
}

ReportData build(const AcademyData& data, ReportPeriod) {
    // Without any month both ends are an empty month: every rate and score 0, every student unpaid.
    const AcademyMonth none;
    // Both references point into `data` or at `none`, so nothing is copied and `none` must outlive
    // them. With a single month they name the same one: every comparison is then even and no class
    // is flagged.
    const AcademyMonth& first = data.months.empty() ? none : data.months.front();
    const AcademyMonth& last = data.months.empty() ? none : data.months.back();
    // Students, classes and their figures are known by their ids and names as people read them.
    std::set<std::string> paid;
    for (const auto& id : last.paid)
        paid.insert(RecordShape::keyOf(id));
    // Groups the students once, so each class row below is one lookup. A student whose class is
    // not in `classes` would appear in no row but still count in the payment totals; `problems`
    // refuses that.
    std::map<std::string, std::vector<std::string>> classIds;
    for (const auto& student : data.students)
        classIds[RecordShape::keyOf(student.className)].push_back(RecordShape::keyOf(student.id));
    const auto firstFigures = academyFigures(first);
    const auto lastFigures = academyFigures(last);
    // One entry per month in the order of the chart's labels, so each class's series has as many
    // points as there are labels. Made ahead of the class loop to avoid rekeying every month for
    // every class.
    std::vector<AcademyFigures> monthFigures;
    for (const auto& month : data.months)
        monthFigures.push_back(academyFigures(month));
    // Every month the report names is a month of the file: the first and the last.
    const bool sameYear = ReportMath::prefix(first.month, 4) == ReportMath::prefix(last.month, 4);
    // The year is shown on both names or on neither. "2025-11" to "2026-02" gives "2025년 11월" and
    // "2026년 2월", while "2026-04" to "2026-09" gives "4월" and "9월".
    const std::string firstName = academyMonthName(first.month, !sameYear);
    const std::string lastName = academyMonthName(last.month, !sameYear);

    ReportData report;
    report.title = data.name + " 운영 리포트 (" + last.month + ")";
    report.facts.push_back("기간: " + first.month + " ~ " + last.month + ", 원생 " +
                           academyCount(data.students.size()) + "명, 반 " +
                           academyCount(data.classes.size()) + "개");

    TableSpec table{"반별 현황",
                    {"반", "원생", academyOf("출석", firstName), academyOf("출석", lastName),
                     academyOf("점수", firstName), academyOf("점수", lastName), "미납"},
                    {},
                    {}};
    ChartSpec chart{"반별 출석률 (%)", ChartSpec::Kind::line, academyMonthLabels(data.months), {}, "%", true};

    const std::vector<std::string> noStudents;
    for (size_t row = 0; row < data.classes.size(); ++row) {
        const std::string& name = data.classes[row];
        const auto found = classIds.find(RecordShape::keyOf(name));
        const std::vector<std::string>& ids = found == classIds.end() ? noStudents : found->second;
        // Counts by absence from the last month's payments; earlier months play no part.
        const size_t unpaid = static_cast<size_t>(
            std::count_if(ids.begin(), ids.end(), [&](const std::string& id) { return !paid.contains(id); }));
        // The two means may cover different students: someone who joined later is missing from the
        // first month and counts only in the last.
        const double firstRate = meanRate(firstFigures.attendance, ids);
        const double lastRate = meanRate(lastFigures.attendance, ids);
        const double firstScore = meanScore(firstFigures.score, ids);
        const double lastScore = meanScore(lastFigures.score, ids);
        table.rows.push_back({name, academyCount(ids.size()) + "명", rate(firstRate), rate(lastRate),
                              oneDecimal(firstScore), oneDecimal(lastScore), academyCount(unpaid) + "명"});

        // Strict: a fall of exactly six points or a rise of exactly five raises nothing.
        std::vector<std::string> notes;
        // From 0.95 to 0.88 the limit is 0.89 and the fall is noted; from 80.0 to 85.2 the limit
        // is 85.0 and the rise is noted. The row number becomes the key in `flagged`, which the
        // end of `build` uses to find the class name again.
        if (lastRate < firstRate - 0.06) notes.push_back("출석률 하락");
        if (lastScore > firstScore + 5.0) notes.push_back("점수 상승");
        if (!notes.empty()) table.flagged[static_cast<int64_t>(row)] = academyJoined(notes, " · ");

        report.facts.push_back(name + ": 원생 " + academyCount(ids.size()) + "명, 출석률 " + rate(firstRate) +
                               " → " + rate(lastRate) + ", 평균 점수 " + oneDecimal(firstScore) + " → " +
                               oneDecimal(lastScore) + ", " + academyWith(lastName, "미납 ") +
                               academyCount(unpaid) + "명");

        // A class named twice has the same students, so both rows give the same series.
        auto& series = chart.series[name];
        series.clear();
        // Rates are stored from 0 to 1 and the chart's unit is percent, so 0.93 becomes 93.
        for (const auto& figures : monthFigures)
            series.push_back(meanRate(figures.attendance, ids) * 100);
    }

    int64_t collected = 0;
    int64_t billed = 0;
    std::vector<std::string> unpaidNames;
    // Every fee is billed, and only those of students in `paid` are collected. Fees of 200000,
    // 200000 and 150000 with the last one unpaid give 400000 of 550000, a share of about 0.727.
    for (const auto& student : data.students) {
        billed = ReportMath::add(billed, student.fee);
        if (paid.contains(RecordShape::keyOf(student.id))) {
            collected = ReportMath::add(collected, student.fee);
        } else {
            unpaidNames.push_back(student.name);
        }
    }
    const std::string payments = academyWith(lastName, "수납");
    report.facts.push_back(payments + ": " + money(collected) + " / 청구 " + money(billed) + ", 미납 " +
                           academyCount(unpaidNames.size()) + "명(" + academyJoined(unpaidNames, ", ") + ")");

    // std::map keeps the names in ascending order.
    std::vector<std::string> costs;
    for (const auto& [name, amount] : data.monthlyFixed)
        costs.push_back(name + " " + money(amount));
    report.facts.push_back("고정비: " + academyJoined(costs, ", "));

    // The lower bound of 1 keeps the division defined when nothing is billed: 0 / 1 gives a share
    // of 0 instead of a value that is not a number.
    const double share = static_cast<double>(collected) / static_cast<double>(billed <= 1 ? 1 : billed);
    report.kpis = {
        {payments, money(collected), "청구의 " + rate(share), KPI::Trend::flat, true},
        {"미납", academyCount(unpaidNames.size()) + "명", std::nullopt, KPI::Trend::flat, false},
        {"원생", academyCount(data.students.size()) + "명", std::nullopt, KPI::Trend::flat, true},
    };
    report.charts = {std::move(chart)};
    // Has to run before `table` is moved into the report below, as it reads the flags from it.
    for (const auto& [row, note] : table.flagged)
        report.flags.push_back(data.classes[static_cast<size_t>(row)] + " " + note);
    report.tables = {std::move(table)};
    return report;
}

// The order of the sections matters. The class names must be claimed before the students are
// checked against them, and the student ids before the months refer to them. Checking goes on
// after a problem, so `found` gathers them all before `lines` is called.
std::vector<std::string> problems(const AcademyData& data) {
    using RecordShape::element;
    using RecordShape::member;
    using RecordShape::quotedValue;
    RecordShape::Problems found;
    found.seen("name", data.name);
    // A class listed twice would be reported twice over the same students.
    RecordShape::Keys classes("classes", "반");
    found.holds("classes", data.classes.size());
    for (size_t index = 0; index < data.classes.size(); ++index) {
        const std::string& name = data.classes[index];
        // Claimed only if `seen` accepts the name, so a name it turns down is not reported as a
        // duplicate as well.
        if (found.seen(element("classes", index), name))
            classes.claim(found, element("classes", index) + " " + quotedValue(name), name, index);
    }

    RecordShape::Keys students("students", "원생");
    found.holds("students", data.students.size());
    for (size_t index = 0; index < data.students.size(); ++index) {
        const Student& student = data.students[index];
        const std::string record = element("students", index);
        if (found.seen(record + ".id", student.id, student.name))
            students.claim(found, record + ".id " + quotedValue(student.id), student.id, index, student.name);
        found.seen(record + ".name", student.name);
        if (!classes.contains(student.className))
            found.add(record + ".className " + quotedValue(student.className), "classes에 없는 반이다",
                      student.name);
        found.integer(record + ".fee", student.fee, RecordShape::amount, student.name);
    }

    // Oldest first: the report compares the first month with the last. A student missing from a month's
    // figures is kept (one who joined later or left), and counts in no mean of that month.
    found.holds("months", data.months.size());
    std::optional<size_t> previous;
    for (size_t index = 0; index < data.months.size(); ++index) {
        const AcademyMonth& month = data.months[index];
        const std::string record = element("months", index);
        if (found.month(record + ".month", month.month)) {
            // Texts compare like dates here, and the equal case makes a repeated month a problem
            // too. `previous` moves only to months that could be read, so with "2026-03", an
            // unreadable one and "2026-02", the third is still measured against the first.
            if (previous && month.month <= data.months[*previous].month) {
                found.add(record + ".month " + quotedValue(month.month),
                          element("months", *previous) + "의 " + data.months[*previous].month +
                              "보다 뒤의 달이어야 한다");
            }
            previous = index;
        }
        // Reports an unlisted student but does not stop the caller, so the same entry still goes
        // through the duplicate and range checks.
        const auto listed = [&](const std::string& where, const std::string& id) {
            if (students.contains(id)) return;
            found.add(where, "students에 없는 원생이다", month.month);
        };
        // Each student once in each of the month's maps, as people read the ids.
        RecordShape::Keys rated(record + ".attendance", "원생");
        for (const auto& [id, rate] : month.attendance) {
            const std::string where = member(record + ".attendance", id);
            listed(where, id);
            // Ids that differ as written can still come to one key, and `build` would then
            // silently keep only one of the two figures.
            rated.claimMember(found, id, month.month);
            // Written as a negated range so that a value that is not a number fails as well; `rate
            // < 0 || rate > 1` would let it through.
            if (!(rate >= 0 && rate <= 1))
                found.add(where + " " + academyShortest(rate), "0에서 1 사이의 출석률이어야 한다",
                          month.month);
        }
        RecordShape::Keys paid(record + ".paid", "원생");
        for (size_t position = 0; position < month.paid.size(); ++position) {
            const std::string& id = month.paid[position];
            const std::string where = element(record + ".paid", position) + " " + quotedValue(id);
            listed(where, id);
            paid.claim(found, where, id, position, month.month);
        }
        RecordShape::Keys scored(record + ".score", "원생");
        for (const auto& [id, score] : month.score) {
            const std::string where = member(record + ".score", id);
            listed(where, id);
            scored.claimMember(found, id, month.month);
            found.integer(where, score, RecordShape::score, month.month);
        }
    }

    found.holds("monthlyFixed", data.monthlyFixed.size());
    RecordShape::Keys costs("monthlyFixed", "고정비");
    for (const auto& [name, amount] : data.monthlyFixed) {
        // The amount is checked even when the name is refused, so one entry can give two problems.
        if (found.seen("monthlyFixed", name)) costs.claimMember(found, name);
        found.integer(member("monthlyFixed", name), amount, RecordShape::amount, {});
    }
    return found.lines();
}

AcademyData read(const std::filesystem::path& file) {
    return RecordFile::read<AcademyData>(file, academyFile, problems);
}

} // namespace vel::AcademyReport
