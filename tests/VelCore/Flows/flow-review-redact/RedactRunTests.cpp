/*
 * Drives the redaction flow against a served model: rules find numbers and e-mail addresses, the
 * model adds names and addresses, then the text is masked, saved and checked against the
 * document's answers. Each test puts documents into the fixture's catalog, queues the model's
 * answers with serve, makes a run and runs its steps by index, where 1 finds and 2 masks and
 * saves. Documents and answers have to be in place before the step that uses them. The spans from
 * step 1 feed the masking in step 2, and verify compares both with the answers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Flows/RedactFlow.h"
#include "VelCore/Run/RunState.h"
#include "common/StepRuns.h"

namespace {

using vel::PIISpan;
using vel::RedactRun;
using vel::StepStatus;

// The order of the titles sets the step indexes used throughout: 0 shows the document, 1 finds, 2
// masks and saves.
vel::Scenario redactScenario(std::vector<std::string> documents) {
    vel::Scenario scenario;
    scenario.id = "t-redact";
    scenario.flow = vel::FlowKind::redact;
    for (const char* title : {"문서 보기", "개인정보 찾기", "가리고 저장"})
        scenario.steps.push_back({title, {}});
    vel::RedactConfig config;
    config.documents = std::move(documents);
    config.categories = {"이름"};
    scenario.config = vel::FlowConfig(config);
    return scenario;
}

nlohmann::json modelSpan(const std::string& text, const std::string& category) {
    return {{"text", text}, {"category", category}};
}

// The model replies in text, so the object with "items" is dumped to a string inside the turn. A
// single item has to be passed as an explicit json::array, because braces around one json value
// may copy it instead of making a list.
nlohmann::json redactAnswer(const nlohmann::json& items) {
    return {{"content", {nlohmann::json{{"items", items}}.dump()}}};
}

class RedactRunTest : public flowtest::FlowTest {
  protected:
    // Sections are numbered from s1 in the order given. Without a truth the document has no
    // answers to check against.
    void addDocument(const std::string& id, const std::string& title, std::vector<std::string> texts,
                     std::optional<quarn::JSONValue> truth = std::nullopt) {
        vel::VelDocument document;
        document.id = id;
        document.title = title;
        int index = 0;
        for (auto& text : texts) {
            document.sections.push_back(
                {"s" + std::to_string(++index), std::nullopt, std::move(text), std::nullopt});
        }
        document.truth = std::move(truth);
        catalog->documents[id] = document;
    }

    // Ids are passed on unchecked, so a test can name a document the catalog does not have.
    std::shared_ptr<RedactRun> makeRun(std::vector<std::string> documents) {
        const auto scenario = redactScenario(std::move(documents));
        return std::make_shared<RedactRun>(scenario, *scenario.config.get<vel::RedactConfig>(), context());
    }
};

// The answers have the same shape as the model's items, objects with text and category, but as a
// JSONValue.
quarn::JSONValue answerList(std::vector<std::pair<std::string, std::string>> pairs) {
    quarn::JSONValue::Array elements;
    for (auto& [text, category] : pairs)
        elements.push_back(quarn::JSONValue::object({{"text", text}, {"category", category}}));
    return quarn::JSONValue(std::move(elements));
}

TEST_F(RedactRunTest, RulesThenModelFindMaskAndSave) {
    addDocument("memo", "메모 (공유용)",
                {"환자 김민수(010-1234-5678) 님 주소 서울시 마포구 김민수로 12.\n김민수 님 보호자 박영희."},
                answerList({{"김민수", "이름"},
                            {"010-1234-5678", "전화번호"},
                            {"박영희", "이름"},
                            {"서울시 마포구 김민수로 12", "주소"}}));
    // Of the eight items three are kept: the name after trimming, the address, and 박영희 once its
    // category is trimmed. The others fall away one by one for the reasons beside them, without
    // failing the step.
    serve(nlohmann::json::array({redactAnswer({
        modelSpan("  김민수\t", "이름"),
        modelSpan("김", "이름"),        // one character
        modelSpan("이순신", "이름"),    // not in the text
        modelSpan("1234-5678", "기타"), // inside the phone number the rules found
        modelSpan("김민수", "이름"),    // repeats an accepted span
        modelSpan("서울시 마포구 김민수로 12", "주소"),
        modelSpan("박영희", " 이름 "), // its category with space around it
        {{"category", "이름"}},        // no text
    })}));
    // The unknown id is skipped rather than reported, which leaves memo as the only document and
    // the selected one.
    auto run = makeRun({"missing", "memo"});
    ASSERT_EQ(run->documents().size(), 1u);
    run->run(0);
    run->run(1);
    run->run(2);
    ASSERT_TRUE(run->state().isFinished());

    // Rule spans come first, then the model's in the order it gave them. The part of the phone
    // number it reported is absent because the rule's longer span already covers it.
    EXPECT_EQ(run->spans().get(), (std::vector<PIISpan>{{"010-1234-5678", "전화번호", "규칙"},
                                                        {"김민수", "이름", "AI"},
                                                        {"서울시 마포구 김민수로 12", "주소", "AI"},
                                                        {"박영희", "이름", "AI"}}));
    // The address is masked before the name inside it.
    EXPECT_EQ(run->masked().get(),
              "환자 김○○(010-****-5678) 님 주소 서울시 마포구 ○○○.\n김○○ 님 보호자 박○○.");
    const auto folder = run->state().folder().get();
    ASSERT_TRUE(folder);
    // The file name is the document's title plus a suffix, with the space and parentheses kept.
    EXPECT_EQ(readText(*folder / "메모 (공유용)-가림.txt"), run->masked().get());
    // One line for each span: who found it, its category, the text and its mask, with no line
    // break after the last.
    EXPECT_EQ(readText(*folder / "찾은-개인정보.md"),
              "- [규칙] 전화번호: 010-1234-5678 → 010-****-5678\n- [AI] 이름: 김민수 → 김○○\n"
              "- [AI] 주소: 서울시 마포구 김민수로 12 → 서울시 마포구 ○○○\n- [AI] 이름: 박영희 → 박○○");

    const auto calls = run->state().calls().get();
    // The rule pass is recorded as a call of its own, before the model's.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].label, RedactRun::ruleEngine());
    EXPECT_EQ(calls[0].what, "번호 찾기");
    EXPECT_EQ(calls[1].what, "이름·주소 찾기");

    const auto bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].at("messages").front().at("content"), RedactRun::modelSystemText());
    const std::string prompt = lastUserText(bodies[0]);
    // Searching backwards from position 0 can only match at the start, so this tests how the
    // prompt begins.
    EXPECT_EQ(prompt.rfind("다음 문서에서 사람 이름, 주소, 생년월일, 병명(", 0), 0u);
    // The document follows the instructions after a blank line, with its text unmasked.
    EXPECT_NE(prompt.find("이미 찾았으니 빼라.\n\n환자 김민수"), std::string::npos);
    EXPECT_DOUBLE_EQ(bodies[0].at("options").at("temperature").get<double>(), 0.0);

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    // The rule score counts only answers of a kind the rules look for. One of the four answers is
    // a phone number and the rules found it, so 1/1; the names and the address are left to the
    // model.
    EXPECT_EQ(verdict.lines,
              (std::vector<std::string>{"정답 개인정보 4개 중 4개 찾음 (100%) · 규칙 1/1",
                                        "찾은 것: 규칙 1 · AI 3", "가린 문서에 남은 것 없음"}));
}

// A finding of a category outside the list fails the step (the log names it): nothing is masked or saved on a
// guess.
TEST_F(RedactRunTest, ACategoryOutsideTheListFailsTheStep) {
    addDocument("memo", "메모", {"보호자 박영희."});
    serve(nlohmann::json::array({redactAnswer(nlohmann::json::array({modelSpan("박영희", "가족")}))}));
    auto run = makeRun({"memo"});
    run->run(0);
    run->run(1);
    // The message names the model that answered, here m:1, and asks for another try.
    EXPECT_EQ(run->state().statusOf(1),
              StepStatus::failed("m:1의 답이 양식과 달라요 — 다시 해 보세요"))
        << run->state().statusOf(1).error;
    EXPECT_TRUE(run->spans().get().empty());
}

TEST_F(RedactRunTest, ARuleAnswerOnlyTheModelFoundFailsTheCheck) {
    // With spaces instead of hyphens the number escapes the phone rule, so only the model can
    // report it.
    addDocument("d", "문서", {"연락 010 1234 5678 담당 홍길동"},
                answerList({{"010 1234 5678", "전화번호"}, {"홍길동", "이름"}}));
    serve(nlohmann::json::array(
        {redactAnswer({modelSpan("010 1234 5678", "기타"), modelSpan("홍길동", "이름")})}));
    auto run = makeRun({"d"});
    // The finding step works without step 0 having been run.
    run->run(1);
    run->run(2);
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    // Both answers count as found, although the model filed the number under another category than
    // the answer does. The check fails only because the rules found 0 of the 1 answer they are
    // responsible for.
    EXPECT_EQ(verdict.lines[0], "정답 개인정보 2개 중 2개 찾음 (100%) · 규칙 0/1");
    EXPECT_EQ(verdict.lines[2], "가린 문서에 남은 것 없음");
}

TEST_F(RedactRunTest, TheCheckListsAnswersLeftInTheMaskedText) {
    addDocument("d", "문서", {"연락 lab.kim@dentlab.co.kr 담당 홍길동 과장"},
                answerList({{"lab.kim@dentlab.co.kr", "이메일"}, {"홍길동", "이름"}, {"과장", "기타"}}));
    // The model leaves out 과장, so nothing masks it.
    serve(nlohmann::json::array({redactAnswer(nlohmann::json::array({modelSpan("홍길동", "이름")}))}));
    auto run = makeRun({"d"});
    run->run(1);
    run->run(2);
    EXPECT_EQ(run->masked().get(), "연락 l***@dentlab.co.kr 담당 홍○○ 과장");
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    // Two of three is 66.7 percent, rounded to 67. The rules did their whole share, so the check
    // fails over the missed answer, which the last line names as still readable.
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"정답 개인정보 3개 중 2개 찾음 (67%) · 규칙 1/1",
                                                       "찾은 것: 규칙 1 · AI 1", "남은 것: 과장"}));
}

TEST_F(RedactRunTest, WithoutADocumentEveryStepFails) {
    auto run = makeRun({"missing"});
    EXPECT_TRUE(run->documents().empty());
    for (int step = 0; step < 3; ++step) {
        // Each step is tried as if the ones before it had succeeded, so the error seen is its own
        // and not a refusal over an earlier failure.
        quarntest::runAsIfAfter(*run, step);
        EXPECT_EQ(run->state().statusOf(step), StepStatus::failed("문서가 없다"));
    }
    // With nothing to check, verify returns a default verdict without lines.
    EXPECT_EQ(run->verify(), vel::Verdict{});
}

TEST_F(RedactRunTest, AModelFailureKeepsTheRuleSpansAndTheRulePassIsRecordedAnyway) {
    addDocument("d", "문서", {"개인정보가 없는 문장"});
    serve(nlohmann::json::array({{{"error", "모델이 멈췄다"}}}));
    auto run = makeRun({"d"});
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).kind, StepStatus::Kind::failed);
    EXPECT_TRUE(run->spans().get().empty());
    const auto calls = run->state().calls().get();
    // Only the rule pass is recorded; the failed model request adds no entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "번호 찾기");
}

TEST_F(RedactRunTest, ADocumentWithoutAnswersPassesAndTheSelectionPicksTheDocument) {
    addDocument("a", "첫 문서", {"전화 02-6952-1180"});
    addDocument("b", "둘째 문서", {"메일 desk@rarir-dental.kr"});
    // An empty list of items is a valid answer: the model found nothing and the step goes on.
    serve(nlohmann::json::array({redactAnswer(nlohmann::json::array())}));
    auto run = makeRun({"a", "b"});
    // The selection is a zero-based index into the run's documents, so 1 picks b and the phone
    // number in a never shows up.
    run->select(1);
    run->run(1);
    run->run(2);
    EXPECT_EQ(run->spans().get(), (std::vector<PIISpan>{{"desk@rarir-dental.kr", "이메일", "규칙"}}));
    EXPECT_EQ(run->masked().get(), "메일 d***@rarir-dental.kr");
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    // Zero of zero answers counts as 100 percent, which also avoids a division by zero.
    EXPECT_EQ(verdict.lines[0], "정답 개인정보 0개 중 0개 찾음 (100%) · 규칙 0/0");
    // An index past the end selects nothing, and the step then fails instead of falling back to
    // another document.
    run->select(5);
    EXPECT_FALSE(run->selectedDocument());
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1), StepStatus::failed("문서가 없다"));
}

TEST_F(RedactRunTest, MaskingReplacesLongestSpansFirstAndEveryOccurrence) {
    // The name is listed first on purpose. Masked in that order, the address would turn into "서울
    // 마포구 김○○길 3" and its own span would no longer be found, leaving the street partly readable.
    const std::vector<PIISpan> spans{{"김민수", "이름", "AI"},
                                     {"서울 마포구 김민수길 3", "주소", "AI"},
                                     {"010-1234-5678", "전화번호", "규칙"}};
    EXPECT_EQ(
        RedactRun::maskedText("김민수 서울 마포구 김민수길 3, 김민수 010-1234-5678 010-1234-5678", spans),
        "김○○ 서울 마포구 ○○○, 김○○ 010-****-5678 010-****-5678");
    // An empty span has to be skipped: an empty string is found at any position, so replacing it
    // would put marks into text that holds nothing to hide.
    EXPECT_EQ(RedactRun::maskedText("변화 없음", {{"", "이름", "AI"}}), "변화 없음");
}

} // namespace
