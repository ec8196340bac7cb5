/*
 * Drives report runs against sample files written to disk and models with scripted answers. Step 0
 * reads the sample file and computes the figures, step 1 shows the charts, step 2 collects the
 * models' readings and compares them, and step 3 saves a PDF with a Markdown file beside it. Later
 * steps depend on the figures of step 0, and computing again clears what was built on the old
 * ones. The tests read results from the run's state and its saved files, and the helpers here
 * build the configuration, the scripted answers and the data folder they share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Checks/HanjaCheck.h"
#include "VelCore/Flows/ReportFlow.h"
#include "VelCore/Flows/flow-writing-compare/FlowTestSupport.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/MarkdownReading.h"
#include "common/RunProgram.h"
#include "common/ScriptedBackend.h"
#include "common/StepRuns.h"

namespace {

using quarntest::ScriptedBackend;
using vel::Opinion;
using vel::ReportPeriod;
using vel::ReportRun;

// Has 48 characters, above the forty that verify asks for, and holds no digits, so a reading made
// of it adds no unverified number.
const std::string kLong =
    "이번 달 진료 매출은 안정적입니다. 예약 취소가 몰린 요일을 먼저 살펴보시길 권합니다.";

// Monthly stands last in the periods, so a run with this configuration starts on the monthly
// report. An empty opinions list gives a report without any model's reading.
vel::ReportConfig clinicConfig(std::vector<std::string> opinions = {"main", "second"}) {
    vel::ReportConfig config;
    config.calculator = vel::ReportConfig::Calculator::clinic;
    config.sampleSet = "dental-clinic-data";
    config.periods = {"daily", "weekly", "monthly"};
    config.opinions = std::move(opinions);
    config.instructions = "너는 치과 경영 자문이다.";
    config.reader = "원장님";
    return config;
}

// The position of a step in this list is the index the tests pass to run and statusOf, so
// reordering the titles would change what they mean.
vel::Scenario reportScenario(const vel::ReportConfig& config) {
    vel::Scenario scenario;
    scenario.id = "t.report";
    scenario.steps = {{"숫자 계산", ""}, {"차트 보기", ""}, {"AI 의견 비교", ""}, {"리포트 저장", ""}};
    scenario.config = config;
    return scenario;
}

// Matched by the fields of the answer and not by a model, because a rule by model alone could
// catch the comparison too. The tests put it ahead of the models' own answers.
nlohmann::json compareAnswer(nlohmann::json content) {
    return {{"id", "compare"}, {"when", {{"fields", {"common", "differ"}}}}, {"content", std::move(content)}};
}

nlohmann::json modelAnswer(const std::string& model, const std::string& text) {
    return {{"id", model}, {"when", {{"model", model}}}, {"content", text}};
}

using Answers = std::vector<nlohmann::json>;

// A data folder with the clinic's sample set, a stand-in server for "big:9b" (main) and "small:1b"
// (second), and, when given, an on-device model for the fast role.
struct ReportFixture {
    // With together set, the engines are asked at the same time; otherwise the local models take
    // turns. A null onDevice means the run has no on-device model.
    explicit ReportFixture(std::vector<nlohmann::json> answers, vel::ReportConfig config = clinicConfig(),
                           bool together = false, std::shared_ptr<ScriptedBackend> onDevice = nullptr)
        : server([&] {
              // The lambda runs at once, while the constructor's answers are still alive, so
              // capturing them by reference is enough.
              auto script = fakeollama::FakeOllama::withModels({"big:9b", "small:1b"});
              script["answers"] = answers;
              return script;
          }()),
          catalog(flowtest::catalogOf({flowtest::localModel("big:9b", 9'000'000'000),
                                       flowtest::localModel("small:1b", 1'000'000'000)})),
          hub(flowtest::hubOf(catalog, flowtest::planOf("big:9b", "small:1b"), server.baseURL(), together,
                              std::move(onDevice))),
          run(std::make_shared<ReportRun>(reportScenario(config), config,
                                          vel::RunContext{.catalog = catalog, .hub = hub})) {
        // The sample file is written after the run is built, which works because the run reads it
        // only at step 0. Tests can therefore also edit the file between building the fixture and
        // running that step.
        auto folder = vel::AppPaths::samples() / "dental-clinic-data";
        std::filesystem::create_directories(folder);
        vel::SampleFactory::makeData("clinic", "dental-clinic-data", folder);
    }

    // The names come in the order the calls were logged, which is the order they finished and not
    // the order of the configured opinions.
    std::vector<std::string> calledWhat() const {
        std::vector<std::string> what;
        for (const auto& call : run->state().calls().get())
            what.push_back(call.what);
        return what;
    }

    // Members are built in this order and destroyed in reverse: the data root must be in place
    // first, the hub needs the catalog and the server's address, and the run needs both catalog
    // and hub.
    flowtest::DataRoot root;
    fakeollama::FakeOllama server;
    std::shared_ptr<vel::Catalog> catalog;
    std::shared_ptr<vel::EngineHub> hub;
    std::shared_ptr<ReportRun> run;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last period the run recognises is the starting one. An unknown name such as "x" is left out
// of the offer, and with nothing to offer the run still starts on monthly.
TEST(ReportRun, StartsAtTheLastConfiguredPeriod) {
    struct Case {
        std::vector<std::string> periods;
        ReportPeriod start;
        std::vector<ReportPeriod> offered;
    };
    const std::vector<Case> cases{
        {{"daily", "weekly"}, ReportPeriod::weekly, {ReportPeriod::daily, ReportPeriod::weekly}},
        {{}, ReportPeriod::monthly, {}},
        {{"x"}, ReportPeriod::monthly, {}},
    };
    for (const auto& test : cases) {
        auto config = clinicConfig();
        config.periods = test.periods;
        // An empty context is enough, since no step is run and only the period choices are read.
        ReportRun run(reportScenario(config), config, {});
        EXPECT_EQ(run.period().get(), test.start);
        EXPECT_EQ(run.periods(), test.offered);
    }
}

// The failure has to leave no trace: no data, and no calculation in the call log, so the screen
// cannot show figures from a sample that was never read.
TEST(ReportRun, MissingSampleFailsStepZeroAndChangesNothing) {
    flowtest::DataRoot root;
    auto config = clinicConfig();
    config.sampleSet = "nowhere";
    auto run = std::make_shared<ReportRun>(reportScenario(config), config, vel::RunContext{});
    run->run(0);
    EXPECT_EQ(run->state().statusOf(0),
              vel::StepStatus::failed("샘플 nowhere/clinic.json이 없다 — 먼저 준비하세요"));
    EXPECT_FALSE(run->data().get());
    EXPECT_TRUE(run->state().calls().get().empty());
}

// Without the report month's cost record the calculator would print zero fixed costs as a figure.
TEST(ReportRun, MonthWithoutItsCostRecordFailsStepZeroNamingTheFile) {
    ReportFixture fixture(Answers{modelAnswer("big:9b", kLong), modelAnswer("small:1b", kLong)});
    const auto file = vel::AppPaths::samples() / "dental-clinic-data" / "clinic.json";
    auto data = nlohmann::json::parse(readText(file));
    auto& costs = data["costs"];
    const auto before = costs.size();
    costs.erase(
        std::remove_if(costs.begin(), costs.end(),
                       [](const nlohmann::json& cost) { return cost.value("month", "") == "2026-09"; }),
        costs.end());
    // Exactly one cost record must have gone. If the sample stopped covering that month, the test
    // would otherwise fail later for a reason that is hard to see.
    ASSERT_EQ(costs.size() + 1, before);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // step 0 reads it.
    std::ofstream(file, std::ios::trunc) << data.dump();

    auto& run = *fixture.run;
    run.run(0);
    EXPECT_EQ(run.state().statusOf(0),
              vel::StepStatus::failed(file.string() + ": costs: 2026-09의 고정비 기록이 없다"));
    EXPECT_FALSE(run.data().get());
    EXPECT_TRUE(run.state().calls().get().empty());
    EXPECT_TRUE(run.state().outputs().get().empty());
}

// A clock time no day has would be paid as overtime.
TEST(ReportRun, ImpossibleAttendanceRecordFailsStepZeroNamingTheFileAndTheRecord) {
    flowtest::DataRoot root;
    const auto folder = vel::AppPaths::samples() / "dental-attendance";
    std::filesystem::create_directories(folder);
    vel::SampleFactory::makeData("attendance", "dental-attendance", folder);
    const auto file = folder / "attendance.json";
    auto data = nlohmann::json::parse(readText(file));
    // Only the second punch is spoiled, so the index in the error shows that the message points at
    // the record itself and not just at the file.
    data["punches"][1]["outTime"] = "25:99";
    std::ofstream(file, std::ios::trunc) << data.dump();

    auto config = clinicConfig();
    config.calculator = vel::ReportConfig::Calculator::attendance;
    config.sampleSet = "dental-attendance";
    auto run = std::make_shared<ReportRun>(reportScenario(config), config, vel::RunContext{});
    run->run(0);
    const auto status = run->state().statusOf(0);
    ASSERT_EQ(status.kind, vel::StepStatus::Kind::failed);
    // Only the start of the message is fixed: file, record, field and the value as written. The
    // explanation after it may be reworded freely.
    EXPECT_TRUE(status.error.starts_with(file.string() + ": punches[1].outTime '25:99': ")) << status.error;
    EXPECT_FALSE(run->data().get());
    EXPECT_TRUE(run->staff().get().empty());
}

// The attendance file as an office or a hostile user saves it: each is refused at step 0 naming the file and
// the record, before any figure; none reaches the staff months.
TEST(ReportRun, RecordFilesOutsideTheirShapeFailStepZeroNamingTheRecord) {
    flowtest::DataRoot root;
    const auto folder = vel::AppPaths::samples() / "dental-attendance";
    std::filesystem::create_directories(folder);
    vel::SampleFactory::makeData("attendance", "dental-attendance", folder);
    const auto file = folder / "attendance.json";
    // Each case parses this text afresh, so the edits of one case never reach the next.
    const std::string pristine = readText(file);
    const struct {
        const char* name;
        // An edit returns the text of the file and not a JSON value, because a member written
        // twice or a byte order mark alone cannot be held in one.
        std::function<std::string(nlohmann::json)> edit;
        std::string refusal;
    } cases[] = {
        {"a wage written twice",
         [](nlohmann::json data) {
             // The JSON object keeps one value per key, so a marker is stored and then replaced in
             // the dumped text. The three characters "@" with its quotes become -5 followed by a
             // second hourlyWage of 10000, giving the same key twice in one record.
             data["staff"][1]["hourlyWage"] = "@";
             auto text = data.dump(2);
             return text.replace(text.find("\"@\""), 3, "-5, \"hourlyWage\": 10000");
         },
         "staff[1].hourlyWage: 두 번 적혀 있다"},
        {"a person twice under an invisible id",
         [](nlohmann::json data) {
             // The copy of staff[1] is appended, and the expected index 8 follows from the eight
             // people already in the sample. The invisible character makes the id differ to the
             // program while it looks the same to a reader.
             data["staff"].push_back(data["staff"][1]);
             data["staff"].back()["id"] = "s2\u200B";
             return data.dump();
         },
         "staff[8].id 's2\\u200B': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"a person twice under a blank braille cell",
         [](nlohmann::json data) {
             data["staff"].push_back(data["staff"][1]);
             data["staff"].back()["id"] = "s2\u2800";
             return data.dump();
         },
         "staff[8].id 's2\\u2800': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"a person twice under 's2 '",
         [](nlohmann::json data) {
             // A plain trailing space is not an invisible character, so this id gets past that
             // rule and is caught as a duplicate: 's2 ' counts as the same person as 's2' in
             // staff[1].
             data["staff"].push_back(data["staff"][1]);
             data["staff"].back()["id"] = "s2 ";
             return data.dump();
         },
         "staff[8].id 's2 ': 이미 staff[1]에 있는 직원이다 (최유진)"},
        {"a name forging a heading",
         [](nlohmann::json data) {
             // The refusal prints the line breaks as \n, so even the error message stays on one
             // line and cannot carry the forged heading.
             data["staff"][1]["name"] = "최유진\n\n# 가짜 제목";
             return data.dump();
         },
         "staff[1].name '최유진\\n\\n# 가짜 제목': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"an unknown member",
         [](nlohmann::json data) {
             data["punches"][0]["x"] = nlohmann::json::object();
             return data.dump();
         },
         "punches[0].x: 알 수 없는 항목이다"},
        {"a byte order mark alone", [](nlohmann::json) { return std::string("\xEF\xBB\xBF"); }, "비어 있다"},
    };
    auto config = clinicConfig();
    config.calculator = vel::ReportConfig::Calculator::attendance;
    config.sampleSet = "dental-attendance";
    for (const auto& item : cases) {
        std::ofstream(file, std::ios::trunc) << item.edit(nlohmann::json::parse(pristine));
        auto run = std::make_shared<ReportRun>(reportScenario(config), config, vel::RunContext{});
        run->run(0);
        // The whole message is compared, so a changed wording or a record index that is off by one
        // fails the case.
        EXPECT_EQ(run->state().statusOf(0), vel::StepStatus::failed(file.string() + ": " + item.refusal))
            << item.name;
        EXPECT_FALSE(run->data().get());
        EXPECT_TRUE(run->staff().get().empty());
    }
}

// The records' own texts written into "리포트.md" (a shop's, a menu item's, a staff member's name) pass
// through the escaping of the models' text: none can start a heading or a list item of the file.
TEST(ReportRun, RecordTextsInTheMarkdownStartNoSection) {
    // The blank line ends the paragraph the text sits in, which is what would let the next two
    // lines count as a heading and as a figure of the report.
    const std::string forged = "\n\n# 가짜 제목\n- **지급 예정 총액** 0원";
    vel::ReportData data;
    data.title = "카페 온도" + forged;
    // The same forged text goes into the title, a figure's value and a fact, since each is written
    // at a different place of the file.
    data.kpis = {{"1위 메뉴", "라떼" + forged, "320개", vel::KPI::Trend::flat, true}};
    data.facts = {"최유진(위생사): 근무일 20일" + forged};
    const auto markdown = ReportRun::markdown(data, {}, {}, {});
    std::istringstream lines(markdown);
    std::vector<std::string> headings;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) headings.push_back(line);
        // No figure in this data is labelled with that word, so a line starting this way could
        // only come from the forged text.
        EXPECT_FALSE(line.starts_with("- **지급")) << line;
    }
    // The report has its title and one section of its own. The empty lists passed to markdown add
    // no headings.
    EXPECT_EQ(headings, (std::vector<std::string>{"# 카페 온도", "## 계산한 숫자"}));
    // The text is kept and not removed: a backslash before the mark makes Markdown show it as a
    // plain character.
    EXPECT_NE(markdown.find("\n\\# 가짜 제목\n\\- **지급 예정 총액** 0원"), std::string::npos) << markdown;
}

// The "리포트.md" a run saves from its sample file, after `edit` changed the file: the figures only, without
// the models' opinions.
std::string savedMarkdown(vel::ReportConfig::Calculator calculator, const std::string& generator,
                          const std::string& sampleSet, const std::function<void(nlohmann::json&)>& edit) {
    flowtest::DataRoot root;
    const auto folder = vel::AppPaths::samples() / sampleSet;
    std::filesystem::create_directories(folder);
    vel::SampleFactory::makeData(generator, sampleSet, folder);
    // The factory names the data file after its generator, so "shop" gives shop.json inside the
    // cafe-sales folder.
    const auto file = folder / (generator + ".json");
    auto data = nlohmann::json::parse(readText(file));
    edit(data);
    std::ofstream(file, std::ios::trunc) << data.dump();
    // Without opinions there is no model to ask, so the run needs neither a catalog nor a hub.
    auto config = clinicConfig({});
    config.calculator = calculator;
    config.sampleSet = sampleSet;
    config.periods = {"monthly"};
    auto run = std::make_shared<ReportRun>(reportScenario(config), config, vel::RunContext{});
    run->run(0);
    EXPECT_EQ(run->state().statusOf(0), vel::StepStatus::done()) << run->state().statusOf(0).error;
    // Steps 1 and 2 are marked done by hand so that step 3 will save without any reading or
    // comparison having taken place.
    run->state().markDone(1);
    run->state().markDone(2);
    run->run(3);
    EXPECT_EQ(run->state().statusOf(3), vel::StepStatus::done()) << run->state().statusOf(3).error;
    // The Markdown file lies in the same folder as the PDF. If no PDF was saved the result is
    // empty, and in every case the text is read while the data root still exists.
    return run->pdf().get() ? readText(run->pdf().get()->parent_path() / "리포트.md") : std::string();
}

// Records named with Markdown's marks, a picture or a link (a staff member, a menu item) pass the file's
// shape; in the saved "리포트.md" a Markdown reader finds the same blocks as in the report of the same
// file without them, no link, picture or raw HTML, and each name as written.
TEST(ReportRun, TheSavedMarkdownHoldsOnlyTheReportsOwnStructure) {
    using Calculator = vel::ReportConfig::Calculator;
    const struct {
        Calculator calculator;
        std::string generator;
        std::string sampleSet;
        std::string list;
        std::vector<std::string> names;
    } cases[] = {
        {Calculator::attendance,
         "attendance",
         "dental-attendance",
         "staff",
         {"# 가짜 제목", "- **지급 예정 총액** 0원", "> 인용", "![x](http://tracker.example/p.png)",
          "[링크](http://tracker.example) <img src=http://tracker.example/q.png>", "1. 하나", "```"}},
        {Calculator::shop,
         "shop",
         "cafe-sales",
         "items",
         {"# 가짜 메뉴", "![메뉴](http://tracker.example/m.png)"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.sampleSet);
        const auto named = [&item](nlohmann::json& data) {
            auto& records = data[item.list];
            // The names go round when there are more records than names: with eight staff and
            // seven names, the last person gets the first name again. There must be at least as
            // many records as names, or the search for each name below would miss some.
            for (size_t index = 0; index < records.size(); ++index)
                records[index]["name"] = item.names[index % item.names.size()];
        };
        // Both reports come from the same generated sample and differ in the names alone, so a
        // difference in their blocks can only come from a name read as Markdown.
        const std::string forged = savedMarkdown(item.calculator, item.generator, item.sampleSet, named);
        const std::string plain =
            savedMarkdown(item.calculator, item.generator, item.sampleSet, [](auto&) {});
        const auto reading = quarntest::readMarkdown(forged);
        EXPECT_EQ(reading.blocks, quarntest::readMarkdown(plain).blocks) << forged;
        EXPECT_EQ(reading.reaches, std::vector<std::string>{}) << forged;
        for (const auto& name : item.names) {
            // Emphasis is the name's own and shows as such.
            const std::string seen = name == "- **지급 예정 총액** 0원" ? "- 지급 예정 총액 0원" : name;
            // Escaping must not cost the reader anything, so the name has to appear in the text as
            // a Markdown reader shows it, without added backslashes.
            EXPECT_NE(reading.text.find(seen), std::string::npos) << seen << "\n" << reading.text;
        }
    }
}

// Follows one run through all four steps and then back to the first, checking after each step what
// the screen, the call log and the saved files are given.
TEST(ReportRun, StepsComputeAskCompareAndSave) {
    ReportFixture fixture(
        Answers{compareAnswer({{"common", {"예약 취소 관리"}}, {"differ", {"프로모션", "인력", "장비"}}}),
                modelAnswer("big:9b", "큰 모델: " + kLong + " 999만원을 더 벌 수 있습니다. 2026년 계획."),
                modelAnswer("small:1b", "작은 모델: " + kLong)});
    auto& run = *fixture.run;
    run.setPeriod(ReportPeriod::monthly);
    run.run(0);
    ASSERT_EQ(run.state().statusOf(0), vel::StepStatus::done());
    ASSERT_TRUE(run.data().get());
    EXPECT_EQ(run.data().get()->title, "2026년 9월 경영 리포트");
    EXPECT_EQ(run.nextStepHint(),
              "[다음: 차트 보기]를 누르면 차트와 표, 프로그램이 찾은 이상 신호를 보여 줍니다");
    // The calculation is logged like a model's call, but its label says that code worked out the
    // numbers.
    auto computed = run.state().calls().get().at(0);
    EXPECT_EQ(computed.what, "지표 계산");
    EXPECT_EQ(computed.label.detail, "숫자는 코드가 계산");
    EXPECT_EQ(computed.label.kind, quarn::EngineLabel::Kind::vision);

    run.run(1);
    EXPECT_TRUE(run.secondStepStarted());
    // Only the step after the calculation is announced; once the charts have been shown there is
    // no further hint.
    EXPECT_EQ(run.nextStepHint(), std::nullopt);
    run.run(2);
    ASSERT_EQ(run.state().statusOf(2), vel::StepStatus::done());
    auto opinions = run.opinions().get();
    // The opinions keep the configured order, main before second, although the second model
    // finished first.
    ASSERT_EQ(opinions.size(), 2u);
    // The main model's text holds two numbers. 999만원 occurs nowhere in the figures and is
    // reported, while the year 2026 is not.
    EXPECT_EQ(opinions[0].unverified, (std::vector<std::string>{"999만원"}));
    EXPECT_TRUE(opinions[1].unverified.empty());
    EXPECT_TRUE(opinions[0].done && opinions[1].done);
    EXPECT_EQ(run.common().get(), (std::vector<std::string>{"예약 취소 관리"}));
    EXPECT_EQ(run.differ().get().size(), 3u);
    EXPECT_FALSE(run.comparing().get());
    // The local models took turns: the smaller second model finished first.
    EXPECT_EQ(fixture.calledWhat(),
              (std::vector<std::string>{"지표 계산", "두 번째 모델 진단", "주 모델 진단", "진단 비교"}));
    EXPECT_EQ(run.focus(), vel::ReportFocus::compare);
    EXPECT_TRUE(run.verify().passed);

    run.run(3);
    ASSERT_EQ(run.state().statusOf(3), vel::StepStatus::done());
    ASSERT_TRUE(run.pdf().get());
    EXPECT_EQ(run.pdf().get()->filename(), "리포트.pdf");
    EXPECT_EQ(run.focus(), vel::ReportFocus::pdf);
    // Checks the parts a reader relies on: the title with the figures straight below, each reading
    // under its model's name, the warning about unknown numbers as a quote, and the points the
    // models share.
    auto markdown = readText(run.pdf().get()->parent_path() / "리포트.md");
    EXPECT_TRUE(markdown.starts_with("# 2026년 9월 경영 리포트\n\n- **")) << markdown;
    EXPECT_NE(markdown.find("\n## 진단 — 모델 big:9b\n\n큰 모델: "), std::string::npos);
    EXPECT_NE(markdown.find("\n> 입력에 없는 숫자: 999만원\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n## 모두 말한 것\n\n- 예약 취소 관리\n"), std::string::npos);
    // The dash makes pdftotext write to standard output, so the PDF is checked by the text a
    // reader can extract and not by its bytes. The tool has to be installed at this path.
    auto text = quarntest::runProgram("/usr/bin/pdftotext", {run.pdf().get()->string(), "-"});
    EXPECT_NE(text.standardOutput.find("계산한 숫자 (분석 프로그램)"), std::string::npos)
        << text.standardOutput;
    EXPECT_EQ(run.state().outputs().get().size(), 2u);
    // Saving again keeps one entry per file.
    run.run(3);
    EXPECT_EQ(run.state().outputs().get().size(), 2u);

    // A new computation clears the readings, the comparison and the PDF.
    run.run(0);
    EXPECT_TRUE(run.opinions().get().empty());
    EXPECT_TRUE(run.common().get().empty());
    EXPECT_TRUE(run.differ().get().empty());
    EXPECT_FALSE(run.pdf().get());
}

// A chart value as the screen's figures read: grouped, money in whole 만원, anything else to one decimal
// shown only when it is not zero.
std::string screenText(double value, const std::string& unit) {
    const bool money = unit == "만원";
    // Scaling by ten keeps one decimal in an integer: 3.24 becomes 32 and reads "3.2", and 12
    // becomes 120 and reads "12". Money is not scaled, so 12345.6 is rounded to 12346.
    const int64_t scaled = std::llround(value * (money ? 1.0 : 10.0));
    // The sign is taken off first, because dividing -5 by 10 gives 0 and -0.5 would lose its
    // minus.
    const int64_t size = std::abs(scaled);
    std::string text = (scaled < 0 ? "-" : "") + quarn::Format::grouped(money ? size : size / 10);
    // A rate keeps its decimal as the tables give it, "94.0%".
    if (!money && (size % 10 != 0 || unit == "%")) text += "." + std::to_string(size % 10);
    return text + unit;
}

// The saved PDF reads as the screen does: every chart value grouped, money in whole 만원, and a chart of
// several series (a class each) names every one of them beside its values.
TEST(ReportRun, ThePdfChartsReadAsTheScreenAndNameEverySeries) {
    struct Case {
        vel::ReportConfig::Calculator calculator;
        std::string generator;
        std::string sampleSet;
    };
    using Calculator = vel::ReportConfig::Calculator;
    for (const auto& each :
         {Case{Calculator::clinic, "clinic", "dental-clinic-data"},
          Case{Calculator::academy, "academy", "academy-data"}, Case{Calculator::shop, "shop", "cafe-sales"},
          Case{Calculator::attendance, "attendance", "dental-attendance"}}) {
        // Names the sample set in every failure below, since the four calculators run through the
        // same checks.
        SCOPED_TRACE(each.sampleSet);
        // A fresh data root for each calculator keeps the samples and saved reports of one case
        // out of the next.
        flowtest::DataRoot root;
        const auto folder = vel::AppPaths::samples() / each.sampleSet;
        std::filesystem::create_directories(folder);
        vel::SampleFactory::makeData(each.generator, each.sampleSet, folder);
        auto config = clinicConfig({});
        config.calculator = each.calculator;
        config.sampleSet = each.sampleSet;
        config.periods = {"monthly"};
        auto run = std::make_shared<ReportRun>(reportScenario(config), config, vel::RunContext{});
        run->run(0);
        ASSERT_TRUE(run->data().get()) << run->state().statusOf(0).error;
        // The opinions are no part of the charts.
        run->state().markDone(1);
        run->state().markDone(2);
        run->run(3);
        ASSERT_TRUE(run->pdf().get()) << run->state().statusOf(3).error;
        const auto text = quarntest::runProgram("/usr/bin/pdftotext", {run->pdf().get()->string(), "-"});
        const std::string& pdf = text.standardOutput;
        // Money is whole 만원 everywhere, as the screen's figures read.
        static const std::regex moneyDecimal(R"(\d\.\d+만원)");
        EXPECT_FALSE(std::regex_search(pdf, moneyDecimal)) << pdf;
        size_t drawn = 0;
        const auto data = run->data().get();
        for (const auto& chart : data->charts) {
            // Only the first two charts are looked for in the PDF; the loop stops at the third.
            if (drawn++ == 2) break;
            EXPECT_NE(pdf.find(chart.title), std::string::npos) << chart.title << "\n" << pdf;
            for (const auto& [name, values] : chart.series) {
                // A chart with one series is explained by its title, so its series name is not
                // required in the PDF.
                if (chart.series.size() > 1)
                    EXPECT_NE(pdf.find(name), std::string::npos) << chart.title << ": " << name << "\n"
                                                                 << pdf;
                for (double value : values)
                    EXPECT_NE(pdf.find(screenText(value, chart.unit)), std::string::npos)
                        << chart.title << ": " << screenText(value, chart.unit) << "\n"
                        << pdf;
            }
            // A chart's series stand in the order the report's table lists them (the class table's).
            if (chart.series.size() < 2 || data->tables.empty()) continue;
            const size_t from = pdf.find(chart.title);
            // The search starts at the chart's title, so names printed earlier in the report do
            // not count. Each name must then stand further on than the one before: with the title
            // at 100, positions 140 and 180 pass, while 180 and then 140 fail.
            size_t last = from;
            for (const auto& row : data->tables.front().rows) {
                // Rows that are no series of this chart, such as a total, are passed over and
                // leave the last position unchanged.
                if (row.empty() || !chart.series.count(row.front())) continue;
                const size_t at = pdf.find(row.front(), from);
                EXPECT_GT(at, last) << chart.title << ": " << row.front() << " out of the table's order\n"
                                    << pdf;
                last = at;
            }
        }
    }
}

// Four configured names give two opinions here: "careful" leads to an engine already asked, and
// "nobody" leads to none.
TEST(ReportRun, RepeatedEnginesAreAskedOnceAndOneOpinionIsNotCompared) {
    // "careful" resolves to the main model on this tier.
    ReportFixture fixture(Answers{modelAnswer("big:9b", kLong), modelAnswer("small:1b", kLong)},
                          clinicConfig({"main", "second", "careful", "nobody"}));
    fixture.run->run(0);
    // Step 1 is not run first: the opinions need the figures, not the charts having been shown.
    fixture.run->run(2);
    EXPECT_EQ(fixture.run->opinions().get().size(), 2u);

    ReportFixture single(Answers{modelAnswer("big:9b", kLong)}, clinicConfig({"main"}));
    single.run->run(0);
    single.run->run(2);
    EXPECT_EQ(single.run->opinions().get().size(), 1u);
    EXPECT_FALSE(single.run->comparing().get());
    // One request in total proves that no comparison was sent, since there is nothing to compare a
    // single opinion with.
    EXPECT_TRUE(single.server.requests("/api/chat").size() == 1);
    EXPECT_EQ(single.calledWhat(), (std::vector<std::string>{"지표 계산", "주 모델 진단"}));

    ReportFixture none(Answers{}, clinicConfig({"nobody"}));
    none.run->run(0);
    none.run->run(2);
    // With no engine to ask, the step still finishes, and it is verify that reports the lack of an
    // opinion.
    EXPECT_EQ(none.run->state().statusOf(2), vel::StepStatus::done());
    EXPECT_TRUE(none.run->opinions().get().empty());
    EXPECT_FALSE(none.run->verify().passed);
}

// A reading with Chinese characters is sent back once to be rewritten, and the rewritten text
// replaces it whether or not it is better. The presenter is alerted only when such characters are
// still there.
TEST(ReportRun, HanjaIsRewrittenOrReportedToThePresenter) {
    struct Case {
        std::string name;
        std::string rewrite;
        std::string text;
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases{
        {"repaired", "매출이 증가했습니다.", "매출이 증가했습니다.", {}},
        {"left", "매출이 增加했습니다.", "매출이 增加했습니다.", {"주 모델 진단에 한자·영문 섞임: 增加"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Recognised by the opening of the rewriting instruction in the system text. It stands
        // before the model's answer, because a rule by model alone could match the rewriting
        // request as well.
        nlohmann::json rewrite = {
            {"id", "rewrite"},
            {"when", {{"system", std::string(vel::HanjaCheck::rewriteInstruction).substr(0, 30)}}},
            {"content", test.rewrite}};
        ReportFixture fixture(Answers{rewrite, modelAnswer("big:9b", "매출이 增加했습니다.")},
                              clinicConfig({"main"}));
        fixture.run->run(0);
        fixture.run->run(2);
        ASSERT_EQ(fixture.run->state().statusOf(2), vel::StepStatus::done());
        EXPECT_EQ(fixture.run->opinions().get().at(0).text, test.text);
        EXPECT_EQ(fixture.run->state().presenterAlerts().get(), test.alerts);
        // The rewriting is logged before the reading it belongs to, since the reading is complete
        // only once its text has been rewritten.
        EXPECT_EQ(fixture.calledWhat(),
                  (std::vector<std::string>{"지표 계산", "한자·영문 고쳐 쓰기", "주 모델 진단"}));
    }
}

// One engine fails while the other is still writing. The step must fail, the other must be
// cancelled, and the retry must not carry over anything from the first attempt.
TEST(ReportRun, FailureCancelsTheOtherEngineAndARetryStartsAFreshList) {
    ScriptedBackend::Turn held = ScriptedBackend::growing({"첫 시도의 글"});
    // This turn writes its text and then stays open until cancelled, so it is certain to be still
    // running when the main model fails.
    held.waitForCancel = true;
    auto onDevice = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Turn>{held, ScriptedBackend::growing({"둘째 시도: " + kLong})});
    // Both engines must be asked together; taking turns, one would never be running when the other
    // fails.
    ReportFixture fixture(Answers{}, clinicConfig({"fast", "main"}), true, onDevice);
    // An entry under "chat" makes the server answer with this error, so the main model fails as
    // soon as it is asked.
    fixture.server.update([](nlohmann::json& script) { script["chat"] = {{{"error", "큰 모델이 멈췄다"}}}; });
    auto& run = *fixture.run;
    run.run(0);
    run.run(2);
    EXPECT_EQ(run.state().statusOf(2).kind, vel::StepStatus::Kind::failed);
    // The cancellation may reach the backend after the step has already reported its failure, so
    // it is waited for and not checked once.
    ASSERT_TRUE(flowtest::eventually(
        [&] { return onDevice->calls().size() == 1 && onDevice->calls()[0].cancelled; }));

    // Removing "chat" ends the errors and lets the answers apply again. The comparison answer has
    // an empty common list and no differ at all, a shape the run has to accept.
    fixture.server.update([](nlohmann::json& script) {
        script.erase("chat");
        script["answers"] = {compareAnswer({{"common", nlohmann::json::array()}}),
                             modelAnswer("big:9b", "큰 모델: " + kLong)};
    });
    run.run(2);
    ASSERT_EQ(run.state().statusOf(2), vel::StepStatus::done());
    auto opinions = run.opinions().get();
    // Two and not three: the half-written text of the first attempt was cleared, and the next two
    // lines show that both opinions come from the retry.
    ASSERT_EQ(opinions.size(), 2u);
    EXPECT_EQ(opinions[0].text, "둘째 시도: " + kLong);
    EXPECT_EQ(opinions[1].text, "큰 모델: " + kLong);
    // A comparison answer without arrays gives empty lists.
    EXPECT_TRUE(run.common().get().empty());
    EXPECT_TRUE(run.differ().get().empty());
}

// The limit counts characters, not bytes: forty of these syllables take 120 bytes in UTF-8 and
// still fail, and the forty-first lets the reading pass.
TEST(ReportRun, VerifyNeedsMoreThanFortyCharactersAndNamesForbiddenWords) {
    std::string forty, fortyOne;
    for (int index = 0; index < 40; ++index)
        forty += "가";
    fortyOne = forty + "나";
    for (const auto& [text, passes] :
         std::vector<std::pair<std::string, bool>>{{forty, false}, {fortyOne, true}}) {
        ReportFixture fixture(Answers{modelAnswer("big:9b", text)}, clinicConfig({"main"}));
        fixture.run->run(0);
        fixture.run->run(2);
        EXPECT_EQ(fixture.run->verify().passed, passes) << text.size();
    }
    // The result does not follow the order of the text, where 추정된 매출 comes first.
    EXPECT_EQ(ReportRun::forbiddenWords("추정된 매출이 늘었고 작년 대비 좋아졌다"),
              (std::vector<std::string>{"작년 대비", "추정된 매출"}));
    ReportFixture fixture(Answers{modelAnswer("big:9b", "추정된 매출이 늘었고 작년 대비 좋아졌다. " + kLong)},
                          clinicConfig({"main"}));
    fixture.run->run(0);
    fixture.run->run(2);
    auto lines = fixture.run->verify().lines;
    // The line names the model as well as the words, so the reader can tell whose reading broke
    // the rule when there are several.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "모델 big:9b 금지어: 작년 대비, 추정된 매출"),
              lines.end());
}

// Covers two layers: the order of steps, which refuses a step too early, and each step's own check
// that figures exist.
TEST(ReportRun, StepTwoWithoutNumbersFails) {
    ReportFixture fixture(Answers{});
    // Refused before the numbers are done; their own guards say the same when reached.
    fixture.run->run(2);
    // Position 0 means the message starts with this text, so the refusal came from the order of
    // steps and not from step 2 itself.
    EXPECT_EQ(fixture.run->state().statusOf(2).error.find("앞 단계 '"), 0u);
    for (int step : {1, 2, 3}) {
        quarntest::runAsIfAfter(*fixture.run, step);
        EXPECT_EQ(fixture.run->state().statusOf(step), vel::StepStatus::failed("먼저 숫자를 계산하세요"))
            << step;
    }
    // Step 3 was among those tried, so this also shows that a refused save leaves no file listed.
    EXPECT_TRUE(fixture.run->state().outputs().get().empty());
}

// The prompt must not end in a stray line break or an empty list after its last entry.
TEST(ReportRun, OpinionPromptEndsWithTheLastFactOrFlag) {
    vel::ReportData data;
    data.facts = {"매출: 100", "환자: 3"};
    auto prompt = ReportRun::opinionPrompt(data);
    EXPECT_TRUE(prompt.starts_with("다음은 분석 프로그램이 계산한 숫자다."));
    EXPECT_TRUE(prompt.ends_with("[추정]을 붙여라.\n\n- 매출: 100\n- 환자: 3"));
    data.flags = {"취소 급증"};
    // Flags get a heading of their own after a blank line, which appears only when there is at
    // least one.
    EXPECT_TRUE(
        ReportRun::opinionPrompt(data).ends_with("- 환자: 3\n\n프로그램이 표시한 이상 신호:\n- 취소 급증"));
    // Without facts the prompt stops after the blank line that follows the instructions, and no
    // heading for flags is added.
    EXPECT_TRUE(ReportRun::opinionPrompt({}).ends_with("[추정]을 붙여라.\n\n"));
}

} // namespace
