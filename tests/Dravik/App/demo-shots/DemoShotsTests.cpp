// Every scenario of catalog/ played in the demo window with autoplay on the stand-in engines, through
// scripts/demo-shots: each run exits 0, leaves its picture after the last step, and shows its flow's own
// screen, never "이 시나리오 화면이 아직 없어요".
//
// One row a scenario. A flow whose screen is not registered yet shows the placeholder; its rows say so
// with pending(id). When the screen lands, each of its rows becomes a plain {"id"} line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"

namespace {

namespace fs = std::filesystem;

struct ShotRow {
    std::string scenario;
    bool screenMissing = false;
};

ShotRow pending(const std::string& scenario) {
    return ShotRow{scenario, true};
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
        {"dental-crew"},
        {"dental-judge"},
        {"cafe-report"},
        {"dental-briefing"},
        {"cafe-menu"},
        {"cafe-poster"},
        pending("cafe-product"),
        pending("cafe-space"),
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
        pending("sales-ppe"),
        {"sales-tbm"},
        {"sales-translate"},
    };
    return table;
}

// The script's lines "id<TAB>exit status<TAB>screen<TAB>picture", by id.
std::map<std::string, std::vector<std::string>> resultsByID(const std::string& out) {
    std::map<std::string, std::vector<std::string>> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 4) results[fields[0]] = fields;
    }
    return results;
}

TEST(DemoShots, EveryScenarioPlaysToItsLastStepOnItsOwnScreen) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots";
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    // One run at a time (one application per data folder), each at the window's own pace.
    std::vector<std::string> arguments{"--no-build", "--limit", "90", shots.string()};
    auto result = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots", arguments,
                                        environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = resultsByID(result.standardOutput);
    for (const auto& row : shotRows()) {
        SCOPED_TRACE(row.scenario);
        auto found = results.find(row.scenario);
        ASSERT_NE(found, results.end());
        const auto& fields = found->second;
        EXPECT_EQ(fields[1], "0");
        EXPECT_EQ(fields[2], row.screenMissing ? "placeholder" : "screen");
        EXPECT_EQ(fields[3], "kept");
        EXPECT_TRUE(fs::is_regular_file(shots / (row.scenario + ".png")));
    }
    EXPECT_EQ(result.exitCode, 0);
}

// A scenario added to the catalog gets its row here.
TEST(DemoShots, HasOneRowForEveryScenarioOfTheCatalog) {
    std::set<std::string> listed;
    for (const auto& row : shotRows())
        EXPECT_TRUE(listed.insert(row.scenario).second) << "two rows for " << row.scenario;
    std::set<std::string> catalog;
    for (const auto& entry : fs::directory_iterator(fs::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        for (const auto& scenario : nlohmann::json::parse(in))
            catalog.insert(scenario.at("id").get<std::string>());
    }
    EXPECT_EQ(listed, catalog);
}

} // namespace
