/*
 * Runs ComposeRun on a harness with scripted engines and checks the documents, batch answers and
 * translations it leaves. Step 1 does the work: the writer engine answers the outputs one after
 * another, the answers are read and checked against the inputs, the batch items go to the local
 * model, and the first document is translated. Results are read from the run's fields and from its
 * folder, and verify() sums them up line by line. Tests mostly call run(1) directly; only the
 * cancelling test needs work in the background.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "common/FakeEngine.h"
#include "common/FakeTranslationBackend.h"

namespace {

namespace fs = std::filesystem;
using composetest::answer;
using composetest::ComposeHarness;
using json = nlohmann::json;
using quarntest::FakeEngine;
using vel::ComposeConfig;
using vel::ComposeOutput;
using vel::StepStatus;

ComposeOutput output(std::string id, std::string title, ComposeOutput::Kind kind) {
    ComposeOutput made;
    made.id = std::move(id);
    made.title = std::move(title);
    made.kind = kind;
    made.instructions = "쓴다.";
    return made;
}

// The model is not asked for `needsAction`: the flag rule sets it to true when the tone is "사과"
// and to false otherwise. Adding an option to `tone` therefore means deciding whether it belongs
// in `when`.
ComposeConfig::Batch reviewBatch(std::vector<std::string> items) {
    ComposeConfig::Batch batch;
    batch.title = "리뷰별 답글";
    batch.items = std::move(items);
    batch.fields = {{.name = "reply", .title = "답글", .type = quarn::FieldSpec::FieldType::longtext},
                    {.name = "tone",
                     .title = "말투",
                     .type = quarn::FieldSpec::FieldType::enumeration,
                     .options = std::vector<std::string>{"감사", "사과"}},
                    {.name = "needsAction", .title = "할 일", .type = quarn::FieldSpec::FieldType::boolean}};
    batch.instructions = "사장님 답글이다.";
    batch.flag = ComposeConfig::Flag{.field = "needsAction", .when = {{"tone", {"사과"}}}};
    return batch;
}

ComposeConfig cafeConfig(std::vector<std::string> items = {"라테 칭찬", "대기 불만", "소음 불만"}) {
    ComposeConfig config;
    config.inputTitle = "이번 주 리뷰";
    config.name = "카페 온도";
    config.inputs = {"★5 라테가 좋아요. 아메리카노 4000원", "★2 20분 기다렸어요"};
    config.outputs = {output("summary", "요약", ComposeOutput::Kind::markdown)};
    config.batch = reviewBatch(std::move(items));
    return config;
}

std::string fileText(const vel::ComposeRun& run, const std::string& name) {
    auto folder = run.state().folder().get();
    if (!folder) return "<no run folder>";
    return quarntest::readFile(*folder / name);
}

// One answer is one turn, taken in the order of the outputs. A derived output takes none.
std::shared_ptr<FakeEngine> writerSaying(std::vector<std::string> answers) {
    auto engine = std::make_shared<FakeEngine>();
    for (auto& text : answers)
        engine->addTurn(FakeEngine::answer({text}));
    return engine;
}

// MARK: Items

TEST(ComposeItems, RefusedEditsLeaveTheListAndAcceptedOnesRestartTheSteps) {
    // Each refused edit has its own reason: blank text, a duplicate, a duplicate once trimmed,
    // text equal to the entry it would replace, an index past the end or below zero, blank text as
    // an update, a removal past the end, and an empty list. Step 0 stays done, as nothing was
    // changed.
    ComposeHarness harness;
    auto run = harness.make(cafeConfig({"하나", "둘"}));
    EXPECT_FALSE(run->hasCustomItems());
    run->state().markDone(0);

    run->addItem("  \n ");
    run->addItem("둘");
    run->addItem(" 둘\n");
    run->updateItem(0, "하나 ");
    run->updateItem(5, "셋");
    run->updateItem(-1, "셋");
    run->updateItem(0, "  ");
    run->removeItem(2);
    run->setItems({});
    EXPECT_EQ(run->items().get(), (std::vector<std::string>{"하나", "둘"}));
    EXPECT_TRUE(run->state().statusOf(0).isDone());

    run->addItem("  셋 ");
    EXPECT_EQ(run->items().get(), (std::vector<std::string>{"하나", "둘", "셋"}));
    EXPECT_EQ(run->state().statusOf(0).kind, StepStatus::Kind::waiting);
    EXPECT_TRUE(run->hasCustomItems());

    // updateItem does not look for duplicates.
    run->updateItem(2, "하나");
    EXPECT_EQ(run->items().get(), (std::vector<std::string>{"하나", "둘", "하나"}));

    // Three items are there already, so seven of the twelve fit: "리뷰 0" to "리뷰 6" bring the list
    // to ten. The rest are dropped without an error.
    for (int index = 0; index < 12; ++index)
        run->addItem("리뷰 " + std::to_string(index));
    EXPECT_EQ(run->items().get().size(), static_cast<size_t>(vel::ComposeRun::maxItems));
    EXPECT_EQ(run->items().get().back(), "리뷰 6");

    // Custom means different from the configured items, not ever edited: setting the same two
    // again clears it. Unlike setItems({}), removing one by one may empty the list.
    run->setItems({"하나", "둘"});
    EXPECT_FALSE(run->hasCustomItems());
    run->removeItem(0);
    EXPECT_EQ(run->items().get(), (std::vector<std::string>{"둘"}));
    run->removeItem(0);
    EXPECT_TRUE(run->items().get().empty());
    EXPECT_TRUE(run->batch().get().empty());
    EXPECT_TRUE(run->hasCustomItems());
}

// An engine that streams a first piece and then waits until its task is cancelled.
class StallingEngine : public FakeEngine {
  public:
    // The flag is raised after the delta, so a test that sees it knows the partial text was sent.
    // The loop has no exit of its own; sleepFor ends it by throwing when the token is cancelled.
    void stream(const quarn::TextRequest&, const EventHandler& onEvent,
                const quarn::CancelToken& token) const override {
        onEvent(quarn::TextEvent::delta("쓰는 중"));
        started = true;
        for (;;)
            quarn::sleepFor(std::chrono::milliseconds(5), token);
    }
    mutable std::atomic<bool> started{false};
};

TEST(ComposeItems, EditingDuringTheStepCancelsItAndPutsTheStepsBackToWaiting) {
    ComposeHarness harness;
    auto run = harness.make(cafeConfig());
    auto writer = std::make_shared<StallingEngine>();
    run->setWriter(writer);
    run->state().markDone(0);
    auto work = run->startWork(1, [] { return false; });
    // Waits for the engine to be inside its stream; an edit made earlier would not meet running
    // work.
    while (!writer->started)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(run->working().get(), "summary");

    run->addItem("새 리뷰");
    work.wait();
    harness.queue.runUntilIdle();
    EXPECT_EQ(run->state().statusOf(0).kind, StepStatus::Kind::waiting);
    EXPECT_EQ(run->state().statusOf(1).kind, StepStatus::Kind::waiting);
    EXPECT_EQ(run->working().get(), std::nullopt);
    EXPECT_EQ(run->items().get().back(), "새 리뷰");
    // The partial text stays; nothing was saved.
    EXPECT_EQ(run->texts().get().at("summary"), "쓰는 중");
    EXPECT_TRUE(run->state().outputs().get().empty());
}

// MARK: Derived texts

TEST(ComposeTexts, TheGuideNamesTheSecondStepWithItsParticle) {
    struct Case {
        std::vector<std::string> steps;
        std::string guide;
    };
    // The particle follows the last syllable: "성" ends in a consonant and takes 을, "기" ends in a
    // vowel and takes 를. The titles without a Hangul ending, "v2" and the empty one, take 을, and a
    // missing second step is called "생성".
    const std::vector<Case> cases{
        {{"보기", "답글 생성"}, "[시작] → [다음: 답글 생성]을 누르면 AI가 씁니다"},
        {{"보기", "초안 쓰기"}, "[시작] → [다음: 초안 쓰기]를 누르면 AI가 씁니다"},
        {{"보기", "v2"}, "[시작] → [다음: v2]을 누르면 AI가 씁니다"},
        {{"보기", ""}, "[시작] → [다음: ]을 누르면 AI가 씁니다"},
        {{"보기"}, "[시작] → [다음: 생성]을 누르면 AI가 씁니다"},
    };
    ComposeHarness harness;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.guide);
        EXPECT_EQ(harness.make(cafeConfig(), test.steps)->guide(), test.guide);
    }

    auto config = cafeConfig();
    config.translate = std::vector<std::string>{"en", "ja"};
    auto run = harness.make(config);
    run->state().markDone(0);
    EXPECT_EQ(run->guide(), "[다음: 답글 생성]을 누르면 AI가 쓰고, 이어서 2개 언어로 번역합니다");
    EXPECT_EQ(run->translationWaitText(), run->guide());
    // The guide depends on the state of step 1: what to press while it waits, a progress text
    // while it runs, and how to repeat it after a failure. The translation text matches the guide
    // only until the writing starts.
    run->state().begin(1);
    EXPECT_EQ(run->guide(), "쓰는 중…");
    EXPECT_EQ(run->translationWaitText(), "번역 차례를 기다리는 중");
    run->state().fail(1, quarn::QuarnError("안 됨"));
    EXPECT_EQ(run->guide(), "[다시: 답글 생성]을 눌러 다시 해 보세요");
}

// The ids are the output's own, "batch", and "tr-" with the language code. A code without a known
// name is shown as it is.
TEST(ComposeTexts, TabsListOutputsBatchAndLanguages) {
    ComposeHarness harness;
    auto config = cafeConfig();
    config.translate = std::vector<std::string>{"en", "xx"};
    EXPECT_EQ(harness.make(config)->tabs(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"summary", "요약"}, {"batch", "리뷰별 답글"}, {"tr-en", "영어"}, {"tr-xx", "xx"}}));
}

TEST(ComposeTexts, TalliesCountOptionsInTheirOrderAndTrueMembers) {
    auto row = [](json fields) { return vel::BatchResult{"id", "item", quarn::JSONValue::fromJSON(fields)}; };
    // The rows mix good and odd answers: "true" as text counts as true, the tone "화남" is no option
    // and is left out, and a row that is an array has no members at all. That leaves 감사 1 and 사과
    // 2, in the order of the options, and two true flags.
    const std::vector<vel::BatchResult> rows{
        row({{"tone", "사과"}, {"needsAction", true}}), row({{"tone", "감사"}, {"needsAction", "true"}}),
        row({{"tone", "사과"}, {"needsAction", false}}), row({{"tone", "화남"}}), row(json::array())};
    const auto field = reviewBatch({}).fields[1];
    EXPECT_EQ(vel::ComposeRun::optionCounts(field, rows),
              (std::vector<std::pair<std::string, int>>{{"감사", 1}, {"사과", 2}}));
    EXPECT_TRUE(vel::ComposeRun::optionCounts(field, {row({{"tone", "화남"}})}).empty());
    EXPECT_TRUE(vel::ComposeRun::optionCounts(reviewBatch({}).fields[0], rows).empty());
    EXPECT_EQ(vel::ComposeRun::trueCount("needsAction", rows), 2);
}

// MARK: Documents

TEST(ComposeDocuments, JSONAnswersAreReadCheckedAndSavedPretty) {
    ComposeHarness harness;
    ComposeConfig config;
    config.inputTitle = "메뉴";
    config.inputs = {"아메리카노 4000원", "라테 4500원"};
    config.outputs = {output("fenced", "펜스", ComposeOutput::Kind::json),
                      output("talk", "말머리", ComposeOutput::Kind::json),
                      output("price", "가격", ComposeOutput::Kind::json),
                      output("broken", "깨짐", ComposeOutput::Kind::json)};
    auto run = harness.make(config);
    // One answer per output, each a different trouble: a code fence, talk around the object, a
    // value with a price that is not in the inputs, and JSON that cannot be parsed. The first
    // three are saved with sorted keys and an indent of two, without the value that failed the
    // check.
    run->setWriter(writerSaying({"```json\n{\"menu\": \"아메리카노 4000원\"}\n```",
                                 "다음과 같습니다. {\"b\": true, \"a\": \"라테 4500원\"} 끝",
                                 "{\"menu\": \"아메리카노\", \"price\": \"케이크 7000원\"}",
                                 "{\"menu\": 아메리카노"}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;

    const auto texts = run->texts().get();
    EXPECT_EQ(texts.at("fenced"), "{\n  \"menu\" : \"아메리카노 4000원\"\n}");
    EXPECT_EQ(fileText(*run, "펜스.json"), texts.at("fenced"));
    EXPECT_EQ(texts.at("talk"), "{\n  \"a\" : \"라테 4500원\",\n  \"b\" : true\n}");
    EXPECT_EQ(texts.at("price"), "{\n  \"menu\" : \"아메리카노\"\n}");
    EXPECT_EQ(texts.at("broken"), "{\"menu\": 아메리카노");
    EXPECT_EQ(fileText(*run, "깨짐.json"), "{\"menu\": 아메리카노");
    EXPECT_EQ(run->valid().get(),
              (std::map<std::string, bool>{
                  {"fenced", true}, {"talk", true}, {"price", true}, {"broken", false}}));
    EXPECT_EQ(run->matched().get().at("fenced"), 1);
    EXPECT_EQ(run->dropped().get().at("price"), (std::vector<std::string>{"price 케이크 7000원"}));
    // Nothing is dropped from text that could not be parsed; it is saved as it came, and its
    // numbers count as not compared.
    EXPECT_FALSE(run->dropped().get().contains("broken"));

    EXPECT_EQ(run->factCheck("fenced"), (vel::FactCheckNote{"입력과 대조: 숫자 1개 입력과 일치", true}));
    EXPECT_EQ(run->factCheck("price"), (vel::FactCheckNote{"입력과 대조: 그대로 맞은 것 없음", false}));
    EXPECT_EQ(run->droppedSummary("price"), "입력에 없는 값 1개 뺌 (price 케이크 7000원)");
    EXPECT_EQ(run->factCheck("broken"),
              (vel::FactCheckNote{"입력과 대조: JSON 오류라 숫자는 대조하지 못함", false}));
    EXPECT_EQ(run->droppedSummary("broken"), std::nullopt);

    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "펜스");
    EXPECT_EQ(calls[0].label.id, "fake");
    auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    // The raw text is measured in characters and not in bytes: the Korean word counts 5 of the 14.
    EXPECT_EQ(verdict.lines[3], "깨짐: 14자 · JSON 실패 · 입력과 대조: JSON 오류라 숫자는 대조하지 못함");
}

// A blank answer is no document: the step fails naming the engine and no empty file is written.
TEST(ComposeDocuments, ABlankAnswerFailsTheStepAndWritesNoFile) {
    ComposeHarness harness;
    ComposeConfig config;
    config.inputTitle = "메뉴";
    config.inputs = {"아메리카노 4000원"};
    config.outputs = {output("empty", "빈 글", ComposeOutput::Kind::markdown)};
    auto run = harness.make(config);
    run->setWriter(writerSaying({"  \n "}));
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1),
              StepStatus::failed("Fake engine의 답이 비어 있어요 — 다시 해 보세요"));
    EXPECT_TRUE(run->state().outputs().get().empty());
    EXPECT_FALSE(run->verify().passed);
}

TEST(ComposeDocuments, NamesAreCheckedAndMisspellingsFixedOnlyForNamesOfThreeCharacters) {
    ComposeHarness harness;
    auto config = cafeConfig();
    config.batch.reset();
    config.outputs = {output("a", "가", ComposeOutput::Kind::markdown),
                      output("b", "나", ComposeOutput::Kind::markdown)};
    auto run = harness.make(config);
    // The second answer misspells the name three times in two ways. All three are put right and
    // the summary lists each spelling once. The corrected places do not count as names found, so
    // its fact check reports no match.
    run->setWriter(
        writerSaying({"카페 온도에서 카페 온도의 카페 온도를", "카페 운도와 카페 운도, 카페 온두"}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    EXPECT_EQ(run->factCheck("a"), (vel::FactCheckNote{"입력과 대조: 이름 '카페 온도' 3곳 확인", true}));
    EXPECT_EQ(run->fixSummary("a"), std::nullopt);
    EXPECT_EQ(run->texts().get().at("b"), "카페 온도와 카페 온도, 카페 온도");
    EXPECT_EQ(run->fixSummary("b"), "이름 3곳 바로잡음 (카페 운도, 카페 온두 → 카페 온도)");
    EXPECT_EQ(run->factCheck("b"), (vel::FactCheckNote{"입력과 대조: 그대로 맞은 것 없음", false}));

    // The prompt carries the facts and the name clause.
    const auto request = std::dynamic_pointer_cast<const FakeEngine>(run->writer().get())->requests().at(0);
    EXPECT_EQ(request.system, std::string(vel::ComposeRun::writerSystem));
    EXPECT_EQ(request.temperature, 0.2);
    EXPECT_EQ(request.messages.at(0).content, "이번 주 리뷰:\n- ★5 라테가 좋아요. 아메리카노 4000원\n- ★2 "
                                              "20분 기다렸어요\n\n이름은 정확히 '카페 온도'로 "
                                              "쓴다.\n\n작성할 것: 가\n쓴다.");

    // With a name of two characters, one different character is half the name. Nothing is
    // corrected, so "온두" stays, and even the right "온도" is not counted, which leaves the fact
    // check with nothing to report.
    config.name = "온도";
    auto short_ = harness.make(config);
    short_->setWriter(writerSaying({"온두 온도"}));
    short_->run(1);
    EXPECT_EQ(short_->texts().get().at("a"), "온두 온도");
    EXPECT_EQ(short_->named().get().at("a"), 0);
    EXPECT_EQ(short_->factCheck("a"), std::nullopt);
}

ComposeConfig weeklyConfig() {
    ComposeConfig config;
    config.inputTitle = "업무 기록";
    // The first task has two records, the later one done, so its last status is "완료"; the second
    // task has a single record. `statusOf` states the same result by task and owner, so both have
    // to change together.
    config.inputs = {"2026-09-07 팀원A · 견적서 작성 · 진행 중", "2026-09-09 팀원A · 견적서 작성 · 완료",
                     "2026-09-09 팀원B · 거래처 방문 · 진행 중"};
    auto report = output("report", "주간 보고", ComposeOutput::Kind::markdown);
    report.latestStatus = true;
    report.statusOf =
        std::map<std::string, std::string>{{"견적서 작성(팀원A)", "완료"}, {"거래처 방문(팀원B)", "진행 중"}};
    auto next = output("next", "다음 주 할 일", ComposeOutput::Kind::json);
    next.derivedNextWeekFrom = "report";
    config.outputs = {report, next};
    return config;
}

TEST(ComposeDocuments, TheNextWeekListIsDerivedFromAnEarlierReportWithoutAModel) {
    ComposeHarness harness;
    auto run = harness.make(weeklyConfig());
    // The derived list leaves out the finished task and holds the visit once, though two sections
    // name it. "거래처 방문(팀원B)" is split into task and owner; "팀원A 견적서 발송" has no brackets, so the
    // owner is taken from its beginning and the task keeps the whole text.
    const std::string report =
        "## 완료\n- 견적서 작성(팀원A)\n## 진행 중\n- 거래처 방문 (팀원B)\n## 다음 주 계획\n"
        "- 거래처 방문(팀원B)\n- 팀원A 견적서 발송";
    auto writer = writerSaying({report});
    run->setWriter(writer);
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    EXPECT_EQ(writer->requests().size(), 1u);
    EXPECT_NE(
        writer->requests()[0].messages[0].content.find(
            "\n\n업무별 마지막 상태(업무 기록에서 날짜순으로 계산함). 각 업무는 이 상태의 섹션 한 곳에만 "
            "쓴다:\n- 견적서 작성(팀원A): 완료 (2026-09-07 진행 중 → 2026-09-09 완료)\n- 거래처 방문(팀원B): "
            "진행 "
            "중\n\n작성할 것: 주간 보고"),
        std::string::npos);
    const std::string derived =
        "[\n  {\n    \"due\" : \"\",\n    \"owner\" : \"팀원B\",\n    \"task\" : \"거래처 방문\"\n  "
        "},\n  {\n    \"due\" : \"\",\n    \"owner\" : \"팀원A\",\n    \"task\" : \"팀원A 견적서 발송\"\n  "
        "}\n]";
    EXPECT_EQ(run->texts().get().at("next"), derived);
    EXPECT_EQ(fileText(*run, "다음 주 할 일.json"), derived);
    EXPECT_EQ(run->state().calls().get().size(), 1u);
    auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    // The visit also stands under next week's plan, and in its status section it has a space
    // before the bracket. Neither makes a mismatch: the plan is no status section, and the space
    // is ignored.
    EXPECT_EQ(verdict.lines.back(), "상태 섹션: 업무 2개 모두 마지막 상태 한 곳");

    // A report that puts a task in two sections, and one that never names the other.
    run->setWriter(writerSaying({"## 진행 중\n- 견적서 작성(팀원A)\n## 완료\n- 견적서 작성(팀원A)"}));
    run->run(1);
    verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines.back(),
              "상태 섹션 어긋남: 거래처 방문(팀원B) (없음, 맞는 곳 진행 중), 견적서 작성(팀원A) "
              "(진행 중·완료, 맞는 곳 완료)");
}

TEST(ComposeDocuments, ANextWeekListBeforeItsSourceIsWrittenByTheModelAndTitlesStayInTheRunFolder) {
    ComposeHarness harness;
    auto config = weeklyConfig();
    // With the order turned round, the report has no text yet when the list is due, so the model
    // is asked for both documents.
    std::swap(config.outputs[0], config.outputs[1]);
    // A title becomes a file name. This one would climb out of the run folder if it were used
    // unchanged.
    config.outputs[0].title = "../x";
    auto run = harness.make(config);
    auto writer = writerSaying({"[{\"task\": \"방문\"}]", "## 완료"});
    run->setWriter(writer);
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    EXPECT_EQ(writer->requests().size(), 2u);
    const auto folder = *run->state().folder().get();
    for (const auto& file : run->state().outputs().get())
        EXPECT_TRUE(fs::equivalent(file.parent_path(), folder)) << file;
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x.json"));
}

// MARK: Batch

TEST(ComposeBatch, EachItemIsAnsweredWithoutTheFlagWhichTheRuleSets) {
    // The answers are matched by the item's text in the request. The first leaves the flag out and
    // the second sends it as false although its tone is "사과"; the rule decides in both cases.
    ComposeHarness harness(json::array(
        {answer({{"user", "리뷰별 답글:\n라테"}}, {{"reply", "감사합니다."}, {"tone", "감사"}}),
         answer({{"user", "리뷰별 답글:\n대기"}},
                {{"reply", "죄송합니다."}, {"tone", "사과"}, {"needsAction", false}}),
         answer({{"user", "리뷰별 답글:\n소음"}}, {{"reply", "줄이겠습니다."}, {"tone", "사과"}})}));
    auto run = harness.make(cafeConfig());
    run->setWriter(writerSaying({"요약입니다."}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;

    const auto rows = run->batch().get();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].item, "라테 칭찬");
    EXPECT_EQ(rows[0].fields.get("needsAction")->boolValue(), false);
    EXPECT_EQ(rows[1].fields.get("needsAction")->boolValue(), true);
    EXPECT_EQ(rows[2].fields.get("needsAction")->boolValue(), true);
    EXPECT_NE(rows[0].id, rows[1].id);

    // One chat per item, and none for the summary, which the writer engine wrote. The flag is
    // missing from the schema and from the prompt's field list, so the model is not led to fill
    // it.
    const auto chats = harness.chats();
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_FALSE(chats[0]["format"]["properties"].contains("needsAction"));
    EXPECT_TRUE(chats[0]["format"]["properties"].contains("tone"));
    EXPECT_EQ(chats[0]["messages"][0]["content"], "사장님 답글이다.");
    EXPECT_EQ(ComposeHarness::userText(chats[0]), "항목:\n- reply (답글)\n- tone (말투) · 선택지: 감사, "
                                                  "사과\n\n이번 주 리뷰:\n- ★5 라테가 좋아요. 아메리카노 "
                                                  "4000원\n- ★2 20분 기다렸어요\n\n리뷰별 답글:\n라테 칭찬");

    const std::string saved = fileText(*run, "리뷰별 답글.md");
    EXPECT_TRUE(saved.starts_with("> 라테 칭찬\n\n**답글**: 감사합니다."));
    EXPECT_NE(saved.find("\n\n---\n\n> 대기 불만\n\n"), std::string::npos);
    EXPECT_NE(saved.find("**할 일**: 예"), std::string::npos);
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].what, "리뷰별 답글");
    EXPECT_EQ(calls[3].label.id, "ollama.m:1");
    auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines[1], "리뷰별 답글 3/3건");
}

TEST(ComposeBatch, OneItemGivesOneEntryAndNoItemsFailTheStep) {
    ComposeHarness harness(
        json::array({answer(json::object(), {{"reply", "고맙습니다."}, {"tone", "감사"}})}));
    auto run = harness.make(cafeConfig({"하나뿐"}));
    run->setWriter(writerSaying({"요약"}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    EXPECT_EQ(fileText(*run, "리뷰별 답글.md").find("---"), std::string::npos);

    // resetBatch leaves the run with no items at all. The step then fails, clears the field that
    // names the output in work, and the count reads 0/0 with the mark for an edited list.
    run->resetBatch();
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1), StepStatus::failed("답글을 쓸 리뷰별 답글 대상이 없습니다"));
    EXPECT_EQ(run->working().get(), std::nullopt);
    EXPECT_EQ(run->verify().lines[1], "리뷰별 답글 0/0건 (직접 넣은 리뷰)");
}

// MARK: Translations

// A device translator that reads the run's status while it translates.
class WatchingBackend : public quarntest::FakeTranslationBackend {
  public:
    std::unique_ptr<quarn::TranslationSession> makeSession(std::string_view from,
                                                           std::string_view to) const override {
        // A session is made once for each language, at the moment its translation starts, so this
        // records one status per language. `run` is a plain pointer set after the run exists;
        // while it is null nothing is recorded.
        if (run) seen.push_back(run->translationStatus());
        return FakeTranslationBackend::makeSession(from, to);
    }
    vel::ComposeRun* run = nullptr;
    mutable std::vector<std::string> seen;
};

TEST(ComposeTranslations, TheFirstDocumentIsTranslatedLineByLineIntoEachLanguage) {
    ComposeHarness harness(
        json::array({answer({{"fields", {"items"}}}, {{"items", {"one", "two", "three"}}})}));
    auto config = cafeConfig();
    config.batch.reset();
    config.translate = std::vector<std::string>{"en", "ja", "vi"};
    auto run = harness.make(config);
    auto backend = std::make_shared<WatchingBackend>();
    backend->run = run.get();
    run->setTranslationBackend(backend);
    // Three of the six lines have text. The blank ones are neither sent nor saved, while the
    // spaces around a kept line's text stay. Three lines in three languages make the nine texts
    // sent.
    run->setWriter(writerSaying({"첫 줄\n\n   \n  둘째 줄 \n\t\n셋째"}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;

    EXPECT_EQ(backend->seen, (std::vector<std::string>{"영어 번역하는 중 (1/3)", "일본어 번역하는 중 (2/3)",
                                                       "베트남어 번역하는 중 (3/3)"}));
    EXPECT_EQ(backend->sentTexts().size(), 9u);
    EXPECT_EQ(backend->sentTexts()[1], "  둘째 줄 ");
    EXPECT_EQ(run->translationStatus(), "번역 3개 완성 — 위에서 언어를 고르세요");
    const auto translations = run->translations().get();
    ASSERT_EQ(translations.size(), 3u);
    EXPECT_EQ(translations[1].language, "ja");
    EXPECT_EQ(fileText(*run, "요약-en.md"), "[en] 첫 줄\n[en]   둘째 줄 \n[en] 셋째");
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].label, quarn::EngineLabel::translation());
    EXPECT_EQ(calls[1].what, "영어 기기 번역");
    EXPECT_EQ(run->verify().lines.back(), "베트남어 [기기 번역]");

    // Without the device, the main local model translates.
    backend->scriptedStatus = quarn::TranslationBackend::Status::unsupported;
    // The same run is used again. The model's answer is one list of three items, saved with line
    // breaks between them, and is the same for all three languages.
    run->run(1);
    EXPECT_EQ(run->state().calls().get().back().what, "베트남어 AI 번역 · 검수 필요");
    EXPECT_EQ(run->state().calls().get().back().label.id, "ollama.m:1");
    EXPECT_EQ(fileText(*run, "요약-vi.md"), "one\ntwo\nthree");
}

// The lines with nothing to translate (a lone brace) stay as they are and are not sent.
TEST(ComposeTranslations, AJSONDocumentIsTranslatedAsItsPrettyLines) {
    // The pretty form has three lines, and just the middle one holds text to translate, sent as
    // number 1 with its indent. The reply takes that line's place as it came, so the saved copy
    // has no indent there.
    ComposeHarness harness(json::array({answer({{"fields", {"items"}}}, {{"items", {"\"a\" : \"b\""}}})}));
    ComposeConfig config;
    config.inputTitle = "사실";
    config.outputs = {output("j", "목록", ComposeOutput::Kind::json)};
    config.translate = std::vector<std::string>{"en"};
    auto run = harness.make(config);
    run->setWriter(writerSaying({"{\"a\":\"나\"}"}));
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    const auto chats = harness.chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_TRUE(ComposeHarness::userText(chats[0]).ends_with("\n\n1.   \"a\" : \"나\""));
    EXPECT_EQ(fileText(*run, "목록-en.md"), "{\n\"a\" : \"b\"\n}");
    EXPECT_EQ(run->verify().lines.back(), "영어 [AI 번역 · 검수 필요]");
}

// MARK: Self-check

TEST(ComposeVerify, FailsBeforeTheStepRan) {
    // The self-check may be asked before anything ran: missing texts count as zero characters,
    // missing JSON as invalid, and the batch as 0 of the three configured items.
    ComposeHarness harness;
    auto config = cafeConfig();
    config.outputs.push_back(output("data", "자료", ComposeOutput::Kind::json));
    auto verdict = harness.make(config)->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines,
              (std::vector<std::string>{"요약: 0자", "자료: 0자 · JSON 실패", "리뷰별 답글 0/3건"}));
}

} // namespace
