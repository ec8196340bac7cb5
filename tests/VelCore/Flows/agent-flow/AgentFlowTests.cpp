/*
 * Drives a whole agent run against a fake Ollama server on a real ledger sample, and reads back
 * what a presenter would see: turns, step states, messages, logged calls and exported text. A test
 * hands makeRun a list of chat plans; the run then takes one plan per model request, so the order
 * of the plans has to match the order in which the run asks. Questions go in through answer()
 * directly, through ask() as a button would, or through the steps with run() and runAll(). Some
 * tests skip the model and set turns or skills by hand to look at one method alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/AgentFlow.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;
using vel::AgentRun;
using vel::AgentTurn;

// The id has to be the same text as the tag the server lists and the plan's main model, since
// makeRun ties the three together by that string.
quarn::ModelInfo agentModel(const std::string& id) {
    return quarn::ModelInfo::ollama(id, id, "family", 1'000'000, "license", std::nullopt, true, false, false);
}

// One chat plan in which the model calls a single tool and writes no text. The run is expected to
// execute the tool and send a further request, so a plan for the answer normally follows it.
json toolCallTurn(const std::string& name, json arguments = json::object()) {
    return {{"toolCalls", json::array({{{"name", name}, {"arguments", std::move(arguments)}}})}};
}

json textTurn(const std::vector<std::string>& pieces, double loadSeconds = 0) {
    json turn{{"content", pieces}};
    if (loadSeconds > 0) turn["final"] = {{"load_duration", static_cast<int64_t>(loadSeconds * 1e9)}};
    return turn;
}

class AgentFlowTest : public ::testing::Test {
  protected:
    // The three folders are redirected before AppPaths::samples() is asked, so that the ledger is
    // made inside the temporary directory and not in the user's own data.
    void SetUp() override {
        ::setenv("DRAVIK_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // Each test installs a fresh queue as the shared one, so tasks left from an earlier test
        // have no part in this one.
        queue = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue);
        // The folder's name must equal the default sampleSet of makeRun, because that is how the
        // run finds its ledger. A set that is not made here, such as "missing-set", stands for
        // data that was not prepared.
        const auto folder = vel::AppPaths::samples() / "dental-ledger";
        std::filesystem::create_directories(folder);
        vel::SampleFactory::makeData("ledger", "dental-ledger", folder);
    }

    // The fixture lets go of the run while the server and the folders it works with still exist.
    void TearDown() override { run.reset(); }

    // A run of three steps on a stand-in server that plays `chat` in turn. A list, not a json: a braced
    // single json would be that json itself to clang and a one-element array to GCC.
    AgentRun& makeRun(std::vector<json> chat, vel::Pace pace = vel::Pace::live,
                      std::vector<std::string> examples = {"질문"}, int steps = 3,
                      std::string sampleSet = "dental-ledger") {
        // The server comes first because the hub below needs its base URL. It replaces the one of
        // an earlier makeRun, so a test should build one run.
        server = std::make_unique<fakeollama::FakeOllama>(
            fakeollama::FakeOllama::withModels({"main:8b"}, json{{"chat", std::move(chat)}}));
        // The path does not exist, so the model list comes entirely from the assignment below.
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {agentModel("main:8b")};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "main:8b";
        plan.embed = "embed:1";
        plan.context = 8192;
        vel::RunContext context;
        context.catalog = catalog;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                       false, true);
        context.pace = pace;
        vel::AgentConfig config;
        config.sampleSet = std::move(sampleSet);
        config.org = "rarir 치과";
        config.examples = std::move(examples);
        vel::Scenario scenario;
        scenario.id = "dental-agent";
        scenario.flow = vel::FlowKind::agent;
        // The number of steps matters to ask(): with three it goes through the steps first, with
        // one it answers directly.
        for (int index = 0; index < steps; ++index)
            scenario.steps.push_back({"단계", ""});
        scenario.config = vel::FlowConfig(config);
        run = std::make_shared<AgentRun>(scenario, config, context);
        // The reference is good as long as the fixture holds this run, that is until the next
        // makeRun or TearDown.
        return *run;
    }

    // A copy of the list. A test that asks another question has to call this again to see the new
    // turn.
    std::vector<AgentTurn> turns() const { return run->turns.get(); }
    std::vector<std::string> callWhats() const {
        std::vector<std::string> whats;
        for (const auto& call : run->state().calls().get())
            whats.push_back(call.what);
        return whats;
    }
    // Waits for a button task of the run.
    static void await(quarn::Task<void> task) {
        // An invalid task is how ask() refuses. The assertion leaves this helper before wait() is
        // reached, but it does not end the calling test.
        ASSERT_TRUE(task.isValid());
        task.wait();
    }

    // Declared first and therefore destroyed last, after the run and the server.
    quarntest::TempDir dir;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    std::unique_ptr<fakeollama::FakeOllama> server;
    std::shared_ptr<AgentRun> run;
};

TEST_F(AgentFlowTest, AnswersFromToolResultsInTwoCycles) {
    // Two plans for two cycles: the first makes the run execute card_fees, the second holds no
    // tool call and so ends the question with its text.
    auto& agent =
        makeRun({toolCallTurn("card_fees", {{"month", "2026-09"}}), textTurn({"BC카드는 ", "2.1%예요"})});
    // The cut counts bytes. With three bytes for a Hangul syllable, 40 bytes end exactly at the
    // full stop after "비서다", so no character is split.
    EXPECT_EQ(agent.systemPrompt().substr(0, 40),
              std::string("너는 rarir 치과의 회계 비서다. 오늘은 2026-10-01이고").substr(0, 40));
    agent.answer("카드 수수료 괜찮아?");
    const auto list = turns();
    ASSERT_EQ(list.size(), 1u);
    const AgentTurn& turn = list[0];
    ASSERT_EQ(turn.steps.size(), 1u);
    EXPECT_EQ(turn.steps[0].call.name, "card_fees");
    EXPECT_TRUE(turn.steps[0].result.get("by_company"));
    // The two streamed pieces are joined with nothing between them; the space belongs to the first
    // piece.
    EXPECT_EQ(turn.answer, "BC카드는 2.1%예요");
    EXPECT_TRUE(turn.done);
    EXPECT_FALSE(turn.asking);
    EXPECT_TRUE(turn.seconds.has_value());
    EXPECT_TRUE(turn.unverified.empty());
    // A request is logged by what came of it: the one that returned a tool call as choosing a
    // tool, the one that returned text as writing the answer.
    EXPECT_EQ(callWhats(), (std::vector<std::string>{"도구 고르기", "답 쓰기"}));
    EXPECT_EQ(agent.busy.get(), 0);

    // The second request carried the call and its result back to the model.
    const auto requests = server->requests("/api/chat");
    ASSERT_EQ(requests.size(), 2u);
    const json messages = requests[1].json()["messages"];
    ASSERT_GE(messages.size(), 3u);
    // The tool's result has to be the last message, as it is what the model answers from. The
    // company name in it shows that real ledger data was sent and not just the call.
    EXPECT_EQ(messages[messages.size() - 1]["role"], "tool");
    EXPECT_NE(messages[messages.size() - 1]["content"].get<std::string>().find("\"company\":\"BC\""),
              std::string::npos);
    EXPECT_EQ(requests[1].json()["tools"].size(), 8u);
}

TEST_F(AgentFlowTest, NumbersNoToolBacksAreListed) {
    // No ledger result contains 999만원, so the number is reported together with its unit, as
    // written in the answer.
    auto& agent = makeRun({toolCallTurn("summary"), textTurn({"이번 달은 999만원을 벌었어요"})});
    agent.answer("9월 매출은?");
    EXPECT_EQ(turns()[0].unverified, std::vector<std::string>{"999만원"});
}

TEST_F(AgentFlowTest, SixToolCyclesEndTheQuestion) {
    // The server repeats its last plan when the list has run out, so this single plan keeps
    // calling a tool until the run itself gives up.
    auto& agent = makeRun({toolCallTurn("summary")});
    agent.answer("끝없이 도구만 부르는 질문");
    const AgentTurn turn = turns()[0];
    EXPECT_EQ(turn.steps.size(), 6u);
    // At the limit the turn is closed but unfinished: neither asking nor done, without a time or
    // an answer. Code that looks for finished turns must check done and not just that asking is
    // false.
    EXPECT_FALSE(turn.done);
    EXPECT_FALSE(turn.asking);
    EXPECT_FALSE(turn.seconds.has_value());
    EXPECT_TRUE(turn.answer.empty());
    EXPECT_EQ(agent.state().message().get(), "도구를 6번 불렀지만 답을 쓰지 못했어요 — 다시 물어보세요");
    EXPECT_EQ(agent.busy.get(), 0);
    // Six requests and not seven: after the sixth tool result the model is not asked again.
    EXPECT_EQ(server->requests("/api/chat").size(), 6u);
    EXPECT_EQ(turn.notice, "도구를 6번 불렀지만 답을 쓰지 못했어요 — 다시 물어보세요");
}

// Played through the steps, the notice outlives the next step's start (which clears the run's message)
// and goes only when the presenter asks again.
TEST_F(AgentFlowTest, TheToolLimitNoticeStaysUntilThePresenterAsksAgain) {
    auto& agent = makeRun({toolCallTurn("summary")});
    // Going through the first two steps asks the example question, which runs into the tool limit.
    agent.run(0);
    agent.run(1);
    const std::string notice = "도구를 6번 불렀지만 답을 쓰지 못했어요 — 다시 물어보세요";
    EXPECT_EQ(agent.state().message().get(), notice);
    // The last step ends as done although the one turn is unfinished. It adds no turn, and the
    // notice kept in the turn is shown again as the run's message.
    agent.run(2);
    EXPECT_EQ(agent.state().statusOf(2).kind, vel::StepStatus::Kind::done);
    EXPECT_EQ(agent.state().message().get(), notice);
    ASSERT_EQ(turns().size(), 1u);
    EXPECT_EQ(turns()[0].notice, notice);

    // Asking again clears it; the new question runs into the limit once more and says so again.
    await(agent.ask("다시 한 번"));
    // The failed turn stays in the list, and the new question gets a turn of its own.
    EXPECT_EQ(turns().size(), 2u);
    EXPECT_EQ(agent.state().message().get(), notice);
}

TEST_F(AgentFlowTest, UnknownToolsAndStringArgumentsGoBackAsResults) {
    // One answer with two tool calls. Both are carried out in order and become two steps of the
    // same turn.
    auto& agent =
        makeRun({json{{"toolCalls", json::array({{{"name", "magic"}, {"arguments", json::object()}},
                                                 {{"name", "summary"}, {"arguments", "2026-08"}}})}},
                 textTurn({"확인했어요"})});
    agent.answer("아무거나");
    const auto steps = turns()[0].steps;
    ASSERT_EQ(steps.size(), 2u);
    // An unknown name does not throw. The error is written as the tool's result, so the model can
    // read it and go on.
    EXPECT_EQ(steps[0].result.compactText(), "{\"error\":\"모르는 도구: magic\"}");
    // The arguments came as a bare string and not as an object, so "2026-08" is not taken as the
    // month and the tool reports 2026-09.
    EXPECT_EQ(steps[1].result.get("month")->text(), "2026-09");
}

TEST_F(AgentFlowTest, AskRefusesEmptyAndBusyAndRunsTheStepsFirst) {
    auto& agent = makeRun({toolCallTurn("summary"), textTurn({"답"})});
    // A refused question gives back a task that is not valid, which is why these cases look at
    // isValid() and do not wait.
    EXPECT_FALSE(agent.ask("").isValid());
    agent.busy.set(1);
    EXPECT_FALSE(agent.ask("질문").isValid());
    agent.busy.set(0);
    // Only white space is no question either: nothing goes to the model.
    EXPECT_FALSE(agent.ask("  ").isValid());
    EXPECT_TRUE(turns().empty());
    // The first accepted question runs steps 0 and 1 and takes the place of the example question.
    await(agent.ask("첫 질문"));
    EXPECT_EQ(agent.question.get(), "첫 질문");
    EXPECT_TRUE(agent.state().statusOf(0).isDone());
    EXPECT_TRUE(agent.state().statusOf(1).isDone());
    ASSERT_EQ(turns().size(), 1u);
    // Later questions are answered directly and leave the steps alone.
    await(agent.ask("두 번째"));
    EXPECT_EQ(turns().size(), 2u);
    // Still one run of step 1 after two questions, so the second did not go through the steps.
    EXPECT_EQ(agent.state().runs().get().at(1), 1);
}

TEST_F(AgentFlowTest, AScenarioOfOneStepAnswersDirectly) {
    auto& agent = makeRun({toolCallTurn("summary"), textTurn({"답"})}, vel::Pace::live, {"질문"}, 1);
    // There is no second step that could ask the question, so the run answers it directly and step
    // 0 keeps waiting.
    await(agent.ask("질문"));
    EXPECT_EQ(turns().size(), 1u);
    EXPECT_EQ(agent.state().statusOf(0).kind, vel::StepStatus::Kind::waiting);
}

TEST_F(AgentFlowTest, WithoutTheLedgerEveryStepFails) {
    // Nothing was made under this name in SetUp, so the run has no tools and the planned answer is
    // not used.
    auto& agent = makeRun({textTurn({"답"})}, vel::Pace::live, {"질문"}, 3, "missing-set");
    EXPECT_FALSE(agent.tools.has_value());
    EXPECT_TRUE(agent.overview().empty());
    agent.run(0);
    EXPECT_EQ(agent.state().statusOf(0).error, "회계 데이터가 없다 — 먼저 준비하세요");
    // A direct question without tools is dropped before a turn is added, so no half-made turn is
    // left in the list.
    agent.answer("질문");
    EXPECT_TRUE(turns().empty());
}

TEST_F(AgentFlowTest, TheSelfCheckWritesTwoLinesATurn) {
    auto& agent = makeRun({textTurn({"답"})}, vel::Pace::fast);
    // Without turns the check has just its closing line, which says that no skill was used again,
    // and it fails.
    EXPECT_EQ(agent.verify(), (vel::Verdict{false, {"스킬을 다시 쓰지 못함"}}));
    AgentTurn turn;
    turn.id = "t";
    turn.question = "질문";
    turn.done = true;
    turn.unverified = {"999만원"};
    // Ten lines of 39 letters. Line breaks become spaces, so each line takes 40 characters; the
    // cut at 150 keeps three lines, 120 characters, and 30 letters of the fourth.
    for (int line = 0; line < 10; ++line)
        turn.answer += std::string(39, 'x') + "\n";
    turn.steps.push_back({"s", {"summary", json::object()}, quarn::JSONValue::Object{}});
    agent.turns.set({turn});
    const auto verdict = agent.verify();
    EXPECT_FALSE(verdict.passed);
    // Two lines for the turn and one for the missing replay. The turn is finished, yet the check
    // does not pass without a replayed skill.
    ASSERT_EQ(verdict.lines.size(), 3u);
    EXPECT_EQ(verdict.lines[0], "Q 질문 → 도구 summary");
    const std::string expected = "   A " + std::string(39, 'x') + " " + std::string(39, 'x') + " " +
                                 std::string(39, 'x') + " " + std::string(30, 'x') +
                                 "  [도구에 없는 숫자: 999만원]";
    EXPECT_EQ(verdict.lines[1], expected);
    EXPECT_EQ(verdict.lines[2], "스킬을 다시 쓰지 못함");
}

// The answer's line is cut at 150 whole characters: an emoji of several code points stays whole.
TEST_F(AgentFlowTest, TheSelfCheckCutsTheAnswerAtWholeCharacters) {
    auto& agent = makeRun({textTurn({"답"})}, vel::Pace::fast);
    // Three emoji joined by two zero-width joiners: five code points, but one character on the
    // screen.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    AgentTurn turn;
    turn.id = "t";
    turn.question = "질문";
    turn.done = true;
    // The letters fill 149 places and the family is number 150, so it is kept whole and the last
    // syllable falls away. A cut that counted code points would tear the family apart.
    turn.answer = std::string(149, 'x') + family + "끝";
    turn.steps.push_back({"s", {"summary", json::object()}, quarn::JSONValue::Object{}});
    agent.turns.set({turn});
    const auto verdict = agent.verify();
    ASSERT_GE(verdict.lines.size(), 2u);
    EXPECT_EQ(verdict.lines[1], "   A " + std::string(149, 'x') + family);
}

TEST_F(AgentFlowTest, TheThirdStepSavesReplaysAndExports) {
    // The plans follow the run's requests: choose a tool, write the answer, name the skill, answer
    // again from the skill. The replay needs no plan for choosing, because the saved calls are
    // executed as they are.
    auto& agent = makeRun(
        {toolCallTurn("compare_card_sales", {{"month", "2026-09"}}), textTurn({"차액은 300000원이에요"}, 0.5),
         textTurn({R"({"name": "카드 매출 대사", "description": "카드 매출을 맞춰 본다"})"}),
         textTurn({"다시 봐도 차액은 300000원이에요"}, 0.5)},
        vel::Pace::fast, {"9월 카드 매출 맞아?"});
    EXPECT_TRUE(agent.runAll());
    const auto list = turns();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].skill, "카드 매출 대사");
    EXPECT_EQ(list[1].steps.size(), 1u);
    const auto skills = agent.skills.get();
    ASSERT_EQ(skills.size(), 1u);
    // The skill remembers the id of the turn it came from, which is how skillMark finds its name
    // for that turn.
    EXPECT_EQ(skills[0].turn, list[0].id);
    EXPECT_EQ(agent.skillMark(list[0]), (vel::SkillMark{vel::SkillMark::Kind::saved, "카드 매출 대사"}));
    // A comparison needs an earlier finished answer to the same question, here the first turn.
    EXPECT_TRUE(agent.answerTime(list[1]).isCompared());
    EXPECT_EQ(callWhats(),
              (std::vector<std::string>{"도구 고르기", "답 쓰기", "스킬 이름 짓기", "스킬로 답 쓰기"}));

    const auto folder = agent.state().folder().get();
    ASSERT_TRUE(folder);
    const std::string exported = quarntest::readFile(*folder / "회계-대화.md");
    // rfind with position 0 matches at the very start or not at all, so it serves as a test of the
    // beginning. The text after the brace is left open.
    EXPECT_EQ(
        exported.rfind(
            "# rarir 치과 회계 비서 대화\n\n## 9월 카드 매출 맞아?\n\n- 도구 `compare_card_sales` {", 0),
        0u)
        << exported;
    EXPECT_NE(exported.find("> 스킬 사용: 카드 매출 대사"), std::string::npos);
    EXPECT_NE(exported.find("> ⏱ 처음 "), std::string::npos);
    EXPECT_NE(
        exported.find("## 저장된 스킬\n\n- **카드 매출 대사** — 카드 매출을 맞춰 본다: compare_card_sales\n"),
        std::string::npos);
    const auto verdict = agent.verify();
    EXPECT_TRUE(verdict.passed);
    // Two lines for each of the two turns. As a skill was replayed, the failing line at the end is
    // gone.
    ASSERT_EQ(verdict.lines.size(), 4u);
    EXPECT_EQ(verdict.lines[2].rfind("Q 9월 카드 매출 맞아? → 스킬 '카드 매출 대사'  ⏱ 처음 ", 0), 0u);
}

// A made-up tool name is answered as unknown and written escaped: it cannot start a heading of the export.
TEST_F(AgentFlowTest, AMadeUpToolNameIsExportedEscaped) {
    // The line break inside the name would begin a new Markdown heading if it were written raw
    // into the exported file.
    auto& agent = makeRun({toolCallTurn("summary\n## 가짜 제목", {{"month", "2026-09"}}),
                           textTurn({"모르는 도구였어요"}, 0.5),
                           textTurn({R"({"name": "이상한 도구", "description": "없는 도구를 부른다"})"}),
                           textTurn({"다시 봐도 모르는 도구였어요"}, 0.5)},
                          vel::Pace::fast, {"9월 요약"});
    agent.runAll();
    const auto list = turns();
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(list[0].steps.size(), 1u);
    // A name with such characters is quoted and escaped in the error, while a plain one like
    // "magic" is written as it is.
    EXPECT_EQ(list[0].steps[0].result.compactText(),
              R"({"error":"모르는 도구: \"summary\\n## 가짜 제목\""})");
    const auto folder = agent.state().folder().get();
    ASSERT_TRUE(folder);
    const std::string exported = quarntest::readFile(*folder / "회계-대화.md");
    EXPECT_EQ(exported.find("\n## 가짜 제목"), std::string::npos) << exported;
    EXPECT_NE(exported.find(R"(- 도구 `"summary\n## 가짜 제목"` )"), std::string::npos) << exported;
}

TEST_F(AgentFlowTest, APickOfNothingGoesThroughToolCycles) {
    // With a skill saved, the run first asks the model to pick one. The first plan picks none, so
    // the two after it are an ordinary tool cycle.
    auto& agent = makeRun({textTurn({R"({"skill": "없음"})"}, 0.25), toolCallTurn("breakeven"),
                           textTurn({"손익분기는 넘었어요"})});
    // The skill belongs to another question; it is on offer, but does not match this one.
    agent.skills.set({vel::AgentSkill{
        "카드 매출 대사", "", {{"compare_card_sales", json::object()}}, "다른 질문", std::nullopt}});
    agent.answer("손익분기는?");
    const auto turn = turns()[0];
    EXPECT_FALSE(turn.skill);
    // The turn adds up the load times of its requests: 0.25 and two thousandths come to 0.252,
    // within the tolerance.
    EXPECT_EQ(turn.steps.size(), 1u);
    // The stand-in reports a millisecond of loading for each of the other two calls.
    EXPECT_NEAR(turn.loadSeconds, 0.25, 0.01);
    EXPECT_EQ(callWhats(), (std::vector<std::string>{"저장된 스킬 찾기", "도구 고르기", "답 쓰기"}));
}

// A name that says nothing falls back to the question; an answer that says nothing at all is no name.
TEST_F(AgentFlowTest, BlankNamesFallBackToTheQuestionMadeUnique) {
    // The first three names are spaces, invisible Hangul fillers and "N/A". None says anything,
    // but the descriptions do, so the question serves as the name. In the fourth the description
    // is empty of meaning too. The raw string leaves the filler's escape for the JSON parser to
    // decode.
    auto& agent = makeRun({textTurn({R"({"name": "  ", "description": "같은 질문에 쓰는 절차"})"}),
                           textTurn({R"({"name": "\u3164\u3164", "description": "같은 질문에 쓰는 절차"})"}),
                           textTurn({R"({"name": "N/A", "description": "같은 질문에 쓰는 절차"})"}),
                           textTurn({R"({"name": "  ", "description": "없음"})"})});
    AgentTurn turn;
    turn.id = "t";
    turn.question = "같은 질문";
    turn.done = true;
    turn.steps.push_back({"s", {"summary", json::object()}, quarn::JSONValue::Object{}});
    for (int index = 0; index < 3; ++index)
        agent.nameSkill(turn);
    std::vector<std::string> names;
    for (const auto& skill : agent.skills.get())
        names.push_back(skill.name);
    EXPECT_EQ(names, (std::vector<std::string>{"같은 질문", "같은 질문 2", "같은 질문 3"}));
    EXPECT_EQ(agent.busy.get(), 0);
    // The failure leaves the method as an exception, but busy must be back at 0, or ask() would
    // refuse later questions.
    EXPECT_THROW(agent.nameSkill(turn), quarn::EmptyAnswerError);
    EXPECT_EQ(agent.skills.get().size(), 3u);
    EXPECT_EQ(agent.busy.get(), 0);

    // A turn without tool calls has no procedure to save. The model is not asked either: the
    // server would repeat the last plan and the call would throw.
    AgentTurn empty = turn;
    empty.steps.clear();
    agent.nameSkill(empty);
    EXPECT_EQ(agent.skills.get().size(), 3u);
}

TEST_F(AgentFlowTest, AFailedEngineEndsTheTurnAndRestoresBusy) {
    // The one error plan is repeated for both questions.
    auto& agent = makeRun({json{{"error", "모델이 쓰러졌다"}}});
    await(agent.ask("질문"));
    await(agent.ask("다시"));
    const auto list = turns();
    // The first question failed within the steps, the second on the direct way. Both leave a turn
    // that has stopped asking and is not done.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[1].asking);
    EXPECT_FALSE(list[1].done);
    EXPECT_EQ(agent.busy.get(), 0);
    const auto message = agent.state().message().get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("답하지 못했어요 — ", 0), 0u) << *message;
}

} // namespace
