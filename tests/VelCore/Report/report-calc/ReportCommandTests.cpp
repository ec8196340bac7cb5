/*
 * Runs the dravikctl program as a separate process and checks its `report` command from outside,
 * by exit code, standard output and standard error. Data files come from the program's own
 * `samples data` command. Tests feed them to `report calc` as generated, or parse them, change one
 * part of the JSON and write them back first. A printed report goes with exit code 0, a file that
 * cannot be reported with 1 and a wrong command line with 2. Each test works in its own temporary
 * folder, so none relies on files left by another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;

// Starts the executable from the build tree under QUARN_BINARY_DIR, so dravikctl has to be built
// before these tests run.
quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", arguments);
}

// The generator's file for a set, made as the preparation makes it (labelled by the set id).
std::filesystem::path sampleFile(const quarntest::TempDir& folder, const std::string& generator,
                                 const std::string& set) {
    // Each set gets a subfolder of its own because the file is named after the generator, not the
    // set: the set cafe-sales made by shop ends up as cafe-sales/shop.json.
    const auto out = folder.path() / set;
    const auto made = dravikctl({"samples", "data", generator, "--label", set, "--out", out.string()});
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed generation is
    // recorded here but does not stop the caller, which still receives the path.
    EXPECT_EQ(made.exitCode, 0) << made.standardError;
    return out / (generator + ".json");
}

// Titles depend on both the calculator and the period, which is why the clinic set is reported
// twice, once by month and once by day. The generator is run again for each case, and a repeated
// set is written to the same path.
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
        // Stops the test before the parse below, since output that is not JSON would throw there
        // and hide the program's own message.
        ASSERT_EQ(result.exitCode, 0) << item.calculator << ": " << result.standardError;
        const auto report = json::parse(result.standardOutput);
        EXPECT_EQ(report["title"], item.title);
        // The `staff` key belongs to attendance reports alone; for the other three calculators its
        // presence is a failure.
        EXPECT_EQ(report.contains("staff"), std::string(item.calculator) == "attendance") << item.calculator;
    }
    // Reads the file that the last case of the loop left in the folder, so that case has to stay
    // in the table. No --period is given here, which shows that the option may be left out.
    const auto attendance = dravikctl(
        {"report", "calc", "attendance", (folder.path() / "dental-attendance" / "attendance.json").string()});
    EXPECT_EQ(json::parse(attendance.standardOutput)["staff"].size(), 8u);
}

TEST(ReportCommand, RefusesWhatItCannotReport) {
    quarntest::TempDir folder;
    const auto broken = folder.path() / "broken.json";
    // The day's `date` is a number instead of text. Only the file and the start of the record's
    // path are compared, so the wording after days[0] is free to change.
    quarntest::writeFile(broken, R"({"org": "치과", "days": [{"date": 1}], "costs": [], "planted": []})");
    const auto wrong = dravikctl({"report", "calc", "clinic", broken.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.standardError.find(broken.string() + ": days[0]"), std::string::npos)
        << wrong.standardError;

    const auto notJSON = folder.path() / "shop.json";
    // The document breaks off after its first key, so it is not JSON at all; the message still has
    // to begin with the file it concerns.
    quarntest::writeFile(notJSON, "{\"shop\": ");
    const auto unreadable = dravikctl({"report", "calc", "shop", notJSON.string()});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.standardError.find(notJSON.string() + ": "), std::string::npos)
        << unreadable.standardError;

    // This path is never created, so the refusal comes from opening the file rather than from its
    // content.
    const auto missing = dravikctl({"report", "calc", "academy", (folder.path() / "none.json").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("none.json"), std::string::npos) << missing.standardError;

    const auto noCost = folder.path() / "clinic.json";
    // The single day is consistent in itself: 2026-09-01 is a Tuesday (weekday 3), visits do not
    // exceed bookings and the card payment equals the insurance revenue. What is left to refuse is
    // the empty `costs`, which has no record for the day's month.
    quarntest::writeFile(noCost,
                         R"({"org": "치과", "costs": [], "planted": [], "days": [{"date": "2026-09-01",
        "weekday": 3, "open": true, "booked": 1, "visits": 1, "newPatients": 0, "noShows": 0, "insurance": 1,
        "nonInsurance": 0, "implants": 0, "scalings": 0, "rootCanals": 0, "orthos": 0, "card": 1, "cash": 0,
        "transfer": 0, "materials": 0, "lab": 0}]})");
    const auto outside = dravikctl({"report", "calc", "clinic", noCost.string()});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_NE(outside.standardError.find(noCost.string() + ": costs: 2026-09의 고정비 기록이 없다"),
              std::string::npos)
        << outside.standardError;
    EXPECT_TRUE(outside.standardOutput.empty());

    const auto attendance = sampleFile(folder, "attendance", "dental-attendance");
    auto records = json::parse(quarntest::readFile(attendance));
    // Two digits, a colon and two digits look like a time, but hour 25 and minute 99 lie outside
    // the clock. The other punches stay as generated, so the message has to single out index 1.
    records["punches"][1]["outTime"] = "25:99";
    quarntest::writeFile(attendance, records.dump());
    const auto impossible = dravikctl({"report", "calc", "attendance", attendance.string()});
    EXPECT_EQ(impossible.exitCode, 1);
    EXPECT_NE(impossible.standardError.find(attendance.string() + ": punches[1].outTime '25:99': "),
              std::string::npos)
        << impossible.standardError;
    EXPECT_TRUE(impossible.standardOutput.empty());
}

// A copy of a generated file edited as a hostile user would: refused before any figure, naming the file and
// the record on one line, and nothing printed as a report.
TEST(ReportCommand, RecordsOutsideTheFilesShapeAreRefused) {
    quarntest::TempDir folder;
    // `edit` changes the parsed document in place and `problem` is the message expected after the
    // file's path. Indexes in the messages follow from the generated sizes: attendance has 183
    // punches, 0 to 182, so a copy pushed to the end becomes punches[183]. In the same way
    // days[395], items[12] and students[120] are the first places past the generated records, and
    // a change in the generators' sizes moves them.
    const struct {
        const char* calculator;
        const char* set;
        std::function<void(json&)> edit;
        const char* problem;
    } cases[] = {
        {"attendance", "dental-attendance", [](json& data) { data["punches"].push_back(data["punches"][0]); },
         "punches[183]: 이미 punches[0]에 있는 직원·날짜다 (박미경 2026-09-01)"},
        {"attendance", "dental-attendance", [](json& data) { data["staff"][0]["hourlyWage"] = -14'200; },
         "staff[0].hourlyWage -14200: 1원 이상 1,000억원 미만이어야 한다 (박미경)"},
        {"attendance", "dental-attendance", [](json& data) { data["punches"] = json::array(); },
         "punches: 기록이 없다"},
        {"attendance", "dental-attendance", [](json& data) { data["punches"][0]["outTime"] = "18:07\n"; },
         "punches[0].outTime '18:07\\n': H:MM 또는 HH:MM 꼴의 00:00~23:59 시각이 아니다 (박미경 2026-09-01)"},
        {"clinic", "dental-clinic-data", [](json& data) { data["days"].push_back(data["days"][394]); },
         "days[395].date '2026-09-30': 이미 days[394]에 있는 날짜다"},
        {"clinic", "dental-clinic-data", [](json& data) { data["days"][394]["insurance"] = -798'600; },
         "days[394].insurance -798600: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"clinic", "dental-clinic-data", [](json& data) { data["days"] = json::array(); },
         "days: 기록이 없다"},
        {"clinic", "dental-clinic-data", [](json& data) { data["days"][394]["date"] = "2026-02-30"; },
         "days[394].date '2026-02-30': 없는 날짜다"},
        {"shop", "cafe-sales", [](json& data) { data["items"].push_back(data["items"][0]); },
         "items[12].id 'ame': 이미 items[0]에 있는 메뉴다 (아메리카노)"},
        {"shop", "cafe-sales", [](json& data) { data["days"][91]["revenue"] = -1'175'800; },
         "days[91].revenue -1175800: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"shop", "cafe-sales", [](json& data) { data["days"] = json::array(); }, "days: 기록이 없다"},
        {"academy", "academy-data", [](json& data) { data["students"].push_back(data["students"][0]); },
         "students[120].id 'st1': 이미 students[0]에 있는 원생이다 (홍예린)"},
        {"academy", "academy-data", [](json& data) { data["students"][0]["fee"] = -280'000; },
         "students[0].fee -280000: 0원 이상 1,000억원 미만이어야 한다 (홍예린)"},
        {"academy", "academy-data", [](json& data) { data["monthlyFixed"] = json::object(); },
         "monthlyFixed: 기록이 없다"},
    };
    // Keeps the generated text by calculator, so the generator runs four times for fourteen cases.
    // The key leaves out the set, so all cases of one calculator have to name the same set.
    std::map<std::string, std::string> generated;
    for (const auto& item : cases) {
        if (!generated.contains(item.calculator))
            generated[item.calculator] = quarntest::readFile(sampleFile(folder, item.calculator, item.set));
        // Parsed afresh for each case, so that an edit never reaches the next one.
        auto data = json::parse(generated[item.calculator]);
        item.edit(data);
        const auto file = folder.path() / (std::string(item.calculator) + "-edited.json");
        quarntest::writeFile(file, data.dump());
        const auto result = dravikctl({"report", "calc", item.calculator, file.string()});
        EXPECT_EQ(result.exitCode, 1) << item.problem;
        // The whole of standard error is compared, including its closing line break, so a second
        // message or a broken line fails the case.
        EXPECT_EQ(result.standardError, "dravikctl: " + file.string() + ": " + item.problem + "\n");
        EXPECT_TRUE(result.standardOutput.empty()) << item.problem;
    }

    // A label of a record that does not decode is shown escaped, on the message's one line.
    const auto clinic = json::parse(generated["clinic"]);
    // Relies on the loop above having stored the clinic text; an empty entry would not parse. The
    // fourth day gets two faults: text in place of the insurance amount, which stops the decoding,
    // and a line break in the date, which the message uses as the record's label.
    auto broken = clinic;
    broken["days"][3]["date"] = "2025-09-04\n";
    broken["days"][3]["insurance"] = "많음";
    const auto file = folder.path() / "broken.json";
    quarntest::writeFile(file, broken.dump());
    const auto result = dravikctl({"report", "calc", "clinic", file.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "dravikctl: " + file.string() +
                                        ": days[3](2025-09-04\\n).insurance: 정수여야 한다 (문자열이다)\n");
}

// Exit code 2 keeps a wrong command line apart from a refused file, which gives 1. No test creates
// x.json, so a program that opened the file before checking its arguments would show up here by
// the wrong code.
TEST(ReportCommand, UnknownArgumentsAreNamed) {
    const auto calculator = dravikctl({"report", "calc", "bakery", "x.json"});
    EXPECT_EQ(calculator.exitCode, 2);
    EXPECT_NE(calculator.standardError.find("'bakery'"), std::string::npos) << calculator.standardError;
    const auto period = dravikctl({"report", "calc", "clinic", "--period", "Monthly", "x.json"});
    EXPECT_EQ(period.exitCode, 2);
    EXPECT_NE(period.standardError.find("'Monthly'"), std::string::npos) << period.standardError;
    // An unknown subcommand and a missing file argument are checked by exit code alone, without
    // regard to the message.
    EXPECT_EQ(dravikctl({"report", "sum", "clinic", "x.json"}).exitCode, 2);
    EXPECT_EQ(dravikctl({"report", "calc", "clinic"}).exitCode, 2);
    // As the last argument, --period has no value to take, and the message has to name the option
    // itself.
    const auto noValue = dravikctl({"report", "calc", "clinic", "x.json", "--period"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_NE(noValue.standardError.find("'--period'"), std::string::npos) << noValue.standardError;
    const auto help = dravikctl({"report", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("report calc"), std::string::npos) << help.standardOutput;
}

} // namespace
