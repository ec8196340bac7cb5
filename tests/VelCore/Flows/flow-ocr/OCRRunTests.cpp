// The document-recognition run: its pure rules, the sample choice and a picture of the presenter's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "VelCore/Flows/OCRFlow.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "common/ScenarioFixture.h"

namespace {

using reconciletest::DataHome;
using vel::DocRow;
using vel::OCRRun;

// The base decides what stands behind the hub: a FakeOllama for the test that needs an answer, and
// a port without a started server for those that stop before the model.
std::shared_ptr<OCRRun> makeOCRRun(const std::string& base) {
    reconciletest::ensureMainQueue();
    const vel::Scenario found = reconciletest::scenario("sales-ocr");
    vel::RunContext context;
    context.hub = reconciletest::hubAt(base);
    return std::make_shared<OCRRun>(found, std::get<vel::OCRConfig>(found.config.storage()), context);
}

// Copying the stream buffer keeps blank lines and line ends, which the comparison with the saved
// Markdown depends on. A file that cannot be opened gives an empty string, so the comparison fails
// there.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OCRRun, MarkdownRowsCsvAndItemScores) {
    // Row 0 is the heading and brings the separator line with one mark per column; a later row is
    // the cells alone.
    EXPECT_EQ(OCRRun::markdownRow(0, {"A", "B"}), "| A | B |\n|---|---|");
    EXPECT_EQ(OCRRun::markdownRow(1, {"A", "B"}), "| A | B |");
    // Each cell is quoted and an inner quote doubled, so a line break inside a cell stays in it.
    // Rows may differ in length, and no line end follows the last one.
    EXPECT_EQ(OCRRun::csv({{"a\"b", "x"}, {"줄\n바꿈"}}), "\"a\"\"b\",\"x\"\n\"줄\n바꿈\"");
    EXPECT_EQ(OCRRun::csv({}), "");
    const DocRow truth{{{"item", "가나다라마"}}};
    // Four of the five syllables agree, 4/5 = 0.8. The unrelated cell before it does not pull the
    // score down, so the best cell counts and not the first or the mean.
    EXPECT_DOUBLE_EQ(OCRRun::itemScore({"x", "가나다라바"}, truth), 0.8);
    EXPECT_DOUBLE_EQ(OCRRun::itemScore({}, truth), 0);
}

TEST(OCRRun, TableAccuracyAgainstTheTruthRows) {
    auto rowOf = [](const char* json) { return nlohmann::json::parse(json).get<DocRow>(); };
    // This truth row has four values, an item and three numbers, so each one is worth a quarter in
    // the cases below.
    const std::vector<DocRow> paper{
        rowOf(R"({"values":{"item":"복사용지","qty":10,"price":1200,"amount":12000}})")};
    const std::vector<DocRow> noPrice{rowOf(R"({"values":{"item":"설치 작업","qty":1,"amount":450000}})")};
    // A row with neither an item nor numbers gives nothing to compare, which must come out as no
    // value and not as 0.
    const std::vector<DocRow> noAmount{rowOf(R"({"values":{"line":"안내문 한 줄"}})")};
    using Rows = std::vector<std::vector<std::string>>;
    // Wraps the rows in a single table, so tables({}) is one table without rows while a bare {} is
    // no table at all; both must score 0 against a truth that has amounts.
    auto tables = [](const Rows& rows) { return std::vector<quarn::OCRTable>{{rows, {}}}; };
    struct Case {
        const char* name;
        std::vector<quarn::OCRTable> read;
        std::vector<DocRow> truth;
        std::optional<double> expected;
    };
    // With the amount missing, item, quantity and price still match: 3/4 = 0.75. When the item is
    // not named the row scores 0 though all three numbers agree, so numbers count only in a row
    // matched by its item.
    const std::vector<Case> cases{
        {"digits only: 12000 is \"12,000원\"",
         tables({{"품목", "금액"}, {"복사용지", "10", "1,200", "12,000원"}}), paper, 1.0},
        {"a missing price is \"0\"", tables({{"설치 작업", "1", "0", "450,000"}}), noPrice, 1.0},
        {"one number missing", tables({{"복사용지", "10", "1,200"}}), paper, 0.75},
        {"item not named", tables({{"볼펜", "10", "1,200", "12,000"}}), paper, 0.0},
        {"no table", {}, paper, 0.0},
        {"table without rows", tables({}), paper, 0.0},
        {"truth without amounts", tables({{"복사용지", "10"}}), noAmount, std::nullopt},
        {"no truth", tables({{"복사용지", "10"}}), {}, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(OCRRun::tableAccuracyOf(each.read, each.truth), each.expected);
    }
}

TEST(OCRRun, ChoosingAnotherSampleResetsTheResultAndTheSameOneNothing) {
    DataHome home;
    vel::ScanSet scans;
    scans.templateName = "ocr";
    scans.pages = {{"quote.jpg", vel::ScanLevel::clean, "견적서", {}},
                   {"memo.jpg", vel::ScanLevel::clean, "메모", {}}};
    reconciletest::writeScans(home, "sales-documents", scans);
    auto run = makeOCRRun("http://127.0.0.1:9");
    EXPECT_EQ(run->question().get(), "합계 금액은 얼마인가요?");
    // The steps are marked done by hand, without running anything, so that a reset shows as a
    // change of status.
    run->state().markDone(0);
    run->state().markDone(1);
    run->setQuestion("다른 질문");
    // Page 0 is already the chosen one, so the typed question and the finished steps must survive.
    run->setSelected(0);
    EXPECT_EQ(run->question().get(), "다른 질문");
    EXPECT_TRUE(run->state().statusOf(1).isDone());
    // A real change of page drops the typed question and sends step 1 back to waiting; this page
    // has no question of its own to offer, so the field becomes empty.
    run->setSelected(1);
    EXPECT_EQ(run->question().get(), "");
    EXPECT_EQ(run->state().statusOf(1).kind, vel::StepStatus::Kind::waiting);
    // One shared picture is passed twice below: the first time it replaces the sample, the second
    // time it is the same choice again and must keep the typed question.
    auto picture = std::make_shared<const quarn::Image>(*quarn::Image::filled(400, 300));
    run->setCustom(picture);
    EXPECT_EQ(run->sampleName(), std::nullopt);
    EXPECT_EQ(run->question().get(), "이 문서는 무슨 문서인가요?") << "the first of anyQuestions";
    run->setQuestion("무엇인가요?");
    run->setCustom(picture);
    EXPECT_EQ(run->question().get(), "무엇인가요?");
}

TEST(OCRRun, WithoutASampleStepOneFailsAndAPictureStillReads) {
    // The data home stays empty, so there are no pages and step 1 has nothing to read.
    DataHome home;
    // The single chat reply spans two lines: the verdict has to join them, while the saved file
    // keeps the break.
    nlohmann::json script = {{"stream", {{"chunk", 4}, {"seconds", 0}}},
                             {"chat", {{{"content", {"그림에는 글자가 없습니다.\n다른 문서를 주세요."}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeOCRRun(server.baseURL());
    EXPECT_TRUE(run->pages().empty());
    // The failure ends up in the status of the step and does not reach the caller as an exception.
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).error, "문서 샘플이 없다 — 먼저 준비하세요");

    run->setCustom(std::make_shared<const quarn::Image>(*quarn::Image::filled(400, 300)));
    // The picture stands in for the missing sample, so the same run recovers from its failed step.
    // Both errors are printed, as either step may be the one that stopped.
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    EXPECT_EQ(run->answer().get(), "그림에는 글자가 없습니다.\n다른 문서를 주세요.");
    // A picture of the presenter's own comes with no truth rows, so there is no accuracy, which
    // differs from an accuracy of 0.
    EXPECT_EQ(run->tableAccuracy().get(), std::nullopt);
    ::setenv("VEL_DEBUG", "", 1);
    // The environment belongs to the whole process, so the variable is set just around this call;
    // otherwise later verdicts would carry extra rows.
    const auto verdict = run->verify();
    ::unsetenv("VEL_DEBUG");
    EXPECT_FALSE(verdict.passed) << "a blank picture has no text";
    EXPECT_EQ(verdict.lines.size(), 3u) << "no table, no debug rows";
    EXPECT_EQ(verdict.lines[2],
              "Q 이 문서는 무슨 문서인가요? → 그림에는 글자가 없습니다. 다른 문서를 주세요.");
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    // The recognised text is empty, so the breaks around it meet and leave four line ends between
    // the title and the question.
    EXPECT_EQ(fileText(outputs[0]), "# 문서 인식\n\n\n\n## 이 문서는 무슨 문서인가요?\n\n그림에는 글자가 "
                                    "없습니다.\n다른 문서를 주세요.\n");
}

TEST(OCRRun, VerifyPassesFromExactly95PercentAndFailsOnADocumentWithoutTables) {
    DataHome home;
    vel::ScanSet scans;
    scans.templateName = "ocr";
    // The truth row carries amounts, so a document without tables can be measured as 0 at the end
    // of this test.
    scans.pages = {
        {"quote.jpg",
         vel::ScanLevel::clean,
         "견적서",
         {nlohmann::json::parse(R"({"values":{"item":"복사용지","qty":10,"price":1200,"amount":12000}})")
              .get<DocRow>()}}};
    reconciletest::writeScans(home, "sales-documents", scans);
    auto run = makeOCRRun("http://127.0.0.1:9");
    // The document is put together by hand and handed over with adopt, so verify is judged without
    // recognition or a model.
    quarn::OCRDocument read;
    read.lines = {{"견적서", {}, 0.9f}};
    read.paragraphs = {"견적서"};
    read.tables = {{{{"품목", "금액"}, {"복사용지", "12,000"}}, {}}};
    // 120 characters over two lines: the verdict shows the first 100 on one line.
    const std::string answer = std::string(59, 'a') + "\n" + std::string(60, 'b');
    struct Case {
        const char* name;
        std::optional<double> accuracy;
        bool passes;
    };
    // The limit itself passes and a value just under it does not. No accuracy at all does not fail
    // the check, since there is nothing to hold against the document.
    const std::vector<Case> cases{{"exactly 0.95", 0.95, true},
                                  {"below 0.95", 0.9499, false},
                                  {"nothing to measure", std::nullopt, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        run->adopt({read, each.accuracy, answer});
        const auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, each.passes);
        // The line break becomes one space: 59 letters, the space and 40 letters of the second
        // line make the 100 characters shown.
        EXPECT_EQ(verdict.lines[2],
                  "Q 합계 금액은 얼마인가요? → " + std::string(59, 'a') + " " + std::string(40, 'b'));
    }

    // The answer to the question may be an amount alone; one that holds nothing is no answer.
    const std::pair<std::string, bool> answers[] = {{"28472000", true}, {"0", true},     {"2026-10-19", true},
                                                    {"", false},        {"없음", false}, {"합계:", false}};
    for (const auto& [said, passes] : answers) {
        // The accuracy sits at the lowest passing value and the document stays the same, so the
        // answer alone decides each result.
        run->adopt({read, 0.95, said});
        EXPECT_EQ(run->verify().passed, passes) << said;
    }

    // A document without tables against a truth with amounts: accuracy 0, and the check fails.
    read.tables.clear();
    // No accuracy is adopted, so the 0 below can come only from measureTable comparing the
    // document with the truth of the chosen page.
    run->adopt({read, std::nullopt, answer});
    run->measureTable();
    EXPECT_EQ(run->tableAccuracy().get(), 0.0);
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines[1], "표 칸 정답 일치 0.0%");
}

TEST(OCRRun, TheGeneratedQuotePageIsReadAndItsTableMeasured) {
    // Real Tesseract and the table layer on the page the scenario shows, from the sample set built once
    // for this program.
    const auto& fixture = quarntest::ScenarioFixture::shared();
    // The shared set is built once, so a failed build is reported here before its files are used.
    ASSERT_EQ(fixture.failure(), "");
    DataHome home;
    std::filesystem::create_directories(home.path() / "samples");
    // The pages are copied into this test's own data home, which keeps the shared set out of the
    // run's reach. The samples folder is made first because a recursive copy does not create
    // missing parents.
    std::filesystem::copy(fixture.data() / "samples" / "sales-documents",
                          home.sampleFolder("sales-documents"), std::filesystem::copy_options::recursive);
    auto run = makeOCRRun("http://127.0.0.1:9");
    ASSERT_FALSE(run->pages().empty());
    EXPECT_EQ(run->sampleName(), "quote");
    // Just the reading step runs; it needs no model, so the hub without a server is enough.
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    const auto document = run->document().get();
    ASSERT_TRUE(document);
    // These two are assertions because the lines below index the first table and its first row.
    ASSERT_EQ(document->tables.size(), 1u);
    ASSERT_FALSE(document->tables[0].rows.empty());
    EXPECT_EQ(document->tables[0].rows[0].size(), 4u) << "품목, 수량, 단가, 금액";
    ASSERT_TRUE(run->tableAccuracy().get());
    EXPECT_GE(*run->tableAccuracy().get(), 0.95);

    // VEL_DEBUG, even set empty, adds the first table's rows to the verdict; a document without tables adds
    // none (the blank picture below).
    ::setenv("VEL_DEBUG", "", 1);
    const auto debugged = run->verify();
    ::unsetenv("VEL_DEBUG");
    // Three lines belong to every verdict here, and each table row adds one more.
    ASSERT_EQ(debugged.lines.size(), 3 + document->tables[0].rows.size());
    EXPECT_EQ(debugged.lines[3], "   | " + document->tables[0].rows[0][0] + " | " +
                                     document->tables[0].rows[0][1] + " | " + document->tables[0].rows[0][2] +
                                     " | " + document->tables[0].rows[0][3]);
    // With the variable gone the same run goes back to three lines, so the setting is looked up at
    // each call and not kept.
    EXPECT_EQ(run->verify().lines.size(), 3u);
    EXPECT_FALSE(run->verify().passed) << "no answer yet";
}

} // namespace
