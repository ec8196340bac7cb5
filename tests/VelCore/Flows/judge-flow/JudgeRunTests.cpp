// The judging run on prepared answers: loading and ordering the rows, the flips, the answer sheet and
// its scores, the blind tally, automatic judging, the report and the self-check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/JudgeFlow.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarn::FieldSpec;
using quarn::JSONValue;

// Installs a ThreadMainQueue as the shared main queue and returns it. The static initializer runs
// once per process, so later tests keep the same queue instead of replacing one that may be in
// use.
quarn::MainQueue& judgeQueue() {
    static const bool installed = [] {
        quarn::MainQueue::setShared(std::make_shared<quarn::ThreadMainQueue>());
        return true;
    }();
    (void)installed;
    return quarn::MainQueue::shared();
}

// The order of the options matters: setLabel takes a position counted from 1, so 3 in the form
// below stores "통증 상담".
FieldSpec choice(std::string name, std::string title, std::vector<std::string> options) {
    return FieldSpec{.name = std::move(name),
                     .title = std::move(title),
                     .type = FieldSpec::FieldType::enumeration,
                     .options = std::move(options)};
}

// A boolean field has no option list; for it setLabel reads position 1 as true and 2 as false.
FieldSpec yesNo(std::string name, std::string title) {
    return FieldSpec{
        .name = std::move(name), .title = std::move(title), .type = FieldSpec::FieldType::boolean};
}

// The title is derived from the engine, so "a" becomes "a 모델", the text the tests expect in names,
// report and call detail. The engine is used twice and must therefore not be moved out of the
// parameter.
vel::JudgeAnswer answer(std::string engine, std::map<std::string, JSONValue> labels,
                        std::string summary = "") {
    return vel::JudgeAnswer{.engine = engine,
                            .engineTitle = engine + " 모델",
                            .summary = std::move(summary),
                            .labels = std::move(labels),
                            .seconds = 1};
}

class JudgeRunTest : public testing::Test {
  protected:
    // The queue has to be installed and DRAVIK_HOME has to point into this test's own directory
    // before a test saves prepared answers or makes a run.
    void SetUp() override {
        judgeQueue();
        ::setenv("DRAVIK_HOME", home.path().c_str(), 1);
    }
    // A live run can still be waiting for the presenter if an assertion ended the test early, so
    // it is cancelled while its environment still stands. The check covers a test that made no
    // run.
    void TearDown() override {
        if (run) run->cancelAll();
        ::unsetenv("DRAVIK_HOME");
    }

    // A catalog with the set and one judging scenario over `fields`.
    std::shared_ptr<vel::JudgeRun> make(std::optional<std::vector<vel::JudgeItem>> items,
                                        std::vector<FieldSpec> fields, vel::Pace pace = vel::Pace::fast) {
        // The path names no real catalog; the set and the scenario are filled in by hand below.
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        vel::SampleSet set;
        set.id = "calls";
        set.kind = vel::SampleSet::Kind::judge;
        set.items = std::move(items);
        catalog->sampleSets = {set};
        vel::Scenario scenario{.id = "judge", .title = "판정", .flow = vel::FlowKind::judge};
        // The tests use these three positions as load (0), judge (1) and report (2).
        for (int step = 0; step < 3; ++step)
            scenario.steps.push_back({"단계 " + std::to_string(step), "노트"});
        scenario.config = vel::JudgeConfig{.sampleSet = "calls", .fields = std::move(fields)};
        // The factory chooses the run from the scenario's flow; the cast gives null if it chose
        // anything but a JudgeRun. Calling make again replaces both the catalog and the run held
        // by the fixture.
        run = std::dynamic_pointer_cast<vel::JudgeRun>(
            vel::DemoRunFactory::make(scenario, vel::RunContext{.catalog = catalog, .pace = pace}));
        return run;
    }

    // Saves answers under the id "calls" that make gives its set, so loading finds them. It has to
    // come before the load. In each vector the first answer is A and the second is B. The fixed
    // epoch time keeps the saved data the same from run to run.
    void prepare(std::map<std::string, std::vector<vel::JudgeAnswer>> answers) {
        vel::JudgePrep::save(
            {.set = "calls", .madeAt = std::chrono::sys_seconds{}, .answers = std::move(answers)}, "calls");
    }

    // Members are destroyed in reverse order, so the run goes first, then the catalog, and the
    // directory last.
    quarntest::TempDir home;
    std::shared_ptr<vel::Catalog> catalog;
    std::shared_ptr<vel::JudgeRun> run;
};

// Two fields can be judged by choice; memo has no type set and is left out of choices, scores and
// disagreements. A fully judged call therefore gives two cells, and three calls give six.
const std::vector<FieldSpec> form{choice("intent", "용건", {"새 예약", "예약 변경", "통증 상담"}),
                                  yesNo("urgent", "당일 진료"), FieldSpec{.name = "memo", .title = "메모"}};

TEST_F(JudgeRunTest, RowsPutDisagreementsFirstThenIdsAndRecordTheLoad) {
    make(
        std::vector<vel::JudgeItem>{
            {"c3", "셋", "t3"}, {"c1", "하나", "t1"}, {"c2", "둘", "t2"}, {"c0", "영", "t0"}},
        form);
    // Each call shows another kind of difference: c3 agrees, c1 has a boolean against a text, c2
    // lacks B's label, and c0 differs in memo alone.
    prepare(
        {{"c3",
          {answer("a", {{"intent", JSONValue("새 예약")}}), answer("b", {{"intent", JSONValue("새 예약")}})}},
         {"c1",
          {answer("a", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue(true)}}),
           answer("b", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue("true")}})}},
         {"c2", {answer("a", {{"intent", JSONValue("통증 상담")}}), answer("b", {})}},
         {"c0", {answer("a", {{"memo", JSONValue("x")}}), answer("b", {{"memo", JSONValue("y")}})}}});
    run->run(0);
    ASSERT_EQ(run->state().statusOf(0).kind, vel::StepStatus::Kind::done);
    const auto rows = run->rows().get();
    ASSERT_EQ(rows.size(), 4U);
    // The set lists c3, c1, c2, c0. The two calls with a disagreement come first, then the other
    // two, and each group is sorted by id.
    EXPECT_EQ(rows[0].id(), "c1");
    // JSON true and the text "true" are different values, so they disagree. The list holds field
    // titles, not field names.
    EXPECT_EQ(rows[0].disagree, std::vector<std::string>{"당일 진료"});
    EXPECT_EQ(rows[1].id(), "c2");
    // A label present on one side counts as a disagreement; urgent, absent on both sides, does
    // not.
    EXPECT_EQ(rows[1].disagree, std::vector<std::string>{"용건"});
    EXPECT_EQ(rows[2].id(), "c0");
    EXPECT_EQ(rows[3].id(), "c3");

    // Loading is recorded as a single call that took no time, although each prepared answer
    // carries one second of its own.
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].label.id, "judge.prep");
    EXPECT_EQ(calls[0].label.title, "미리 만든 판정");
    EXPECT_EQ(calls[0].label.detail, "a 모델 · b 모델");
    EXPECT_EQ(calls[0].what, "판정 4건 불러오기");
    EXPECT_EQ(calls[0].usage.totalSeconds, 0);
}

TEST_F(JudgeRunTest, TheCatalogsJudgingSetFlipsTheSameCallsOnEveryLoad) {
    // This test reads the catalog in the source tree, so renaming its scenario or set, or changing
    // its calls, breaks the expectations here.
    auto real = std::make_shared<vel::Catalog>(vel::Catalog::load(fs::path(QUARN_SOURCE_DIR) / "catalog"));
    const auto scenario = *real->scenario("dental-judge");
    const auto set = *real->sampleSet("dental-judge-calls");
    std::map<std::string, std::vector<vel::JudgeAnswer>> answers;
    // Answers without labels are enough, because the flips and the blind tally do not need any.
    for (const auto& item : *set.items)
        answers[item.id] = {answer("a", {}), answer("b", {})};
    vel::JudgePrep::save({.set = set.id, .madeAt = std::chrono::sys_seconds{}, .answers = answers}, set.id);
    // The flips are pinned per call id: six of the eight calls are flipped, j6 and j8 are not.
    const std::map<std::string, bool> expected{{"j1", true}, {"j2", true},  {"j3", true}, {"j4", true},
                                               {"j5", true}, {"j6", false}, {"j7", true}, {"j8", false}};
    // Each pass builds a new run, so equal flips cannot come from state kept inside one run.
    for (int load = 0; load < 2; ++load) {
        auto judge = std::dynamic_pointer_cast<vel::JudgeRun>(
            vel::DemoRunFactory::make(scenario, vel::RunContext{.catalog = real, .pace = vel::Pace::fast}));
        ASSERT_TRUE(judge);
        judge->loadPrepared();
        EXPECT_EQ(judge->flipped().get(), expected);
        EXPECT_EQ(judge->rows().get().size(), 8U);
        // j1 is flipped, so position 2 shows A's answer and choosing it counts for A.
        judge->setBlind("j1", 2);
        EXPECT_EQ(judge->blindTally(), vel::BlindTally{.aBetter = 1});
    }
}

TEST_F(JudgeRunTest, ASetWithoutItemsLoadsNoRowsAndFailsItsSelfCheck) {
    // The set has no item list at all, which is treated like a list with no calls.
    make(std::nullopt, form);
    prepare({});
    run->run(0);
    EXPECT_TRUE(run->rows().get().empty());
    EXPECT_EQ(run->state().calls().get().at(0).what, "판정 0건 불러오기");
    // With no answers both titles are empty and just the separator remains.
    EXPECT_EQ(run->state().calls().get().at(0).label.detail, " · ");
    // The self-check fails on zero calls although nothing disagrees. Its lines fall back to the
    // letters A and B, and the shares are 0% instead of a division by zero.
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"통화 0건 · 엇갈림 0건", "정답지와 일치: A 0% · B 0%",
                                                       "블라인드: A 0 · B 0 · 비슷 0 · 둘 다 틀림 0"}));
}

TEST_F(JudgeRunTest, LoadingFailsWithoutTheSetOrItsAnswersAndKeepsTheRows) {
    make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1"}}, form);
    try {
        // Nothing was prepared for this set, so the load stops with the hint to prepare first.
        run->loadPrepared();
        FAIL();
    } catch (const quarn::QuarnError& error) {
        EXPECT_STREQ(error.what(), "판정 결과가 없다 — 먼저 준비하세요");
    }
    // Now both the set and its answers are missing, and the message is about the set: the set is
    // looked up first.
    catalog->sampleSets.clear();
    try {
        run->loadPrepared();
        FAIL();
    } catch (const quarn::QuarnError& error) {
        EXPECT_STREQ(error.what(), "판정 세트가 없다");
    }
    EXPECT_TRUE(run->rows().get().empty());
}

TEST_F(JudgeRunTest, LabelsFollowTheFieldsKind) {
    make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1"}}, form);
    // Positions count from 1, so 0 and 4 lie outside the three options. They are ignored without
    // even leaving an empty entry for c1.
    run->setLabel("c1", form[0], 0);
    run->setLabel("c1", form[0], 4);
    EXPECT_TRUE(run->human().get().empty());
    // Position 2 of a boolean field is stored as JSON false, not as a text; position 1 then
    // overwrites it.
    run->setLabel("c1", form[1], 2);
    EXPECT_EQ(run->human().get().at("c1").at("urgent"), JSONValue(false));
    run->setLabel("c1", form[1], 1);
    EXPECT_EQ(run->human().get().at("c1").at("urgent"), JSONValue(true));
    run->setLabel("c1", form[0], 3);
    EXPECT_EQ(run->human().get().at("c1").at("intent"), JSONValue("통증 상담"));
    // The memo field is not among the choices.
    EXPECT_EQ(run->choiceFields().size(), 2U);
}

TEST_F(JudgeRunTest, ScoresProgressAndBlindChoicesFromTheAnswerSheet) {
    make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1"}, {"c2", "둘", "t2"}, {"c3", "셋", "t3"}}, form);
    prepare(
        {{"c1",
          {answer("a", {{"intent", JSONValue("새 예약")}}), answer("b", {{"intent", JSONValue("새 예약")}})}},
         {"c2",
          {answer("a", {{"intent", JSONValue("새 예약")}}),
           answer("b", {{"intent", JSONValue("통증 상담")}})}},
         {"c3",
          {answer("a", {{"intent", JSONValue("통증 상담")}}),
           answer("b", {{"intent", JSONValue("새 예약")}})}}});
    // Loads directly, without going through step 0, so the report can be read before anything is
    // judged.
    run->loadPrepared();
    // Before any label the table has a header but no field rows. The two disagreeing calls are c2
    // and c3.
    EXPECT_EQ(run->reportText(), "# AI 판정 결과\n\n판정한 통화 0/3건 · 0칸 기준 · 엇갈린 통화 2건\n\n"
                                 "| 항목 | a 모델 | b 모델 |\n|---|---|---|\n\n"
                                 "블라인드 비교: a 모델 0 · b 모델 0 · 비슷 0 · 둘 다 틀림 0\n\n"
                                 "이 판정이 우리 병원 전화의 정답지가 됩니다.\n");
    // Position 1 is "새 예약". A gave it for c1 and c2, B for c1 and c3, so both score 2/3 on this
    // field.
    for (const std::string call : {"c1", "c2", "c3"})
        run->setLabel(call, form[0], 1);
    // Urgent is judged on c1 alone and neither answer has that label, so both sides get 0 of 1.
    run->setLabel("c1", form[1], 1);
    const auto scores = run->fieldScores();
    ASSERT_EQ(scores.size(), 2U);
    EXPECT_EQ(scores[0].title, "용건");
    EXPECT_DOUBLE_EQ(scores[0].a, 2.0 / 3);
    EXPECT_DOUBLE_EQ(scores[0].b, 2.0 / 3);
    EXPECT_DOUBLE_EQ(scores[1].a, 0);
    // Accuracy is the mean of the field scores, (2/3 + 0) / 2 = 1/3. Counting cells together would
    // give 2/4.
    EXPECT_DOUBLE_EQ(run->accuracyA(), 1.0 / 3);
    // The cells are the labels given: three for intent and one for urgent. c1 has both fields, c2
    // and c3 one each.
    EXPECT_EQ(run->progress(), (vel::JudgeProgress{.calls = 3, .complete = 1, .partial = 2, .cells = 4}));
    EXPECT_EQ(run->progress().line(), "판정한 통화 1/3건 · 일부만 고른 통화 2건 · 4칸 기준");
    // A call is complete once its choice fields are labelled; no blind choice has been made yet at
    // this point.
    EXPECT_TRUE(run->isComplete("c1"));
    EXPECT_FALSE(run->isComplete("c2"));
    EXPECT_NE(run->reportText().find("| 용건 | 67% | 67% |\n| 당일 진료 | 0% | 0% |\n"), std::string::npos);

    // A choice in position 2 counts for the answer shown there: A's on a flipped call.
    const auto flipped = run->flipped().get();
    // The id "gone" belongs to no call of the set, so its choice must not reach the tally.
    run->setBlind("c1", 2);
    run->setBlind("gone", 1);
    EXPECT_EQ(run->blindTally(),
              flipped.at("c1") ? vel::BlindTally{.aBetter = 1} : vel::BlindTally{.bBetter = 1});
    // Position 3 means about the same. Position 7 lies beyond the first three and is tallied as
    // both wrong.
    run->setBlind("c2", 7);
    run->setBlind("c3", 3);
    EXPECT_EQ(run->blindTally().bothWrong, 1);
    EXPECT_EQ(run->blindTally().same, 1);
}

TEST_F(JudgeRunTest, FastPaceJudgesFromTheTruthOrAsLabelsAndWritesTheReport) {
    // Three sources for the automatic sheet: c1 has a usable truth, c2 has none, and c3 has one
    // that is not an object and is treated as none.
    std::vector<vel::JudgeItem> items{
        {"c1", "하나", "t1",
         JSONValue::object({{"intent", JSONValue("예약 변경")}, {"urgent", JSONValue(true)}})},
        {"c2", "둘", "t2"},
        {"c3", "셋", "t3", JSONValue("not an object")}};
    make(items, form);
    prepare(
        {{"c1",
          {answer("a", {{"intent", JSONValue("예약 변경")}, {"urgent", JSONValue(false)}}),
           answer("b", {{"intent", JSONValue("예약 변경")}, {"urgent", JSONValue(true)}})}},
         {"c2",
          {answer("a", {{"intent", JSONValue("새 예약")}}), answer("b", {{"intent", JSONValue("새 예약")}})}},
         {"c3",
          {answer("a", {{"intent", JSONValue("통증 상담")}, {"urgent", JSONValue(true)}}),
           answer("b", {{"intent", JSONValue("새 예약")}})}}});
    ASSERT_TRUE(run->runAll());
    const auto human = run->human().get();
    // c1 follows its truth. c2 and c3 have no usable one and take A's labels, which shows on c3
    // where B said "새 예약".
    EXPECT_EQ(human.at("c1").at("intent"), JSONValue("예약 변경"));
    EXPECT_EQ(human.at("c1").at("urgent"), JSONValue(true));
    EXPECT_EQ(human.at("c2").at("intent"), JSONValue("새 예약"));
    // Neither answer had this label, so the sheet holds a null. It still counts as a judged cell,
    // which is how the report reaches six.
    EXPECT_TRUE(human.at("c2").at("urgent").isNull());
    EXPECT_EQ(human.at("c3").at("intent"), JSONValue("통증 상담"));

    const auto flipped = run->flipped().get();
    const auto blind = run->blind().get();
    // c1: B has more hits; c2: a tie; c3: A has more.
    EXPECT_EQ(blind.at("c1"), flipped.at("c1") ? 1 : 2);
    EXPECT_EQ(blind.at("c2"), 3);
    EXPECT_EQ(blind.at("c3"), flipped.at("c3") ? 2 : 1);
    // The tally undoes the flips, so it holds whichever way the calls were shown.
    EXPECT_EQ(run->blindTally(), (vel::BlindTally{.aBetter = 1, .bBetter = 1, .same = 1}));

    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(outputs[0].filename(), "판정-결과.md");
    std::ifstream file(outputs[0]);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // A search limited to position 0 tests that the text starts with this heading. The disagreeing
    // calls are c1, on urgent, and c3.
    EXPECT_EQ(text.rfind("# AI 판정 결과\n\n판정한 통화 3/3건 · 6칸 기준 · 엇갈린 통화 2건\n", 0), 0U)
        << text;
    EXPECT_TRUE(run->verify().passed);
}

// At live pace the answer sheet is the presenter's: the judging step waits, saying so, until every call is
// judged (each choice field and the blind choice) or the presenter says the judging is done, and takes
// nothing from the set's truth. One judgement among many ends nothing. Once the step ended the sheet takes
// no more, and the report holds what the screen shows.
TEST_F(JudgeRunTest, LivePaceWaitsUntilEveryCallIsJudgedOrTheJudgingIsDeclaredDone) {
    using Sheet = std::map<std::string, std::map<std::string, JSONValue>>;
    // One round of the presenter's judging, with the labels and the progress line expected when
    // the step has ended.
    struct Case {
        std::string name;
        std::function<void(vel::JudgeRun&)> judge;
        // The step ends on the judgements alone; otherwise only once the presenter says it is done.
        bool endsByItself;
        Sheet sheet;
        std::string line;
    };
    const std::vector<Case> cases{
        {"one label",
         [](vel::JudgeRun& judging) { judging.setLabel("c1", form[0], 2); },
         false,
         {{"c1", {{"intent", JSONValue("예약 변경")}}}},
         "판정한 통화 0/2건 · 일부만 고른 통화 1건 · 1칸 기준"},
        {"a blind choice",
         [](vel::JudgeRun& judging) { judging.setBlind("c1", vel::JudgeRun::aboutSame); },
         false,
         {},
         "판정한 통화 0/2건 · 0칸 기준"},
        {"every field of every call, blind choices left",
         [](vel::JudgeRun& judging) {
             // Both calls are complete for the progress line, yet the step keeps waiting because
             // the blind choices are missing.
             for (const std::string call : {"c1", "c2"}) {
                 judging.setLabel(call, form[0], 1);
                 judging.setLabel(call, form[1], 2);
             }
         },
         false,
         {{"c1", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue(false)}}},
          {"c2", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue(false)}}}},
         "판정한 통화 2/2건 · 4칸 기준"},
        {"every call judged both ways",
         [](vel::JudgeRun& judging) {
             // The blind choice is made between the two labels, so c2's last label is what ends
             // the step. That label has to be in the sheet before it closes.
             for (const std::string call : {"c1", "c2"}) {
                 judging.setLabel(call, form[0], 1);
                 judging.setBlind(call, vel::JudgeRun::firstBetter);
                 judging.setLabel(call, form[1], 1);
             }
         },
         true,
         {{"c1", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue(true)}}},
          {"c2", {{"intent", JSONValue("새 예약")}, {"urgent", JSONValue(true)}}}},
         "판정한 통화 2/2건 · 4칸 기준"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // c1 has a truth on purpose: if live pace used it, the sheet would hold a label before the
        // presenter gave one.
        make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1",
                                          JSONValue::object({{"intent", JSONValue("새 예약")}})},
                                         {"c2", "둘", "t2"}},
             form, vel::Pace::live);
        prepare({{"c1", {answer("a", {}), answer("b", {})}}, {"c2", {answer("a", {}), answer("b", {})}}});
        run->run(0);
        EXPECT_FALSE(run->finishJudging()) << "said before the judging step runs";
        // The judging step blocks until it is finished, so it is launched and this thread plays
        // the presenter. The lambda holds its own pointer because the next case replaces the
        // fixture's run.
        auto step = run->launch([judging = run] { judging->run(vel::JudgeRun::judgingStep); });
        // Waiting for the step to announce itself keeps the judgements below from racing with its
        // start.
        ASSERT_TRUE(quarntest::eventually([&] { return run->state().awaited().get().has_value(); }));
        EXPECT_EQ(run->state().awaited().get(), std::string(vel::JudgeRun::awaitedJudgement));
        EXPECT_TRUE(run->human().get().empty());
        item.judge(*run);
        // These cases leave something unjudged, so the step must still be running when it is
        // declared done by hand.
        if (!item.endsByItself) {
            EXPECT_EQ(run->awaitedJudging(), std::string(vel::JudgeRun::awaitedJudgement));
            EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::running());
            EXPECT_TRUE(run->finishJudging());
        }
        // The status and the sheet are read after the step has returned, so they are final.
        step.wait();
        EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::done());
        EXPECT_FALSE(run->state().awaited().get());
        EXPECT_EQ(run->human().get(), item.sheet);
        // The sheet is closed: what the report is written from stays what the screen shows.
        EXPECT_FALSE(run->takesJudgement());
        // Late judgements are dropped without an error, and the sheet stays equal to the expected
        // one.
        run->setLabel("c2", form[0], 3);
        run->setBlind("c2", vel::JudgeRun::secondBetter);
        EXPECT_EQ(run->human().get(), item.sheet);
        EXPECT_FALSE(run->finishJudging());
        run->run(2);
        const auto outputs = run->state().outputs().get();
        // Each case has a new run, so exactly one report is expected.
        ASSERT_EQ(outputs.size(), 1U);
        std::ifstream file(outputs[0]);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(run->progress().line(), item.line);
        EXPECT_EQ(text, run->reportText());
        EXPECT_EQ(text.rfind("# AI 판정 결과\n\n" + item.line + " · ", 0), 0U) << text;
    }
}

// Nothing to judge: the judging step fails instead of waiting for a judgement nobody can give.
TEST_F(JudgeRunTest, TheJudgingStepOfASetWithoutCallsFails) {
    // Loading zero calls succeeds at both paces; the judging step is where the run stops, so
    // runAll gives false.
    for (const auto pace : {vel::Pace::fast, vel::Pace::live}) {
        make(std::nullopt, form, pace);
        prepare({});
        ASSERT_TRUE(run->runAll() == false);
        EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::failed("판정할 통화가 없어요"));
    }
}

TEST_F(JudgeRunTest, ACallWithOneAnswerHasNoBAndFailsTheSelfCheck) {
    make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1",
                                      JSONValue::object({{"intent", JSONValue("새 예약")}})}},
         form);
    prepare({{"c1", {answer("a", {{"intent", JSONValue("새 예약")}})}}});
    ASSERT_TRUE(run->runAll());
    const auto rows = run->rows().get();
    ASSERT_EQ(rows.size(), 1U);
    // The single answer becomes A, and B stays empty.
    EXPECT_TRUE(rows[0].a);
    EXPECT_FALSE(rows[0].b);
    // A's label against a missing B counts as a disagreement, as with a missing label.
    EXPECT_EQ(rows[0].disagree, std::vector<std::string>{"용건"});
    EXPECT_EQ(run->nameB(), "B");
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    // A matches on intent and gave nothing for urgent, so its share is the mean of 100% and 0%.
    // With no answer there is no title either, and the letter B stands in.
    EXPECT_EQ(verdict.lines[1], "정답지와 일치: a 모델 50% · B 0%");
}

// One model that answered both sets is named twice, each with its letter: a legend never names one model
// for both bars.
TEST_F(JudgeRunTest, OneModelAnsweringTwiceIsToldApartByItsLetters) {
    make(std::vector<vel::JudgeItem>{{"c1", "하나", "t1",
                                      JSONValue::object({{"intent", JSONValue("새 예약")}})}},
         form);
    // Both answers carry the same engine and therefore the same title.
    prepare({{"c1", {answer("a", {}), answer("a", {})}}});
    ASSERT_TRUE(run->runAll());
    EXPECT_EQ(run->nameA(), "a 모델 (A)");
    EXPECT_EQ(run->nameB(), "a 모델 (B)");
}

} // namespace
