#include <gtest/gtest.h>

#include <string>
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

const vel::AcademyData& hanbit() {
    static const vel::AcademyData data = [] {
        vel::SeededRandom rng("academy-data");
        return vel::AcademyData::generate(rng);
    }();
    return data;
}

// Two students in "중1 A반", none in "빈 반", and one whose class is not listed. The second student is
// missing from September's maps and did not pay.
vel::AcademyData smallAcademy() {
    vel::AcademyData data;
    data.name = "작은학원";
    data.classes = {"중1 A반", "빈 반"};
    data.students = {{"st1", "학생1", "중1 A반", 300'000},
                     {"st2", "학생2", "중1 A반", 300'000},
                     {"st3", "학생3", "없는 반", 200'000}};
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
    EXPECT_EQ(kpi(report, "9월 수납"),
              (KPI{"9월 수납", "3,720만원", "청구의 94.4%", KPI::Trend::flat, true}));
    EXPECT_EQ(kpi(report, "미납")->value, "7명");
    EXPECT_EQ(report.flags, (std::vector<std::string>{"중3 A반 점수 상승", "고1 B반 출석률 하락"}));
    ASSERT_EQ(report.charts.size(), 1u);
    EXPECT_EQ(report.charts[0].labels,
              (std::vector<std::string>{"04월", "05월", "06월", "07월", "08월", "09월"}));
    EXPECT_EQ(report.facts.size(), hanbit().classes.size() + 3);
    for (ReportPeriod period : {ReportPeriod::daily, ReportPeriod::weekly})
        EXPECT_EQ(nlohmann::json(build(hanbit(), period)), nlohmann::json(report));
}

TEST(AcademyReport, ClassRowsCountOnlyWhatIsThere) {
    const auto report = build(smallAcademy(), ReportPeriod::monthly);
    ASSERT_EQ(report.tables.size(), 1u);
    const auto& table = report.tables[0];
    EXPECT_EQ(table.columns, (std::vector<std::string>{"반", "원생", "출석(4월)", "출석(9월)", "점수(4월)",
                                                       "점수(9월)", "미납"}));
    // A fall of exactly 0.06 and a rise of exactly 5.0 raise nothing; the missing student is skipped.
    EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{
                              {"중1 A반", "2명", "50.0%", "44.0%", "70.0", "75.0", "1명"},
                              {"빈 반", "0명", "0.0%", "0.0%", "0.0", "0.0", "0명"}}));
    EXPECT_TRUE(table.flagged.empty());
    EXPECT_TRUE(report.flags.empty());
    EXPECT_EQ(
        report.facts,
        (std::vector<std::string>{
            "기간: 2026-04 ~ 2026-09, 원생 3명, 반 2개",
            "중1 A반: 원생 2명, 출석률 50.0% → 44.0%, 평균 점수 70.0 → 75.0, 9월 미납 1명",
            "빈 반: 원생 0명, 출석률 0.0% → 0.0%, 평균 점수 0.0 → 0.0, 9월 미납 0명",
            "9월 수납: 50만원 / 청구 80만원, 미납 1명(학생2)", "고정비: 강사료 500만원, 임대료 200만원"}));
    EXPECT_EQ(kpi(report, "9월 수납")->delta, "청구의 62.5%");
    EXPECT_EQ(report.charts[0].series.at("중1 A반"), (std::vector<double>{50, 44}));
    EXPECT_EQ(report.charts[0].series.at("빈 반"), (std::vector<double>{0, 0}));
}

TEST(AcademyReport, BothRulesJoinOnOneRow) {
    auto data = smallAcademy();
    data.months[1].attendance["st1"] = 0.43;
    data.months[1].score["st1"] = 76;
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.tables[0].flagged, (std::map<int64_t, std::string>{{0, "출석률 하락 · 점수 상승"}}));
    EXPECT_EQ(report.flags, (std::vector<std::string>{"중1 A반 출석률 하락 · 점수 상승"}));
}

TEST(AcademyReport, PaymentsWithoutDebtOrBilling) {
    auto data = smallAcademy();
    data.months[1].paid = {"st1", "st2", "st3"};
    const auto paid = build(data, ReportPeriod::monthly);
    EXPECT_EQ(paid.facts[3], "9월 수납: 80만원 / 청구 80만원, 미납 0명()");
    EXPECT_EQ(kpi(paid, "미납")->value, "0명");

    for (auto& student : data.students)
        student.fee = 0;
    EXPECT_EQ(kpi(build(data, ReportPeriod::monthly), "9월 수납")->delta, "청구의 0.0%");
}

TEST(AcademyReport, WithoutMonthsItIsReportedAndStillAnswers) {
    auto data = smallAcademy();
    data.months.clear();
    EXPECT_EQ(vel::AcademyReport::problems(data), (std::vector<std::string>{"월별 기록이 없다"}));
    const auto report = build(data, ReportPeriod::monthly);
    EXPECT_EQ(report.title, "작은학원 운영 리포트 ()");
    EXPECT_EQ(report.facts[0], "기간:  ~ , 원생 3명, 반 2개");
    EXPECT_EQ(kpi(report, "미납")->value, "3명");
    EXPECT_TRUE(report.charts[0].labels.empty());
}

TEST(AcademyReport, MeansSkipMissingIds) {
    const std::map<std::string, double> rates{{"a", 0.5}, {"b", 1.0}};
    EXPECT_DOUBLE_EQ(vel::AcademyReport::meanRate(rates, {"a", "b", "c"}), 0.75);
    EXPECT_EQ(vel::AcademyReport::meanRate(rates, {"c"}), 0);
    EXPECT_DOUBLE_EQ(vel::AcademyReport::meanScore({{"a", 70}, {"b", 75}}, {"a", "b"}), 72.5);
}

} // namespace
