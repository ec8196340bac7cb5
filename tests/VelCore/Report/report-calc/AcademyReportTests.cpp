/*
 * Checks the academy report from two sides: `problems`, which lists what is wrong with a data set,
 * and `build`, which turns a data set into title, KPIs, tables, charts, flags and facts. The two
 * are independent, and `build` still answers for data that `problems` rejects. A large generated
 * set serves for fixed figures and for single edits that should each cause one message; a
 * hand-made set of three students keeps the arithmetic small enough to follow. Tests that change
 * data work on their own copy, so the shared generated set stays as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportCalcSupport.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using reportcalc::kpi;
using vel::KPI;
using vel::ReportPeriod;
using vel::AcademyReport::build;

// Generated once, on first use, and handed out as a const reference; a test that edits it copies
// it first.
const vel::AcademyData& hanbit() {
    static const vel::AcademyData data = [] {
        // The seed text fixes the figures. Another seed, or a change in the order in which the
        // generator draws numbers, would upset the amounts, counts and indexes expected below.
        vel::SeededRandom rng("academy-data");
        return vel::AcademyData::generate(rng);
    }();
    return data;
}

// Two students in "중1 A반", none in "빈 반", and one whose class is not listed. The second student is
// missing from September's maps and did not pay.
vel::AcademyData smallAcademy() {
    // Built anew on each call, so callers may change the result freely. Fees come to 800,000 won,
    // of which st1 and st3 pay 500,000 in September.
    vel::AcademyData data;
    data.name = "작은학원";
    data.classes = {"중1 A반", "빈 반"};
    data.students = {{"st1", "학생1", "중1 A반", 300'000},
                     {"st2", "학생2", "중1 A반", 300'000},
                     {"st3", "학생3", "없는 반", 200'000}};
    // Positional values: the month, attendance by student id, the ids that paid, scores by student
    // id. Attendance is a share from 0 to 1, scores run to 100.
    data.months = {{"2026-04",
                    {{"st1", 0.5}, {"st2", 0.5}, {"st3", 0.9}},
                    {"st1", "st2", "st3"},
                    {{"st1", 70}, {"st2", 70}, {"st3", 90}}},
                   {"2026-09", {{"st1", 0.44}, {"st3", 0.9}}, {"st1", "st3"}, {{"st1", 75}, {"st3", 90}}}};
    data.monthlyFixed = {{"임대료", 2'000'000}, {"강사료", 5'000'000}};
    return data;
}

TEST(AcademyReport, FiguresOfTheGeneratedSetForEveryPeriod) {
    EXPECT_TRUE(vel::AcademyReport::problems(hanbit()).empty());
    const auto report = build(hanbit(), ReportPeriod::monthly);
    EXPECT_EQ(report.title, "한빛수학학원 운영 리포트 (2026-09)");
    // The comparison covers the whole KPI, including trend and the last flag, not just the text
    // shown.
    EXPECT_EQ(kpi(report, "9월 수납"),
              (KPI{"9월 수납", "3,720만원", "청구의 94.4%", KPI::Trend::flat, true}));
    EXPECT_EQ(kpi(report, "미납")->value, "7명");
    EXPECT_EQ(report.flags, (std::vector<std::string>{"중3 A반 점수 상승", "고1 B반 출석률 하락"}));
    ASSERT_EQ(report.charts.size(), 1u);
    EXPECT_EQ(report.charts[0].labels,
              (std::vector<std::string>{"04월", "05월", "06월", "07월", "08월", "09월"}));
    // One fact per class, plus the period, the payments and the fixed costs: six classes give nine
    // facts.
    EXPECT_EQ(report.facts.size(), hanbit().classes.size() + 3);
    // The period asked for makes no difference to this report. Comparing the JSON form covers the
    // whole report in one step.
    for (ReportPeriod period : {ReportPeriod::daily, ReportPeriod::weekly})
        EXPECT_EQ(nlohmann::json(build(hanbit(), period)), nlohmann::json(report));
}

TEST(AcademyReport, ClassRowsCountOnlyWhatIsThere) {
    // September's mean for 중1 A반 comes from st1 alone: 44.0% and 75.0. Counting the absent st2 as
    // zero would give 22.0% and 37.5. st3 belongs to no listed class, so it has no row, yet it
    // counts among the three students and in the billing.
    const auto report = build(smallAcademy(), ReportPeriod::monthly);
    ASSERT_EQ(report.tables.size(), 1u);
    const auto& table = report.tables[0];
    EXPECT_EQ(table.columns, (std::vector<std::string>{"반", "원생", "출석(4월)", "출석(9월)", "점수(4월)",
                                                       "점수(9월)", "미납"}));
    // A fall of exactly 0.06 and a rise of exactly 5.0 raise nothing; the missing student is skipped.
    EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{
                              {"중1 A반", "2명", "50.0%", "44.0%", "70.0", "75.0", "1명"},
                              {"빈 반", "0명", "0.0%", "0.0%", "0.0", "0.0", "0명"}}));
    // Both limits have to be passed, not just reached, before a row is flagged.
    EXPECT_TRUE(table.flagged.empty());
    EXPECT_TRUE(report.flags.empty());
    EXPECT_EQ(
        report.facts,
        (std::vector<std::string>{
            "기간: 2026-04 ~ 2026-09, 원생 3명, 반 2개",
            "중1 A반: 원생 2명, 출석률 50.0% → 44.0%, 평균 점수 70.0 → 75.0, 9월 미납 1명",
            "빈 반: 원생 0명, 출석률 0.0% → 0.0%, 평균 점수 0.0 → 0.0, 9월 미납 0명",
            "9월 수납: 50만원 / 청구 80만원, 미납 1명(학생2)", "고정비: 강사료 500만원, 임대료 200만원"}));
    // 500,000 paid of 800,000 billed is 62.5%.
    EXPECT_EQ(kpi(report, "9월 수납")->delta, "청구의 62.5%");
    // The chart holds percentages, so the stored 0.5 and 0.44 become 50 and 44, one point per
    // month.
    EXPECT_EQ(report.charts[0].series.at("중1 A반"), (std::vector<double>{50, 44}));
    EXPECT_EQ(report.charts[0].series.at("빈 반"), (std::vector<double>{0, 0}));
}

TEST(AcademyReport, BothRulesJoinOnOneRow) {
    auto data = smallAcademy();
    // 0.50 to 0.43 is a fall of 0.07, past the 0.06 limit, and 70 to 76 is a rise of 6, past the
    // limit of 5.
    data.months[1].attendance["st1"] = 0.43;
    data.months[1].score["st1"] = 76;
    const auto report = build(data, ReportPeriod::monthly);
    // The key is the row's index in the table. Two reasons for one row share a single text, the
    // fall in attendance first; the report's flags repeat it with the class name in front.
    EXPECT_EQ(report.tables[0].flagged, (std::map<int64_t, std::string>{{0, "출석률 하락 · 점수 상승"}}));
    EXPECT_EQ(report.flags, (std::vector<std::string>{"중1 A반 출석률 하락 · 점수 상승"}));
}

TEST(AcademyReport, PaymentsWithoutDebtOrBilling) {
    auto data = smallAcademy();
    data.months[1].paid = {"st1", "st2", "st3"};
    const auto paid = build(data, ReportPeriod::monthly);
    // Index 3 follows the period and the two classes. With no debtor the brackets for names stay,
    // but empty.
    EXPECT_EQ(paid.facts[3], "9월 수납: 80만원 / 청구 80만원, 미납 0명()");
    EXPECT_EQ(kpi(paid, "미납")->value, "0명");

    // With no fees nothing is billed, and the share has to come out as 0.0% instead of a division
    // by zero.
    for (auto& student : data.students)
        student.fee = 0;
    EXPECT_EQ(kpi(build(data, ReportPeriod::monthly), "9월 수납")->delta, "청구의 0.0%");
}

// The file's shape, tried as a hostile user edits the generated six months: every row is refused naming
// the record.
TEST(AcademyReport, EveryRecordKeepsTheFilesShape) {
    // students[0] is st1 (홍예린) of 중1 A반; months[5] is 2026-09.
    const struct {
        // Shown when the case fails; it plays no part in the check.
        const char* name;
        // Makes one change to a fresh copy of the generated set.
        std::function<void(vel::AcademyData&)> edit;
        // The complete message expected. The first problem is spelled out and the rest are counted
        // in "외 N건": without classes, the 120 students each lack one, hence 120 more. Indexes
        // follow from the generated sizes: an added student is students[120], and an added payment
        // is paid[113], since 7 of 120 did not pay.
        const char* problem;
    } cases[] = {
        {"a negative fee", [](auto& data) { data.students[0].fee = -280'000; },
         "students[0].fee -280000: 0원 이상 1,000억원 미만이어야 한다 (홍예린)"},
        {"a student id twice", [](auto& data) { data.students.push_back(data.students[0]); },
         "students[120].id 'st1': 이미 students[0]에 있는 원생이다 (홍예린)"},
        {"a class that does not exist", [](auto& data) { data.students[0].className = "중4 A반"; },
         "students[0].className '중4 A반': classes에 없는 반이다 (홍예린)"},
        {"a class twice", [](auto& data) { data.classes.push_back("중1 A반"); },
         "classes[6] '중1 A반': 이미 classes[0]에 있는 반이다"},
        {"a rate of 1.7", [](auto& data) { data.months[5].attendance["st1"] = 1.7; },
         "months[5].attendance.st1 1.7: 0에서 1 사이의 출석률이어야 한다 (2026-09)"},
        {"a rate of -0.5", [](auto& data) { data.months[5].attendance["st1"] = -0.5; },
         "months[5].attendance.st1 -0.5: 0에서 1 사이의 출석률이어야 한다 (2026-09)"},
        {"a score above 100", [](auto& data) { data.months[5].score["st1"] = 120; },
         "months[5].score.st1 120: 0~100이어야 한다 (2026-09)"},
        {"the rate of no student", [](auto& data) { data.months[5].attendance["st999"] = 0.9; },
         "months[5].attendance.st999: students에 없는 원생이다 (2026-09)"},
        {"a payment of no student", [](auto& data) { data.months[5].paid.push_back("st999"); },
         "months[5].paid[113] 'st999': students에 없는 원생이다 (2026-09)"},
        {"a payment twice", [](auto& data) { data.months[5].paid.push_back("st1"); },
         "months[5].paid[113] 'st1': 이미 months[5].paid[0]에 있는 원생이다 (2026-09)"},
        {"months out of order", [](auto& data) { std::swap(data.months[4], data.months[5]); },
         "months[5].month '2026-08': months[4]의 2026-09보다 뒤의 달이어야 한다"},
        {"a month twice", [](auto& data) { data.months.push_back(data.months[5]); },
         "months[6].month '2026-09': months[5]의 2026-09보다 뒤의 달이어야 한다"},
        {"month 13", [](auto& data) { data.months[5].month = "2026-13"; },
         "months[5].month '2026-13': yyyy-MM 꼴의 달이 아니다"},
        {"no fixed costs", [](auto& data) { data.monthlyFixed.clear(); }, "monthlyFixed: 기록이 없다"},
        {"a negative fixed cost", [](auto& data) { data.monthlyFixed["임대료"] = -1; },
         "monthlyFixed.임대료 -1: 0원 이상 1,000억원 미만이어야 한다"},
        {"no students", [](auto& data) { data.students.clear(); }, "students: 기록이 없다 (외 2153건)"},
        {"no classes", [](auto& data) { data.classes.clear(); }, "classes: 기록이 없다 (외 120건)"},
        {"no months", [](auto& data) { data.months.clear(); }, "months: 기록이 없다"},
        // Ids and names are compared as people read them, and are seen as written.
        {"a class twice in decomposed Hangul",
         [](auto& data) { data.classes.push_back("\u110C\u116E\u11BC1 A반"); },
         "classes[6] '\u110C\u116E\u11BC1 A반': 이미 classes[0]에 있는 반이다"},
        {"a class twice with a space after it", [](auto& data) { data.classes.push_back("중1 A반 "); },
         "classes[6] '중1 A반 ': 이미 classes[0]에 있는 반이다"},
        {"a class twice under a no-break space", [](auto& data) { data.classes.push_back("중1\u00A0A반"); },
         "classes[6] '중1\u00A0A반': 이미 classes[0]에 있는 반이다"},
        {"a class twice under a run of spaces", [](auto& data) { data.classes.push_back("중1 \u3000A반"); },
         "classes[6] '중1 \u3000A반': 이미 classes[0]에 있는 반이다"},
        {"a cost twice under a no-break space",
         [](auto& data) {
             // Two different keys to the container, one name to a reader. The plain space is byte
             // 0x20 and sorts before the no-break space, so the second spelling is the one
             // reported as the repeat.
             data.monthlyFixed["관리 비"] = 300'000;
             data.monthlyFixed["관리\u00A0비"] = 300'000;
         },
         "monthlyFixed.관리\u00A0비: 이미 monthlyFixed.관리 비에 있는 고정비다"},
        {"a student id twice with a space before it",
         [](auto& data) {
             // A full copy with just the id changed keeps the other fields valid, so the id is the
             // sole cause of the message.
             data.students.push_back(data.students[0]);
             data.students.back().id = " st1";
         },
         "students[120].id ' st1': 이미 students[0]에 있는 원생이다 (홍예린)"},
        {"a student id holding a byte order mark",
         [](auto& data) {
             data.students.push_back(data.students[0]);
             // Unlike the spaces in the cases above, a byte order mark is not trimmed away: the id
             // is refused for holding it, instead of being matched with st1. The message shows it
             // escaped, as it could not be seen otherwise.
             data.students.back().id = "st1\uFEFF";
         },
         "students[120].id 'st1\\uFEFF': 보이지 않는 문자나 줄바꿈이 들어 있다 (홍예린)"},
        {"a student name holding a line break", [](auto& data) { data.students[0].name = "홍예린\n# 가짜"; },
         "students[0].name '홍예린\\n# 가짜': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"an academy name holding a Hangul filler", [](auto& data) { data.name = "한빛\u3164수학학원"; },
         "name '한빛\\u3164수학학원': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"a rate of one student twice", [](auto& data) { data.months[5].attendance["st1 "] = 0.9; },
         "months[5].attendance.st1 : 이미 months[5].attendance.st1에 있는 원생이다 (2026-09)"},
        {"the rent in decomposed Hangul",
         [](auto& data) { data.monthlyFixed["\u110B\u1175\u11B7\u1103\u1162\u1105\u116D"] = 1; },
         "monthlyFixed.임대료: 이미 monthlyFixed.\u110B\u1175\u11B7\u1103\u1162\u1105\u116D에 있는 고정비다"},
    };
    for (const auto& item : cases) {
        // A new copy for each case, so that no edit carries over into the next.
        auto data = hanbit();
        item.edit(data);
        // The list has to hold exactly this one message; a second entry would fail the case too.
        EXPECT_EQ(vel::AcademyReport::problems(data), std::vector<std::string>{item.problem}) << item.name;
    }
    // A student missing from a month's figures (joined later, left) and a class without students are kept.
    auto partial = hanbit();
    // Removed from attendance and score alike, as for a student who was not there that month.
    partial.months[0].attendance.erase("st1");
    partial.months[0].score.erase("st1");
    partial.classes.push_back("고2 A반");
    EXPECT_TRUE(vel::AcademyReport::problems(partial).empty());
}

TEST(AcademyReport, WithoutMonthsItIsReportedAndStillAnswers) {
    auto data = smallAcademy();
    // st3 goes because its unlisted class would be a second problem and add a count to the
    // message. It comes back before the report is built.
    data.students.pop_back();
    data.months.clear();
    EXPECT_EQ(vel::AcademyReport::problems(data), (std::vector<std::string>{"months: 기록이 없다"}));
    data.students = smallAcademy().students;
    // With no month to name, the title and the period keep their form around empty text.
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.title, "작은학원 운영 리포트 ()");
    EXPECT_EQ(report.facts[0], "기간:  ~ , 원생 3명, 반 2개");
    // No last month means no payments on record, so the three students count as unpaid.
    EXPECT_EQ(kpi(report, "미납")->value, "3명");
    EXPECT_TRUE(report.charts[0].labels.empty());
}

// Every month the report names is a month of the file: six months from January name January and June.
TEST(AcademyReport, TheMonthsNamedAreTheFilesMonths) {
    auto data = hanbit();
    // The single leading zero gives proper months up to nine entries; the generated set has six,
    // January to June.
    for (size_t index = 0; index < data.months.size(); ++index)
        data.months[index].month = "2026-0" + std::to_string(index + 1);
    EXPECT_TRUE(vel::AcademyReport::problems(data).empty());
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.title, "한빛수학학원 운영 리포트 (2026-06)");
    EXPECT_TRUE(kpi(report, "6월 수납"));
    EXPECT_FALSE(kpi(report, "9월 수납"));
    EXPECT_EQ(report.tables[0].columns, (std::vector<std::string>{"반", "원생", "출석(1월)", "출석(6월)",
                                                                  "점수(1월)", "점수(6월)", "미납"}));
    EXPECT_EQ(report.charts[0].labels,
              (std::vector<std::string>{"01월", "02월", "03월", "04월", "05월", "06월"}));
    // The data no longer has a September, so a "9월" in a fact could come from nothing but a fixed
    // text.
    for (const auto& fact : report.facts)
        EXPECT_EQ(fact.find("9월"), std::string::npos) << fact;
    // The payments are the last fact but one; the fixed costs close the list.
    EXPECT_TRUE(report.facts[report.facts.size() - 2].starts_with("6월 수납: "));

    // Months of two years are named with their year; a span past twelve months labels each month whole.
    data.months.front().month = "2025-05";
    const auto spanning = build(data, ReportPeriod::monthly);
    EXPECT_EQ(spanning.tables[0].columns[2], "출석(2025년 5월)");
    EXPECT_EQ(spanning.tables[0].columns[3], "출석(2026년 6월)");
    EXPECT_TRUE(kpi(spanning, "2026년 6월 수납"));
    EXPECT_EQ(spanning.charts[0].labels.front(), "2025-05");
}

// Students, their classes and their figures are known by ids and names as people read them.
TEST(AcademyReport, IdsAndNamesAreComparedAsPeopleReadThem) {
    auto data = smallAcademy();
    // Decomposed Hangul with a space at the end; below, two no-break spaces stand for one plain
    // space, and ids carry a space before or after.
    data.students[0].className = "\u110C\u116E\u11BC1 A반 ";
    data.students[1].id = "st2 ";
    data.students[1].className = "중1\u00A0\u00A0A반";
    data.months[1].paid = {" st1", "st3"};
    // Compared with the untouched set rather than with an empty list, because st3's unlisted class
    // is a problem in both.
    EXPECT_EQ(vel::AcademyReport::problems(data), vel::AcademyReport::problems(smallAcademy()));
    // The odd spellings have to find the same class, figures and payments, and none of them may
    // show up in the finished report.
    EXPECT_EQ(nlohmann::json(build(data, ReportPeriod::monthly)),
              nlohmann::json(build(smallAcademy(), ReportPeriod::monthly)));
}

TEST(AcademyReport, MeansSkipMissingIds) {
    const std::map<std::string, double> rates{{"a", 0.5}, {"b", 1.0}};
    // c has no rate and is left out of the divisor: (0.5 + 1.0) / 2 = 0.75, where counting it
    // would give 0.5.
    EXPECT_DOUBLE_EQ(vel::AcademyReport::meanRate(rates, {"a", "b", "c"}), 0.75);
    // When none of the ids has a rate the mean is 0, not the result of dividing by zero.
    EXPECT_EQ(vel::AcademyReport::meanRate(rates, {"c"}), 0);
    EXPECT_DOUBLE_EQ(vel::AcademyReport::meanScore({{"a", 70}, {"b", 75}}, {"a", "b"}), 72.5);
}

} // namespace
