#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;

quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", arguments);
}

// The generator's file for a set, made as the preparation makes it (labelled by the set id).
std::filesystem::path sampleFile(const quarntest::TempDir& folder, const std::string& generator,
                                 const std::string& set) {
    const auto out = folder.path() / set;
    const auto made = dravikctl({"samples", "data", generator, "--label", set, "--out", out.string()});
    EXPECT_EQ(made.exitCode, 0) << made.standardError;
    return out / (generator + ".json");
}

TEST(ReportCommand, PrintsTheReportOfEachCalculator) {
    quarntest::TempDir folder;
    const struct {
        const char* calculator;
        const char* set;
        const char* period;
        const char* title;
    } cases[] = {
        {"clinic", "dental-clinic-data", "monthly", "2026년 9월 경영 리포트"},
        {"clinic", "dental-clinic-data", "daily", "일간 리포트 (2026-09-30 수)"},
        {"shop", "cafe-sales", "weekly", "카페 온도 주간 매출 리포트"},
        {"academy", "academy-data", "daily", "한빛수학학원 운영 리포트 (2026-09)"},
        {"attendance", "dental-attendance", "monthly", "2026-09 근태·급여"},
    };
    for (const auto& item : cases) {
        const auto file = sampleFile(folder, item.calculator, item.set);
        const auto result =
            dravikctl({"report", "calc", item.calculator, "--period", item.period, file.string()});
        ASSERT_EQ(result.exitCode, 0) << item.calculator << ": " << result.standardError;
        const auto report = json::parse(result.standardOutput);
        EXPECT_EQ(report["title"], item.title);
        EXPECT_EQ(report.contains("staff"), std::string(item.calculator) == "attendance") << item.calculator;
    }
    const auto attendance = dravikctl(
        {"report", "calc", "attendance", (folder.path() / "dental-attendance" / "attendance.json").string()});
    EXPECT_EQ(json::parse(attendance.standardOutput)["staff"].size(), 8u);
}

TEST(ReportCommand, RefusesWhatItCannotReport) {
    quarntest::TempDir folder;
    const auto broken = folder.path() / "broken.json";
    quarntest::writeFile(broken, R"({"org": "치과", "days": [{"date": 1}], "costs": [], "planted": []})");
    const auto wrong = dravikctl({"report", "calc", "clinic", broken.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.standardError.find(broken.string() + ": days[0]"), std::string::npos)
        << wrong.standardError;

    const auto notJSON = folder.path() / "shop.json";
    quarntest::writeFile(notJSON, "{\"shop\": ");
    const auto unreadable = dravikctl({"report", "calc", "shop", notJSON.string()});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.standardError.find(notJSON.string() + ": "), std::string::npos)
        << unreadable.standardError;

    const auto missing = dravikctl({"report", "calc", "academy", (folder.path() / "none.json").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("none.json"), std::string::npos) << missing.standardError;

    const auto noCost = folder.path() / "clinic.json";
    quarntest::writeFile(noCost,
                         R"({"org": "치과", "costs": [], "planted": [], "days": [{"date": "2026-09-01",
        "weekday": 3, "open": true, "booked": 1, "visits": 1, "newPatients": 0, "noShows": 0, "insurance": 1,
        "nonInsurance": 0, "implants": 0, "scalings": 0, "rootCanals": 0, "orthos": 0, "card": 1, "cash": 0,
        "transfer": 0, "materials": 0, "lab": 0}]})");
    const auto outside = dravikctl({"report", "calc", "clinic", noCost.string()});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_NE(outside.standardError.find(noCost.string() + ": 2026-09의 고정비 기록이 없다"),
              std::string::npos)
        << outside.standardError;
    EXPECT_TRUE(outside.standardOutput.empty());

    const auto attendance = sampleFile(folder, "attendance", "dental-attendance");
    auto records = json::parse(quarntest::readFile(attendance));
    records["punches"][1]["outTime"] = "25:99";
    quarntest::writeFile(attendance, records.dump());
    const auto impossible = dravikctl({"report", "calc", "attendance", attendance.string()});
    EXPECT_EQ(impossible.exitCode, 1);
    EXPECT_NE(impossible.standardError.find(attendance.string() + ": punches[1].outTime '25:99': "),
              std::string::npos)
        << impossible.standardError;
    EXPECT_TRUE(impossible.standardOutput.empty());
}

TEST(ReportCommand, UnknownArgumentsAreNamed) {
    const auto calculator = dravikctl({"report", "calc", "bakery", "x.json"});
    EXPECT_EQ(calculator.exitCode, 2);
    EXPECT_NE(calculator.standardError.find("'bakery'"), std::string::npos) << calculator.standardError;
    const auto period = dravikctl({"report", "calc", "clinic", "--period", "Monthly", "x.json"});
    EXPECT_EQ(period.exitCode, 2);
    EXPECT_NE(period.standardError.find("'Monthly'"), std::string::npos) << period.standardError;
    EXPECT_EQ(dravikctl({"report", "sum", "clinic", "x.json"}).exitCode, 2);
    EXPECT_EQ(dravikctl({"report", "calc", "clinic"}).exitCode, 2);
    const auto noValue = dravikctl({"report", "calc", "clinic", "x.json", "--period"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_NE(noValue.standardError.find("'--period'"), std::string::npos) << noValue.standardError;
    const auto help = dravikctl({"report", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("report calc"), std::string::npos) << help.standardOutput;
}

} // namespace
