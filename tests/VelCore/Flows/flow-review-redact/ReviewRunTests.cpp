/*
 * Runs the contract review flow on scripted model answers and checks what it keeps, sends, logs,
 * saves and judges. A test puts a contract into the catalog, queues chat answers with serve, makes
 * a run and calls its steps by index. Step 1 turns one JSON answer into findings, and step 2 sends
 * the risky findings back to the model to get the summary. Answers are used in the order they were
 * queued, so the queue must match the order of the model calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Unicode.h"
#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Flows/ReviewFlow.h"
#include "VelCore/Run/RunState.h"
#include "common/StepRuns.h"
#include "common/TempDir.h"

namespace {

using vel::ReviewFinding;
using vel::ReviewRun;
using vel::StepStatus;

// The document name is the key looked up in the catalog. Party, checklist and instructions
// reappear in the expected prompts, so a change here must be made there too.
vel::Scenario reviewScenario(std::string document = "contract") {
    vel::Scenario scenario;
    scenario.id = "t-review";
    scenario.flow = vel::FlowKind::review;
    for (const char* title : {"계약서 보기", "조항 검토", "협상 포인트"})
        scenario.steps.push_back({title, {}});
    vel::ReviewConfig config;
    config.document = std::move(document);
    config.party = "임차인";
    config.checklist = {"보증금", "해지"};
    config.instructions = "너는 계약 검토 담당이다.";
    scenario.config = vel::FlowConfig(config);
    return scenario;
}

// The risk is stored as the section's truth, which the self-check compares with the model's
// rating. The prompt sent to the model does not contain it.
vel::VelDocument::Section reviewSection(std::string id, std::optional<std::string> title, std::string text,
                                        std::optional<std::string> risk) {
    vel::VelDocument::Section section{std::move(id), std::move(title), std::move(text), std::nullopt};
    if (risk) section.truth = quarn::JSONValue::object({{"risk", *risk}});
    return section;
}

// The issue defaults to a real word because a clause rated 높음 or 중간 with an empty issue fails the
// step. An empty suggestion is accepted.
nlohmann::json reviewItem(const std::string& section, const std::string& risk,
                          const std::string& issue = "문제", const std::string& suggestion = "") {
    return {{"section", section}, {"risk", risk}, {"issue", issue}, {"suggestion", suggestion}};
}

// One chat plan answering with `value` written as JSON.
nlohmann::json reviewAnswer(const nlohmann::json& value) {
    return {{"content", {value.dump()}}};
}

class ReviewRunTest : public flowtest::FlowTest {
  protected:
    void addContract(std::vector<vel::VelDocument::Section> sections) {
        vel::VelDocument contract;
        contract.id = "contract";
        contract.title = "상가 임대차 계약서";
        contract.sections = std::move(sections);
        catalog->documents["contract"] = contract;
    }

    std::shared_ptr<ReviewRun> makeRun(std::string document = "contract") {
        const auto scenario = reviewScenario(std::move(document));
        return std::make_shared<ReviewRun>(scenario, *scenario.config.get<vel::ReviewConfig>(), context());
    }
};

// Only c1 has a title, so both forms are covered: the prompt leaves the title blank after [c2],
// while the report uses the id c2 as its heading.
TEST_F(ReviewRunTest, ReviewsClausesWritesPointsAndSavesTheReport) {
    addContract({reviewSection("c1", "제1조 (보증금)", "보증금은 반환하지 않는다.", "높음"),
                 reviewSection("c2", std::nullopt, "월세는 매달 1일에 낸다.", "낮음")});
    // Two answers serve three steps, because step 0 asks the model nothing. The second answer
    // comes in three pieces that must be joined with nothing added between them.
    serve(nlohmann::json::array({
        reviewAnswer({{"items",
                       {reviewItem("c1", "높음", "보증금을 잃는다", "보증금은 만료 때 돌려준다."),
                        reviewItem("c2", "낮음", "", "")}}}),
        {{"content", {"1. 보증금 반환을 ", "계약서에 넣자고 합니다.\n", "2. 해지 조건을 맞춥니다."}}},
    }));
    auto run = makeRun();
    run->run(0);
    run->run(1);
    run->run(2);
    ASSERT_TRUE(run->state().isFinished());

    EXPECT_EQ(run->findings().get(),
              (std::vector<ReviewFinding>{{"c1", "높음", "보증금을 잃는다", "보증금은 만료 때 돌려준다."},
                                          {"c2", "낮음", "", ""}}));
    EXPECT_EQ(run->summary().get(), "1. 보증금 반환을 계약서에 넣자고 합니다.\n2. 해지 조건을 맞춥니다.");

    const auto bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].at("messages").front().at("content"), "너는 계약 검토 담당이다.");
    EXPECT_EQ(lastUserText(bodies[0]),
              "임차인 입장에서 다음 계약서의 조항마다 위험도를 판단하라. 점검 항목: 보증금, 해지.\n\n상가 "
              "임대차 계약서\n\n"
              "[c1] 제1조 (보증금)\n보증금은 반환하지 않는다.\n\n[c2] \n월세는 매달 1일에 낸다.");
    EXPECT_DOUBLE_EQ(bodies[0].at("options").at("temperature").get<double>(), 0.2);
    // The format is the JSON schema of the answer, and it must list this contract's clause ids.
    // The search relies on dump() writing no space after a comma.
    const std::string schemaText = bodies[0].at("format").dump();
    EXPECT_NE(schemaText.find("\"c1\",\"c2\""), std::string::npos) << schemaText;
    EXPECT_NE(schemaText.find("임차인에게 무엇이 문제인지 한 문장"), std::string::npos);
    // Only the risky finding goes into the negotiation prompt.
    EXPECT_EQ(lastUserText(bodies[1]), "다음 검토 결과로 임차인가 계약 전에 협상할 포인트를 우선순위대로 "
                                       "3~5개 써라. 각 포인트는 한두 문장.\n\n"
                                       "[c1 · 높음] 보증금을 잃는다 → 보증금은 만료 때 돌려준다.");

    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "조항 검토");
    EXPECT_EQ(calls[1].what, "협상 포인트");

    const auto folder = run->state().folder().get();
    ASSERT_TRUE(folder);
    // The summary's list numbers are saved with a backslash before the dot, so Markdown shows them
    // as plain text. Empty issues and suggestions still get their lines.
    EXPECT_EQ(
        readText(*folder / "계약서-검토.md"),
        "# 상가 임대차 계약서 — 검토 (임차인 입장)\n\n> 법률 자문이 아닙니다. 시연용 가상 계약서입니다.\n\n"
        "## 협상 포인트\n\n1\\. 보증금 반환을 계약서에 넣자고 합니다.\n2\\. 해지 조건을 맞춥니다.\n\n## "
        "조항별\n\n"
        "### 제1조 (보증금) — 높음\n\n보증금은 반환하지 않는다.\n\n- 문제: 보증금을 잃는다\n- 제안: 보증금은 "
        "만료 때 "
        "돌려준다.\n\n"
        "### c2 — 낮음\n\n월세는 매달 1일에 낸다.\n\n- 문제: \n- 제안: \n\n");
}

// Every clause is promised one review: an answer that leaves one out, reviews one twice or gives no risk
// fails the step, saying which, and keeps no findings.
TEST_F(ReviewRunTest, AnAnswerThatIsNotOneReviewPerClauseFailsTheStep) {
    addContract(
        {reviewSection("c1", "제1조", "가", std::nullopt), reviewSection("c2", "제2조", "나", std::nullopt)});
    struct Case {
        std::string name;
        nlohmann::json answer;
        std::string error;
    };
    const std::string again = " — 다시 해 보세요";
    // A missing or unusable list counts as zero reviews, and the error names the missing clauses
    // by title. In the unknown clause case two reviews arrive for two clauses, so the count fits
    // and the form is at fault, because c9 is not in the contract. A missing risk, or a risky
    // rating without a reason, counts as an empty answer.
    const std::vector<Case> cases{
        {"no items", {{"note", "없음"}}, "조항 검토가 2개 중 0개뿐이에요 (빠진 조항: 제1조, 제2조)" + again},
        {"items not an array",
         {{"items", 3}},
         "조항 검토가 2개 중 0개뿐이에요 (빠진 조항: 제1조, 제2조)" + again},
        {"one of two",
         {{"items", {reviewItem("c1", "높음")}}},
         "조항 검토가 2개 중 1개뿐이에요 (빠진 조항: 제2조)" + again},
        {"a clause twice",
         {{"items",
           {reviewItem("c2", "중간"), reviewItem("c1", "높음", "첫째"), reviewItem("c1", "낮음", "둘째")}}},
         "조항 2개에 검토가 3개 왔어요 — 조항마다 하나여야 해요. 다시 해 보세요"},
        {"an unknown clause for a known one",
         {{"items", {reviewItem("c9", "중간"), reviewItem("c1", "높음")}}},
         "m:1의 답이 양식과 달라요" + again},
        {"no risk",
         {{"items", {{{"section", "c1"}}, reviewItem("c2", "낮음")}}},
         "m:1의 답이 비어 있어요" + again},
        // A clause rated risky states why.
        {"a high risk without its issue",
         {{"items", {reviewItem("c1", "높음", ""), reviewItem("c2", "낮음")}}},
         "m:1의 답이 비어 있어요" + again},
        {"a middle risk whose issue is a placeholder",
         {{"items", {reviewItem("c1", "낮음", ""), reviewItem("c2", "중간", "없음")}}},
         "m:1의 답이 비어 있어요" + again},
        {"a risk outside its list",
         {{"items", {reviewItem("c1", "high"), reviewItem("c2", "낮음")}}},
         "m:1의 답이 양식과 달라요" + again},
    };
    for (const auto& item : cases) {
        serve(nlohmann::json::array({reviewAnswer(item.answer)}));
        auto run = makeRun();
        run->run(1);
        EXPECT_EQ(run->state().statusOf(1), StepStatus::failed(item.error)) << item.name;
        EXPECT_TRUE(run->findings().get().empty()) << item.name;
    }
    // An issue and a suggestion may say nothing; "없음" stays as the answer's own word.
    serve(nlohmann::json::array({reviewAnswer(
        {{"items", {reviewItem("c1", "낮음", "없음"), reviewItem("c2", "없음", "\u3164\u3164")}}})}));
    // The two Hangul fillers draw nothing, so that suggestion is stored as empty. The issue 없음 is
    // kept because c1 is rated 낮음; under 중간 the same word failed above.
    auto run = makeRun();
    run->run(1);
    ASSERT_EQ(run->state().statusOf(1), StepStatus::done()) << run->state().statusOf(1).error;
    EXPECT_EQ(run->findings().get(),
              (std::vector<ReviewFinding>{{"c1", "낮음", "없음", ""}, {"c2", "없음", "", ""}}));
}

// The contract is never added, so each step fails before it asks the model anything. The verdict
// then has one line instead of the usual three.
TEST_F(ReviewRunTest, WithoutTheContractEveryStepFailsAndTheCheckSaysSo) {
    auto run = makeRun("missing");
    EXPECT_FALSE(run->document());
    for (int step = 0; step < 3; ++step) {
        quarntest::runAsIfAfter(*run, step);
        EXPECT_EQ(run->state().statusOf(step), StepStatus::failed("계약서가 없다"));
    }
    EXPECT_EQ(run->verify(), (vel::Verdict{false, {"문서 없음"}}));
    EXPECT_TRUE(chatBodies().empty());
}

TEST_F(ReviewRunTest, AFailingModelFailsTheStepAndKeepsTheFindings) {
    addContract({reviewSection("c1", "제1조", "가", "높음")});
    // The same step runs twice, first with a good answer and then with an error. The failed rerun
    // must leave the first run's finding in place.
    serve(nlohmann::json::array(
        {reviewAnswer({{"items", {reviewItem("c1", "높음")}}}), {{"error", "모델이 멈췄다"}}}));
    auto run = makeRun();
    run->run(1);
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).kind, StepStatus::Kind::failed);
    EXPECT_EQ(run->findings().get().size(), 1u);
}

// risky counts the clauses whose truth is 중간 or 높음, and flagged is how many of those the model
// rates 높음. With an empty summary step 2 is not run.
struct VerifyCase {
    std::string name;
    int risky;
    int flagged;
    std::string summary;
    bool passed;
    std::string firstLine;
};

// The pass mark lies above 60% and no higher than 70%, and a summary is needed as well: 3 of 3
// without one still fails. With no risky clauses the share is 100%.
TEST_F(ReviewRunTest, TheSelfCheckCountsFlaggedRiskyClauses) {
    const std::vector<VerifyCase> cases{
        {"7 of 10 with a summary", 10, 7, "요점", true, "위험 조항 10개 중 7개 표시 (70%)"},
        {"6 of 10", 10, 6, "요점", false, "위험 조항 10개 중 6개 표시 (60%)"},
        {"all flagged, no summary", 3, 3, "", false, "위험 조항 3개 중 3개 표시 (100%)"},
        {"no risky clauses", 0, 0, "요점", true, "위험 조항 0개 중 0개 표시 (100%)"},
    };
    for (const auto& item : cases) {
        std::vector<vel::VelDocument::Section> sections;
        nlohmann::json items = nlohmann::json::array();
        // The truth alternates between 중간 and 높음, so both levels must count as risky. For 10 and
        // 7, r0 to r6 are rated 높음 and r7 to r9 낮음.
        for (int index = 0; index < item.risky; ++index) {
            const std::string id = "r" + std::to_string(index);
            sections.push_back(reviewSection(id, std::nullopt, "조항", index % 2 ? "높음" : "중간"));
            items.push_back(::reviewItem(id, index < item.flagged ? "높음" : "낮음"));
        }
        // This clause is harmless but rated 중간, a false alarm that must change neither number in
        // the verdict's first line.
        sections.push_back(reviewSection("safe", std::nullopt, "조항", "낮음"));
        items.push_back(::reviewItem("safe", "중간"));
        addContract(sections);
        serve(nlohmann::json::array({reviewAnswer({{"items", items}}), {{"content", {item.summary}}}}));
        auto run = makeRun();
        run->run(1);
        if (!item.summary.empty()) run->run(2);
        const auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, item.passed) << item.name;
        ASSERT_EQ(verdict.lines.size(), 3u);
        EXPECT_EQ(verdict.lines[0], item.firstLine) << item.name;
    }
}

TEST_F(ReviewRunTest, TheSelfCheckCountsLevelsAndCutsTheSummaryToOneLine) {
    addContract(
        {reviewSection("c1", std::nullopt, "가", "높음"), reviewSection("c2", std::nullopt, "나", "낮음")});
    std::string longSummary = "첫 줄\n둘째 줄\r\n";
    // The loop counts bytes: the start takes 20 in UTF-8 and each round adds 21, so 28 rounds end
    // at 608, far more than 120 characters.
    while (longSummary.size() < 600)
        longSummary += "가나다라마바사";
    serve(nlohmann::json::array(
        {reviewAnswer({{"items", {reviewItem("c1", "높음"), reviewItem("c2", "낮음")}}}),
         {{"content", {longSummary}}}}));
    auto run = makeRun();
    run->run(1);
    run->run(2);
    const auto verdict = run->verify();
    EXPECT_EQ(verdict.lines[1], "높음 1 · 중간 0 · 낮음 1");
    const std::string third = verdict.lines[2];
    ASSERT_EQ(third.rfind("협상 포인트: 첫 줄 둘째 줄 가나다", 0), 0u) << third;
    // The limit counts graphemes after the label, so a Korean syllable of three bytes counts as
    // one.
    EXPECT_EQ(quarn::Unicode::graphemeCount(third), quarn::Unicode::graphemeCount("협상 포인트: ") + 120);
}

} // namespace
