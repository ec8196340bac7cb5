// The declared shape of the calculators' files: the generators and the shapes agree, and what a refusal
// says of a record.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ShopReport.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/TempDir.h"

namespace {

namespace Shape = vel::RecordShape;

// The problems of a written file, decoded as the report run and `report calc` decode it.
template <typename Data>
std::vector<std::string> fileProblems(const std::filesystem::path& file,
                                      const std::function<std::vector<std::string>(const Data&)>& problems) {
    const auto value = quarn::JSONFields::parseDocument(quarntest::readFile(file), 64);
    return problems(value.get<Data>());
}

// The generator of every data set of the catalog, and the labels of those sets.
std::map<std::string, std::vector<std::string>> catalogLabels() {
    std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "samples" / "samples.json");
    std::map<std::string, std::vector<std::string>> labels;
    for (const auto& set : nlohmann::json::parse(in)) {
        if (set.value("kind", "") == "dataset") labels[set.value("generator", "")].push_back(set.at("id"));
    }
    return labels;
}

// Whatever the label that seeds it, a generated file keeps its calculator's shape: the shapes refuse nothing
// the generators make.
TEST(RecordShape, EverySampleTheGeneratorsMakeKeepsItsShape) {
    const std::map<std::string, std::function<std::vector<std::string>(const std::filesystem::path&)>> shapes{
        {"clinic",
         [](const auto& file) {
             return fileProblems<vel::ClinicData>(
                 file, [](const auto& data) { return vel::ClinicReport::problems(data); });
         }},
        {"shop",
         [](const auto& file) {
             return fileProblems<vel::ShopData>(
                 file, [](const auto& data) { return vel::ShopReport::problems(data); });
         }},
        {"academy",
         [](const auto& file) {
             return fileProblems<vel::AcademyData>(
                 file, [](const auto& data) { return vel::AcademyReport::problems(data); });
         }},
        {"attendance",
         [](const auto& file) {
             return fileProblems<vel::AttendanceData>(
                 file, [](const auto& data) { return vel::AttendanceReport::problems(data); });
         }},
    };
    auto labels = catalogLabels();
    for (const auto& [generator, shape] : shapes) {
        ASSERT_FALSE(labels[generator].empty()) << "no catalog set is made by " << generator;
        for (int seed = 0; seed < 20; ++seed)
            labels[generator].push_back("shape-" + std::to_string(seed));
        for (const auto& label : labels[generator]) {
            quarntest::TempDir folder;
            vel::SampleFactory::makeData(generator, label, folder.path());
            EXPECT_EQ(shape(folder / (generator + ".json")), std::vector<std::string>{})
                << generator << " " << label;
        }
    }
}

TEST(RecordShape, OnlyTheFirstProblemIsToldWithHowManyFollow) {
    Shape::Problems none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.lines(), std::vector<std::string>{});

    Shape::Problems found;
    found.integer("days[0].booked", 5, Shape::count, "2026-09-01");
    EXPECT_TRUE(found.empty()) << "a value in its range";
    found.integer("days[1].booked", Shape::countBound, Shape::count, "2026-09-02");
    found.integer("days[2].insurance", -1, Shape::amount, "2026-09-03");
    found.add("days[3]", "부도가 예약보다 많다");
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{
                  "days[1].booked 1000000: 0 이상 1,000,000 미만이어야 한다 (2026-09-02) (외 2건)"});
}

TEST(RecordShape, RangesOfAmountsCountsAndScores) {
    const struct {
        const Shape::Range* range;
        int64_t value;
        bool holds;
    } cases[] = {
        {&Shape::amount, 0, true},
        {&Shape::amount, Shape::amountBound - 1, true},
        {&Shape::amount, Shape::amountBound, false},
        {&Shape::amount, -1, false},
        {&Shape::wage, 0, false},
        {&Shape::wage, 1, true},
        {&Shape::count, Shape::countBound - 1, true},
        {&Shape::count, Shape::countBound, false},
        {&Shape::score, 100, true},
        {&Shape::score, 101, false},
        {&Shape::score, -1, false},
    };
    for (const auto& item : cases) {
        Shape::Problems found;
        found.integer("x", item.value, *item.range, {});
        EXPECT_EQ(found.empty(), item.holds) << item.value << " " << item.range->rule;
    }
}

// A key held twice names the record that held it first; the noun takes its copula.
TEST(RecordShape, KeysNameTheRecordThatHeldThemFirst) {
    Shape::Problems found;
    Shape::Keys staff("staff", "직원");
    EXPECT_TRUE(staff.claim(found, "staff[0].id 's1'", "s1", 0));
    EXPECT_TRUE(staff.claim(found, "staff[1].id 's2'", "s2", 1));
    EXPECT_FALSE(staff.claim(found, "staff[2].id 's1'", "s1", 2, "박미경"));
    EXPECT_TRUE(staff.contains("s2"));
    EXPECT_FALSE(staff.contains("s3"));
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"staff[2].id 's1': 이미 staff[0]에 있는 직원이다 (박미경)"});

    Shape::Problems months;
    Shape::Keys costs("costs", "달");
    costs.claim(months, "costs[0]", "2026-09", 0);
    costs.claim(months, "costs[1]", "2026-09", 1);
    EXPECT_EQ(months.lines(), std::vector<std::string>{"costs[1]: 이미 costs[0]에 있는 달이다"});
}

// A value or name quoted in a refusal stays on the message's one line and within a screen.
TEST(RecordShape, QuotedValuesStayOnOneLine) {
    EXPECT_EQ(Shape::quotedValue("25:99"), "'25:99'");
    EXPECT_EQ(Shape::quotedValue("18:07\n"), "'18:07\\n'");
    EXPECT_EQ(Shape::member("monthlyFixed", "임대료\r\n"), "monthlyFixed.임대료\\r\\n");
    EXPECT_EQ(Shape::quotedValue(std::string(500, 'x')), "'" + std::string(60, 'x') + "…'");
    Shape::Problems found;
    found.add("staff[0].hourlyWage 0", "1원 이상이어야 한다", "한\n지수");
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"staff[0].hourlyWage 0: 1원 이상이어야 한다 (한\\n지수)"});
    EXPECT_EQ(Shape::element("punches", 12), "punches[12]");
}

} // namespace
