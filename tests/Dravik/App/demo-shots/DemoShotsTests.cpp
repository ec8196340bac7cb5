// Every scenario of catalog/ played in the demo window with autoplay on the stand-in engines, through
// scripts/demo-shots: each run exits 0, leaves its picture after the last step (or where autoplay rests for
// the approver), and shows its flow's own screen, never "이 시나리오 화면이 아직 없어요".
//
// One row a scenario, each its own test case. A flow whose screen is not registered yet shows the
// placeholder; its rows say so with pending(id). When the screen lands, each of its rows becomes a plain
// {"id"} line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"

namespace {

namespace fs = std::filesystem;

struct ShotRow {
    std::string scenario;
    bool screenMissing = false;
    // How autoplay stops: "ended" after the last step (or a failed one), "approval" where only the
    // approver's own press goes on.
    std::string end = "ended";
};

[[maybe_unused]] ShotRow pending(const std::string& scenario) {
    return ShotRow{scenario, true};
}

ShotRow waitsForApprover(const std::string& scenario) {
    return ShotRow{scenario, false, "approval"};
}

const std::vector<ShotRow>& shotRows() {
    static const std::vector<ShotRow> table{
        {"dental-call"},
        {"dental-consult"},
        {"dental-insurance"},
        {"dental-tax-invoices"},
        {"dental-broadcast"},
        {"dental-messenger"},
        {"dental-report"},
        {"dental-attendance"},
        {"dental-consent"},
        {"dental-redact"},
        {"dental-agent"},
        {"dental-agent-cli"},
        waitsForApprover("dental-crew"),
        {"dental-judge"},
        {"cafe-report"},
        {"dental-briefing"},
        {"cafe-menu"},
        {"cafe-poster"},
        {"cafe-product"},
        {"cafe-space"},
        {"cafe-reviews"},
        {"cafe-voice"},
        {"cafe-writing"},
        {"academy-feedback"},
        {"academy-rag"},
        {"academy-mydocs"},
        {"academy-report"},
        {"academy-live"},
        {"academy-compare"},
        {"sales-weekly"},
        {"sales-receipts"},
        {"sales-review"},
        {"sales-ocr"},
        {"sales-ppe"},
        {"sales-tbm"},
        {"sales-translate"},
    };
    return table;
}

// The script's lines "id<TAB>exit status<TAB>screen<TAB>picture<TAB>end", by id.
std::map<std::string, std::vector<std::string>> resultsByID(const std::string& out) {
    std::map<std::string, std::vector<std::string>> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 5) results[fields[0]] = fields;
    }
    return results;
}

void PrintTo(const ShotRow& row, std::ostream* os) {
    *os << row.scenario;
}

class DemoShots : public testing::TestWithParam<ShotRow> {};

// One scenario a test case, so that each stays far inside the suite's time per test.
TEST_P(DemoShots, PlaysToItsLastStepOnItsOwnScreen) {
    const ShotRow& row = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots";
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    // The application trusts the key the fixture signed its catalog with (a test hook of this build).
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    std::vector<std::string> arguments{"--no-build", "--limit", "60", shots.string(), row.scenario};
    auto result =
        quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots", arguments, environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = resultsByID(result.standardOutput);
    auto found = results.find(row.scenario);
    ASSERT_NE(found, results.end());
    const auto& fields = found->second;
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], row.screenMissing ? "placeholder" : "screen");
    EXPECT_EQ(fields[3], "kept");
    EXPECT_EQ(fields[4], row.end);
    EXPECT_TRUE(fs::is_regular_file(shots / (row.scenario + ".png")));
    EXPECT_EQ(result.exitCode, 0);
}

std::string rowName(const testing::TestParamInfo<ShotRow>& info) {
    return quarntest::scenarioTestName(info.param.scenario);
}

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShots, testing::ValuesIn(shotRows()), rowName);

// A scenario added to the catalog gets its row here.
TEST(DemoShotsTable, HasOneRowForEveryScenarioOfTheCatalog) {
    std::set<std::string> listed;
    for (const auto& row : shotRows())
        EXPECT_TRUE(listed.insert(row.scenario).second) << "two rows for " << row.scenario;
    EXPECT_EQ(listed, quarntest::catalogScenarioIDs());
}

} // namespace
