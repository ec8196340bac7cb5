// Every scenario of catalog/ played in the demo window with autoplay on the stand-in engines, through
// scripts/demo-shots, at the window's default size and at its smallest: each run exits 0, leaves its
// picture after the last step (or where autoplay rests for a person), and shows its flow's own screen,
// never "이 시나리오 화면이 아직 없어요". The screen check's findings of every picture are printed; they fail
// the case when the gate is on (CMake option DRAVIK_SCREEN_CHECK_GATE, or DRAVIK_SCREEN_CHECK_GATE=1 in the
// environment, which also turns it off with 0).
//
// One row a scenario, each its own test case. A flow whose screen is not registered yet shows the
// placeholder; its rows say so with pending(id). When the screen lands, each of its rows becomes a plain
// {"id"} line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/PresenterWords.h"
#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"
#include "common/SpoiledScript.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct ShotRow {
    std::string scenario;
    bool screenMissing = false;
    // How autoplay stops: "ended" after the last step (or a failed one), "approval" where only the
    // approver's own press goes on, "person" at a step that goes on only with a person's own mark,
    // signatures or judgement.
    std::string end = "ended";
};

[[maybe_unused]] ShotRow pending(const std::string& scenario) {
    return ShotRow{scenario, true};
}

ShotRow waitsForApprover(const std::string& scenario) {
    return ShotRow{scenario, false, "approval"};
}

ShotRow waitsForPerson(const std::string& scenario) {
    return ShotRow{scenario, false, "person"};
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
        waitsForPerson("dental-consent"),
        {"dental-redact"},
        {"dental-agent"},
        {"dental-agent-cli"},
        waitsForApprover("dental-crew"),
        waitsForPerson("dental-judge"),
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

// The window sizes every scenario plays at: the default and the smallest.
const std::vector<std::string> windowSizes{"1440x920", "1280x800"};

bool screenCheckGate() {
    if (const char* value = std::getenv("DRAVIK_SCREEN_CHECK_GATE")) return std::string(value) == "1";
#ifdef DRAVIK_SCREEN_CHECK_GATE
    return true;
#else
    return false;
#endif
}

struct ShotResults {
    // "id<TAB>exit status<TAB>screen<TAB>picture<TAB>end<TAB>findings", by id.
    std::map<std::string, std::vector<std::string>> byID;
    // The screen check's lines.
    std::vector<std::string> findings;
};

ShotResults readResults(const std::string& out) {
    ShotResults results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Dravik: 화면 검사: ")) {
            results.findings.push_back(line);
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 6) results.byID[fields[0]] = fields;
    }
    return results;
}

// The screen check's lines fail the case when the gate is on, and are printed otherwise.
void expectNoFindings(const ShotResults& results, const std::string& what) {
    std::string findings;
    for (const auto& line : results.findings)
        findings += line + "\n";
    if (screenCheckGate())
        EXPECT_EQ(findings, "") << "the screen check " << what;
    else if (!findings.empty())
        std::cout << "screen check " << what << " (not fatal while the gate is off):\n" << findings;
}

// The window's "Dravik: 단계 실패: …" lines of a run's log.
std::vector<std::string> failedStepLines(const std::string& log) {
    std::vector<std::string> failures;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Dravik: 단계 실패: ")) failures.push_back(line);
    return failures;
}

void PrintTo(const ShotRow& row, std::ostream* os) {
    *os << row.scenario;
}

class DemoShots : public testing::TestWithParam<std::tuple<ShotRow, std::string>> {};

// One scenario at one size a test case, so that each stays far inside the suite's time per test.
TEST_P(DemoShots, PlaysToItsLastStepOnItsOwnScreen) {
    const auto& [row, size] = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" / size;
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    // The application trusts the key the fixture signed its catalog with (a test hook of this build).
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    std::vector<std::string> arguments{"--no-build",         "--limit",      "60",        "--size", size,
                                       "--findings-allowed", shots.string(), row.scenario};
    auto result =
        quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots", arguments, environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    auto found = results.byID.find(row.scenario);
    ASSERT_NE(found, results.byID.end());
    const auto& fields = found->second;
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], row.screenMissing ? "placeholder" : "screen");
    EXPECT_EQ(fields[3], "kept");
    EXPECT_EQ(fields[4], row.end);
    EXPECT_TRUE(fs::is_regular_file(shots / (row.scenario + ".png")));
    EXPECT_TRUE(fs::is_directory(shots / (row.scenario + ".steps"))) << "a picture at the end of each step";
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fields[5], std::to_string(results.findings.size()));
    expectNoFindings(results, "at " + size);
}

std::string rowName(const testing::TestParamInfo<std::tuple<ShotRow, std::string>>& info) {
    return quarntest::scenarioTestName(std::get<0>(info.param).scenario) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShots,
                         testing::Combine(testing::ValuesIn(shotRows()), testing::ValuesIn(windowSizes)),
                         rowName);

// Plays `scenario` at `size` with every model answer of the stand-ins spoiled as `spoil` says, its pictures
// in `shots`.
quarntest::ProgramResult playSpoiled(const std::string& scenario, const std::string& size,
                                     const fs::path& shots, quarntest::Spoil spoil) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    quarntest::SpoiledScript script(fixture.data(), spoil);
    return quarntest::runProgram(
        fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots",
        {"--no-build", "--limit", "60", "--size", size, "--findings-allowed", shots.string(), scenario},
        environment);
}

// Plays `scenario` at `size` with every model answer of the stand-ins blank, its pictures in `shots`.
quarntest::ProgramResult playWithBlankAnswers(const std::string& scenario, const std::string& size,
                                              const fs::path& shots) {
    return playSpoiled(scenario, size, shots, quarntest::Spoil::blank);
}

// A failed answer in the window (every model answer blank, or spoiled as a real model spoils it): autoplay
// ends at the step that asked, whose failure says why, the step button offers that step again, and no later
// step ran or failed in its place.
struct FailedRow {
    std::string scenario;
    int step;
    std::string reason;
    std::string button;
    quarntest::Spoil spoil = quarntest::Spoil::blank;
};

void PrintTo(const FailedRow& row, std::ostream* os) {
    *os << row.scenario << " " << quarntest::spoilName(row.spoil);
}

class DemoShotsOfFailedAnswers : public testing::TestWithParam<FailedRow> {};

TEST_P(DemoShotsOfFailedAnswers, TheFailedStepSaysWhyAndItsButtonOffersItAgain) {
    const FailedRow& row = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const std::string spoiled = row.spoil == quarntest::Spoil::blank ? "" : quarntest::spoilName(row.spoil);
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" /
                           ("failed-" + (spoiled.empty() ? "" : spoiled + "-") + "1440x920");
    const auto result = playSpoiled(row.scenario, "1440x920", shots, row.spoil);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    auto found = results.byID.find(row.scenario);
    ASSERT_NE(found, results.byID.end());
    EXPECT_EQ(found->second[1], "0");
    EXPECT_EQ(found->second[3], "kept");
    EXPECT_EQ(found->second[4], "ended");
    const std::string log = quarntest::readFile(shots / (row.scenario + ".log"));
    EXPECT_EQ(failedStepLines(log), (std::vector<std::string>{"Dravik: 단계 실패: " + row.scenario + " " +
                                                              std::to_string(row.step) + " " + row.reason}))
        << log;
    EXPECT_NE(log.find("Dravik: 단계 버튼: " + row.scenario + " " + row.button + "\n"), std::string::npos)
        << log;
    expectNoFindings(results, "of the failure at 1440x920");
}

const FailedRow failedRows[] = {
    {"dental-report", 3, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: AI 의견 비교"},
    {"sales-ppe", 2, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: 착용 점검"},
    {"dental-consult", 3, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: 상담 정리"},
    // What a real model sends when its length limit, its decoding or its template goes wrong.
    {"dental-briefing", 2, "Qwen3.5 9B의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요",
     "다시: 브리핑 쓰기", quarntest::Spoil::lengthCut},
    {"academy-rag", 2, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: 답하기",
     quarntest::Spoil::replacement},
    {"cafe-reviews", 2, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: 답글 쓰기",
     quarntest::Spoil::turnMarker},
    {"cafe-writing", 2, "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", "다시: 다듬기",
     quarntest::Spoil::bareReasoning},
    {"dental-briefing", 2, "Qwen3.5 9B의 답이 같은 말을 되풀이해요 — 다시 해 보세요", "다시: 브리핑 쓰기",
     quarntest::Spoil::loop},
};

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShotsOfFailedAnswers, testing::ValuesIn(failedRows),
                         [](const testing::TestParamInfo<FailedRow>& info) {
                             const auto& row = info.param;
                             std::string name = quarntest::scenarioTestName(row.scenario);
                             if (row.spoil != quarntest::Spoil::blank)
                                 name += std::string("_") + quarntest::spoilName(row.spoil);
                             return name;
                         });

// Every scenario again at the tighter size with every model answer blank: autoplay ends at the first step
// that asks the model, which fails and says why; that screen, its message and the picture of each step pass
// the check like the plays that succeed. A scenario that asks the model nothing plays to its end. The
// screens whose failure shows a state of its own (a typing bubble ended, a failed page, an opinion that
// never came, a hint naming the bar's button again) play so at the default size too.
class DemoShotsOfFailure : public testing::TestWithParam<std::tuple<ShotRow, std::string>> {};

// Scenarios whose steps ask the stand-in model server nothing while they play.
const std::set<std::string> asksNoModel{"dental-judge", "dental-messenger"};

TEST_P(DemoShotsOfFailure, TheFailedStepPassesTheCheck) {
    const auto& [row, size] = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" / ("failed-" + size);
    const auto result = playWithBlankAnswers(row.scenario, size, shots);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    auto found = results.byID.find(row.scenario);
    ASSERT_NE(found, results.byID.end());
    const auto& fields = found->second;
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], "screen");
    EXPECT_EQ(fields[3], "kept");
    const std::string log = quarntest::readFile(shots / (row.scenario + ".log"));
    const bool asks = !asksNoModel.count(row.scenario);
    EXPECT_EQ(failedStepLines(log).size(), asks ? 1u : 0u) << log;
    EXPECT_EQ(fields[4], asks ? std::string("ended") : row.end);
    expectNoFindings(results, "of the failure at " + size);
}

std::string failureRowName(const testing::TestParamInfo<std::tuple<ShotRow, std::string>>& info) {
    return quarntest::scenarioTestName(std::get<0>(info.param).scenario);
}

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShotsOfFailure,
                         testing::Combine(testing::ValuesIn(shotRows()), testing::Values("1280x800")),
                         failureRowName);

const ShotRow failedStates[] = {
    {"dental-crew"},      {"dental-agent"},        {"dental-agent-cli"},  {"cafe-poster"},
    {"sales-translate"},  {"sales-ocr"},           {"academy-mydocs"},    {"cafe-menu"},
    {"dental-insurance"}, {"dental-tax-invoices"}, {"sales-receipts"},    {"academy-report"},
    {"cafe-report"},      {"dental-report"},       {"dental-attendance"},
};

INSTANTIATE_TEST_SUITE_P(DefaultSize, DemoShotsOfFailure,
                         testing::Combine(testing::ValuesIn(failedStates), testing::Values("1440x920")),
                         failureRowName);

// How a play's step is made to fail after its answer has come: the answer streams in and then the server
// reports its error instead of ending it, or the answer comes whole and its save finds the data folder's
// outputs read-only.
enum class Breaks { serverError, readOnlyOutputs };

struct BrokenPlay {
    std::string scenario;
    Breaks breaks = Breaks::serverError;
};

void PrintTo(const BrokenPlay& play, std::ostream* os) {
    *os << play.scenario << (play.breaks == Breaks::readOnlyOutputs ? " read-only outputs" : " server error");
}

// Plays `scenario` at `size` with the data folder's outputs read-only (a mount of bubblewrap's, which lives
// only in the play's namespace: the shared data folder stays writable), its pictures in `shots`.
quarntest::ProgramResult playWithReadOnlyOutputs(const std::string& scenario, const std::string& size,
                                                 const fs::path& shots) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    const fs::path outputs = fs::path(fixture.data()) / "outputs";
    fs::create_directories(outputs);
    fs::create_directories(shots);
    return quarntest::runProgram("/usr/bin/bwrap",
                                 {"--dev-bind", "/", "/", "--ro-bind", outputs.string(), outputs.string(),
                                  "--", (fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots").string(),
                                  "--no-build", "--limit", "60", "--size", size, "--findings-allowed",
                                  shots.string(), scenario},
                                 environment);
}

// A step that fails once its answer has come, in the scenarios whose steps show an answer as it comes, at
// both sizes: autoplay ends at that step, which fails in a presenter's words (the server's or the file
// system's own stay in the log); its result place says it failed and names its button, whatever part of
// the answer had arrived (the screen check's result rule), a whole answer standing under those words, and
// a step done before keeps its result. Every picture passes the check.
class DemoShotsOfServerError : public testing::TestWithParam<std::tuple<BrokenPlay, std::string>> {};

TEST_P(DemoShotsOfServerError, TheFailedStepSaysSoWhereItsAnswerWouldBe) {
    const auto& [play, size] = GetParam();
    const auto& scenario = play.scenario;
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const bool readOnly = play.breaks == Breaks::readOnlyOutputs;
    if (readOnly && !quarntest::bubblewrapMissing().empty()) GTEST_SKIP() << quarntest::bubblewrapMissing();
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" /
                           ((readOnly ? "read-only-outputs-" : "server-error-") + size);
    const auto result = readOnly ? playWithReadOnlyOutputs(scenario, size, shots)
                                 : playSpoiled(scenario, size, shots, quarntest::Spoil::serverError);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    auto found = results.byID.find(scenario);
    ASSERT_NE(found, results.byID.end());
    const auto& fields = found->second;
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], "screen");
    EXPECT_EQ(fields[3], "kept");
    EXPECT_EQ(fields[4], "ended");
    const std::string log = quarntest::readFile(shots / (scenario + ".log"));
    const auto failures = failedStepLines(log);
    ASSERT_EQ(failures.size(), 1u) << log;
    // "Dravik: 단계 실패: ID N <reason>": the reason is the presenter's; the server's words are the log's.
    const std::string prefix = "Dravik: 단계 실패: " + scenario + " ";
    const std::string reason = failures[0].substr(failures[0].find(' ', prefix.size()) + 1);
    EXPECT_EQ(quarntest::notPresenterWord(reason), std::nullopt) << reason;
    EXPECT_NE(log.find(std::string("단계 실패 자세히: ") + scenario), std::string::npos) << log;
    if (readOnly)
        EXPECT_NE(reason.find((fs::path(fixture.data()) / "outputs").string()), std::string::npos)
            << "the folder that may not be written is named";
    else
        EXPECT_NE(log.find(quarntest::serverFailure), std::string::npos)
            << "the server's words go to the log";
    expectNoFindings(results, "after a failed answer at " + size);
}

const BrokenPlay brokenPlays[] = {
    {"dental-report"},
    {"cafe-report"},
    {"cafe-writing"},
    {"dental-briefing"},
    {"dental-crew"},
    {"academy-compare"},
    {"dental-call"},
    {"dental-consult"},
    {"cafe-menu"},
    {"sales-tbm"},
    {"academy-mydocs"},
    {"sales-review"},
    {"cafe-space"},
    {"dental-consent"},
    // The rewrite comes whole, then its save fails.
    {"cafe-writing", Breaks::readOnlyOutputs},
    // The description is done; the answer to the sample's question comes whole, then its save fails.
    {"cafe-space", Breaks::readOnlyOutputs},
};

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShotsOfServerError,
                         testing::Combine(testing::ValuesIn(brokenPlays), testing::ValuesIn(windowSizes)),
                         [](const testing::TestParamInfo<std::tuple<BrokenPlay, std::string>>& info) {
                             const auto& play = std::get<0>(info.param);
                             return quarntest::scenarioTestName(play.scenario) +
                                    (play.breaks == Breaks::readOnlyOutputs ? "_readOnlyOutputs_" : "_") +
                                    std::get<1>(info.param);
                         });

// The scenarios that compare models, played on a 64 GB machine (--memory): the window plans two models for
// it, both answer on the screen (the comparison's file holds one section each), and every picture passes
// the check like the plays on this machine's own plan. The data folder keeps its own plan.
class DemoShotsWithTwoModels : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

// The newest run folder of `scenario` in the data folder.
fs::path newestRun(const fs::path& data, const std::string& scenario) {
    fs::path newest;
    const fs::path runs = data / "outputs" / scenario;
    if (!fs::is_directory(runs)) return newest;
    for (const auto& entry : fs::directory_iterator(runs))
        if (entry.is_directory() && (newest.empty() || entry.path().filename() > newest.filename()))
            newest = entry.path();
    return newest;
}

TEST_P(DemoShotsWithTwoModels, BothModelsShowAtEachSize) {
    const auto& [scenario, size] = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const std::string planBefore = quarntest::readFile(fs::path(fixture.data()) / "state.json");
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" / ("two-models-" + size);
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    auto result = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots",
                                        {"--no-build", "--limit", "60", "--size", size, "--memory", "64",
                                         "--findings-allowed", shots.string(), scenario},
                                        environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    auto found = results.byID.find(scenario);
    ASSERT_NE(found, results.byID.end());
    const auto& fields = found->second;
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], "screen");
    EXPECT_EQ(fields[3], "kept");
    EXPECT_EQ(fields[4], "ended");
    const std::string log = quarntest::readFile(shots / (scenario + ".log"));
    EXPECT_NE(log.find("Dravik: 모델 계획: 64GB qwen3.5:27b gemma4:31b\n"), std::string::npos) << log;
    EXPECT_EQ(failedStepLines(log), std::vector<std::string>{}) << log;
    if (scenario == "academy-compare") {
        const std::string saved = quarntest::readFile(newestRun(fixture.data(), scenario) / "모델-답.md");
        EXPECT_NE(saved.find("## Qwen3.5 27B"), std::string::npos) << saved;
        EXPECT_NE(saved.find("## Gemma"), std::string::npos) << saved;
    }
    EXPECT_EQ(quarntest::readFile(fs::path(fixture.data()) / "state.json"), planBefore)
        << "the data folder keeps its own plan";
    expectNoFindings(results, "with two models at " + size);
}

INSTANTIATE_TEST_SUITE_P(Catalog, DemoShotsWithTwoModels,
                         testing::Combine(testing::Values("academy-compare", "dental-report"),
                                          testing::ValuesIn(windowSizes)),
                         [](const testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
                             return quarntest::scenarioTestName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

// Without DRAVIK_HOME the scenarios play in the data folder the stand-ins prepare; when that preparation
// fails, nothing plays (never in the user's own data folder) and the script fails with its reason.
TEST(DemoShotsStandIns, AFailedPreparationStopsTheRun) {
    quarntest::TempDir dir;
    // A build folder with the test hooks holding the window but none of the stand-in programs.
    const fs::path build = dir / "build";
    fs::create_directories(build / "Dravik");
    quarntest::writeFile(build / "CMakeCache.txt", "DRAVIK_TEST_HOOKS:BOOL=ON\n");
    fs::create_symlink(fs::path(QUARN_BINARY_DIR) / "Dravik" / "Dravik", build / "Dravik" / "Dravik");
    const fs::path shots = dir / "shots";
    auto result = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots",
                                        {"--no-build", shots.string(), "dental-consent"},
                                        {{"QUARN_BUILD_DIR", build.string()},
                                         {"DRAVIK_HOME", ""},
                                         {"XDG_DATA_HOME", (dir / "own").string()},
                                         {"DISPLAY", ":97"}});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.standardError.find("is not built"), std::string::npos) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_FALSE(fs::exists(shots / "dental-consent.log"));
    EXPECT_FALSE(fs::exists(dir / "own"));
}

// A run cut short by its bound never reaches its end: the script says so, and where autoplay got to, instead
// of a bare "none".
TEST(DemoShotsBound, ARunThatNeverEndsSaysWhereAutoplayGotTo) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = QUARN_BINARY_DIR;
    environment["DRAVIK_TEST_CATALOG_KEY"] = fixture.trust();
    const fs::path shots = fs::path(QUARN_BINARY_DIR) / "demo-shots" / "bound";
    auto result = quarntest::runProgram(
        fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots",
        {"--no-build", "--limit", "1", "--findings-allowed", shots.string(), "dental-call"}, environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    ASSERT_TRUE(results.byID.count("dental-call"));
    EXPECT_EQ(results.byID["dental-call"][4], "none");
    EXPECT_NE(
        result.standardOutput.find("demo-shots: dental-call: 자동 재생이 끝나지 않았다 (1초 제한); 마지막: "),
        std::string::npos);
}

// A play on whose window the screen check never ran is no clean play: its findings read "unchecked", the
// script says so and fails, findings allowed or not. The window here is a stand-in that shows its screen and
// ends autoplay, as a build whose check never starts would.
TEST(DemoShotsCheck, APlayTheScreenCheckNeverSawIsNotClean) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarntest::TempDir dir;
    const fs::path build = dir / "build";
    fs::create_directories(build / "Dravik");
    const fs::path window = build / "Dravik" / "Dravik";
    quarntest::writeFile(window, "#!/bin/sh\n"
                                 "echo 'Dravik: 화면: cafe-writing screen' >&2\n"
                                 "echo 'Dravik: 자동 재생 끝: cafe-writing' >&2\n");
    fs::permissions(window, fs::perms::owner_all);
    auto environment = fixture.environment();
    environment["QUARN_BUILD_DIR"] = build.string();
    const fs::path shots = dir / "shots";
    auto result = quarntest::runProgram(
        fs::path(QUARN_SOURCE_DIR) / "scripts" / "demo-shots",
        {"--no-build", "--limit", "5", "--findings-allowed", shots.string(), "cafe-writing"}, environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    auto results = readResults(result.standardOutput);
    ASSERT_TRUE(results.byID.count("cafe-writing"));
    EXPECT_EQ(results.byID["cafe-writing"][2], "screen");
    EXPECT_EQ(results.byID["cafe-writing"][5], "unchecked");
    EXPECT_NE(result.standardOutput.find("demo-shots: cafe-writing: 화면 검사가 한 번도 돌지 않았다"),
              std::string::npos);
    EXPECT_NE(result.exitCode, 0);
}

// A scenario added to the catalog gets its row here.
TEST(DemoShotsTable, HasOneRowForEveryScenarioOfTheCatalog) {
    std::set<std::string> listed;
    for (const auto& row : shotRows())
        EXPECT_TRUE(listed.insert(row.scenario).second) << "two rows for " << row.scenario;
    EXPECT_EQ(listed, quarntest::catalogScenarioIDs());
}

} // namespace
