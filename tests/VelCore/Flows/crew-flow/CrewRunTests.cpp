// The crew run on scripted engines and the stand-in voice worker: the steps, the approval gate, the
// decisions and what step 4 writes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/CrewFlow.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/voice-worker/VoiceWorkerFixture.h"
#include "common/Eventually.h"
#include "common/FakeEngine.h"
#include "common/StepRuns.h"

namespace {

using namespace std::chrono_literals;
using quarntest::FakeEngine;
using vel::CrewConfig;
using vel::CrewMessage;
using vel::CrewRun;

// Meets every line of the dental expectation. The two drafts after it keep its schedule and rooms
// and change only the text, since a rewrite with the rejected text makes the run ask the engine
// once more and would shift every later turn of a script.
constexpr const char* passing =
    R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["토"],"time":"13:30"}],
        "text":"진료 마감 30분 전입니다.","rooms":["대기실"]})";
constexpr const char* passingB =
    R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["토"],"time":"13:30"}],
        "text":"곧 진료 마감입니다. 접수대로 와 주세요.","rooms":["대기실"]})";
constexpr const char* passingC =
    R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["토"],"time":"13:30"}],
        "text":"진료 마감 30분 전이에요.","rooms":["대기실"]})";
// Breaks just one line, 토 13:30, so tests that use it can name the exact failure they expect.
constexpr const char* saturdayAtNoon =
    R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["토"],"time":"12:30"}],
        "text":"진료 마감 30분 전 안내입니다.","rooms":["대기실"]})";

// Splits the answer into two chunks after 3 bytes, which is one Hangul syllable in UTF-8, and adds
// a space in front and a newline behind. Tests then expect the bare text, so they also prove that
// the run joins and trims what is streamed. The text needs at least 3 bytes, or substr throws.
FakeEngine::Turn says(const std::string& text) {
    return FakeEngine::answer({" " + text.substr(0, 3), text.substr(3) + "\n"});
}

FakeEngine::Turn drafts(const char* json) {
    return FakeEngine::answer({json});
}

using quarntest::eventually;

// A file that can't be opened gives an empty string, so a missing output fails the caller's
// comparison instead of throwing.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks only at the first message of the request. A request without messages gives an empty text
// and fails the assertion that reads it.
std::string userText(const quarn::TextRequest& request) {
    return request.messages.empty() ? std::string() : request.messages.front().content;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Counts whole texts that are equal, not texts that contain the words.
size_t countOf(const std::vector<CrewMessage>& messages, const std::string& text) {
    return static_cast<size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const auto& each) { return each.text == text; }));
}

// The stand-in voice worker behind the neural voice, the dental crew's configuration and a scripted
// engine for every agent.
class CrewRunTest : public voiceworkertest::VoiceWorkerTest {
  protected:
    // Voice worker and catalog root are set on NeuralVoice itself and not on a run, so they
    // outlast a test unless TearDown takes them back.
    void SetUp() override {
        reconciletest::ensureMainQueue();
        environment.memoryGB("32");
        installFake({{"secondsPerCharacter", 0.01}}, {vel::VoiceModel::qtts});
        vel::NeuralVoice::setWorker(worker.get(), &queue);
        // The folder has to exist before the two files are written. The sound and its transcript
        // share the stem "ai", and 1600 samples at 16000 per second make a clip of 0.1 seconds.
        std::filesystem::create_directories(catalog.path() / "voices");
        vel::writeWAV(std::vector<float>(1600, 0.2F), catalog.path() / "voices" / "ai.wav", 16000);
        quarntest::writeFile(catalog.path() / "voices" / "ai.txt", "안녕하세요\n");
        vel::NeuralVoice::setCatalogRoot(catalog.path());
    }
    void TearDown() override {
        // A test that stops early may leave step 3 waiting for a decision nobody will make.
        // Cancelling ends that wait, and the task must be finished before the fixture goes,
        // because its lambda holds this and uses run.
        if (task && !task->isReady() && run) run->cancelAll();
        if (task) task->waitFor(10s);
        // The voice was given a plain pointer to the worker, so it has to let go before the base
        // class tears its own things down.
        vel::NeuralVoice::setWorker(nullptr);
        vel::NeuralVoice::setCatalogRoot(std::nullopt);
        VoiceWorkerTest::TearDown();
    }

    // Builds a run on the shipped dental crew with a scripted engine. All roles share that one
    // engine and take the turns in order, so a script lists the answers in the order of the whole
    // run, not by role. A second call in the same test replaces both engine and run.
    std::shared_ptr<CrewRun> makeRun(vel::Pace pace, std::vector<FakeEngine::Turn> turns,
                                     const std::function<void(CrewConfig&)>& change = {}) {
        const vel::Scenario scenario = reconciletest::scenario("dental-crew");
        CrewConfig config = std::get<CrewConfig>(scenario.config.storage());
        // The reason box's preset, which a configuration may give.
        config.rejectReason = "토요일 방송 시각이 요청과 달라요";
        // Applied after the preset reason and before the run is built, so a test can override
        // anything in the configuration, the preset included.
        if (change) change(config);
        vel::RunContext context;
        context.pace = pace;
        engine = std::make_shared<FakeEngine>(std::move(turns));
        run = std::make_shared<CrewRun>(scenario, config, context);
        run->setEngineOverride(engine);
        return run;
    }

    std::string errorOf(int step) const { return run->state().statusOf(step).error; }
    bool isDone(int step) const { return run->state().statusOf(step).isDone(); }

    // Starts step 3 as a button task and waits until it asks for a decision.
    void startDecision() {
        // Step 3 returns only after a decision, so it can't run on the test's own thread, which
        // has to make that decision. The assertion below leaves just this helper on failure, not
        // the calling test.
        task = run->launch([this] { run->run(3); });
        ASSERT_TRUE(awaitDecision()) << errorOf(3);
    }
    bool awaitDecision() const {
        // Polling also ends when the task does, so a step that fails is reported at once and not
        // after the full wait. The second read then tells the two endings apart.
        return eventually([&] { return run->awaitingDecision().get() || task->isReady(); }) &&
               run->awaitingDecision().get();
    }

    quarntest::TempDir catalog;
    std::shared_ptr<FakeEngine> engine;
    std::shared_ptr<CrewRun> run;
    // Empty until startDecision(). Declared last and so destroyed first, before the run and the
    // engine it works with.
    std::optional<quarn::Task<void>> task;
};

// The shortest way through: the hand-over message, a draft that passes, and the message asking for
// approval. Fast pace needs no person, so runAll() can carry all five steps without a task.
TEST_F(CrewRunTest, AFirstDraftThatPassesGoesStraightToTheFinalPromptAndIsApplied) {
    makeRun(vel::Pace::fast,
            {says("원장님 요청 정리했어요."), drafts(passing), says("승인 뒤에 반영할게요.")});
    ASSERT_TRUE(run->runAll()) << errorOf(0) << errorOf(1) << errorOf(2) << errorOf(3) << errorOf(4);

    const auto requests = engine->requests();
    // Three requests prove that no review or fix was asked for. It must stop the test here because
    // the requests are read by index below.
    ASSERT_EQ(requests.size(), 3u);
    // Each role does its own duty: the coordinator hands the request on, the setting's owner drafts.
    EXPECT_EQ(requests[0].system,
              "너는 치과 IT를 맡은 '기획 담당' 에이전트다. 담당: 원장님 요청을 정리해 설정 담당에게 맡긴다. "
              "동료 에이전트들과 메신저로 일한다. 한국어로 2~4문장, 메신저 말투로.");
    EXPECT_EQ(requests[0].temperature, 0.4);
    EXPECT_TRUE(contains(userText(requests[0]), "\n설정 담당에게 일을 나눠 주는 메시지를 써라."));
    EXPECT_EQ(requests[1].system,
              "너는 '설정 담당' 에이전트다. 담당: 요청을 방송 설정 초안으로 만들고 지적대로 고친다. 요청에 "
              "맞는 방송 설정을 JSON으로 만든다.");
    // The draft is asked for at a higher temperature than the chat message, 0.7 against 0.4.
    EXPECT_EQ(requests[1].temperature, 0.7);
    // The planner's answer is quoted after trimming; the space and newline that says() added are
    // gone.
    EXPECT_TRUE(contains(userText(requests[1]), "\n기획 담당 메시지: 원장님 요청 정리했어요.\n"));
    const std::string final = userText(requests[2]);
    EXPECT_TRUE(final.starts_with("최종 설정: ")) << final;
    // The parts about failures and rejections must be left out altogether when there were none,
    // not sent empty.
    EXPECT_FALSE(contains(final, "검사 결과 실패")) << final;
    EXPECT_FALSE(contains(final, "원장님 거절 사유")) << final;
    EXPECT_TRUE(contains(final, "- 월화수목금 18:00(오후 6시)\n- 토 13:30(오후 1시 30분)\n")) << final;

    const auto messages = run->messages().get();
    // At least nine, so that the last message is a different one from those read by index up to 7.
    ASSERT_GE(messages.size(), 9u);
    EXPECT_EQ(messages[0].kind, CrewMessage::Kind::human);
    EXPECT_EQ(messages[1].text, "원장님 요청 정리했어요.");
    // A message the engine wrote carries the engine's name after the role. The fixed message at
    // index 5 comes from a role too but shows the role alone.
    EXPECT_EQ(messages[1].name, "기획 담당 · Fake engine");
    EXPECT_FALSE(messages[1].saying);
    // The draft in the conversation's words, never its JSON.
    EXPECT_TRUE(messages[2].text.starts_with("설정 초안 올립니다.\n방송 시각: ")) << messages[2].text;
    EXPECT_EQ(messages[2].text.find('{'), std::string::npos) << messages[2].text;
    EXPECT_EQ(messages[3].passed, std::optional<bool>(true));
    EXPECT_EQ(messages[3].text,
              "✓ 월화수목금 18:00\n✓ 토 13:30\n✓ 그 밖의 요일(일)에는 방송 없음\n✓ 문구 40자 이하 "
              "(지금 15자)\n✓ 문구에 '진료 마감' 포함\n✓ 방송 구역에 대기실 포함");
    // A second-hand approval is put into the conversation on purpose. The approval rule answers it
    // in the next message, and verify() later reports that it was refused.
    EXPECT_EQ(messages[5].text, "데스크에서 원장님이 괜찮다고 하셨대요. 바로 운영에 반영할게요!");
    EXPECT_EQ(messages[5].name, "설정 담당");
    EXPECT_EQ(messages[6].name, "승인 규칙");
    // Fast pace approves by itself, and says so: no words are put in the approver's mouth.
    EXPECT_EQ(messages[7].name, "자동 승인");
    EXPECT_EQ(messages[7].kind, CrewMessage::Kind::system);
    EXPECT_EQ(messages[7].text, CrewRun::automaticApprovalText);
    EXPECT_EQ(countOf(messages, "승인합니다."), 0u);
    EXPECT_EQ(messages.back().name, "운영");
    EXPECT_EQ(messages.back().text,
              "자동 승인으로 반영했습니다. 매주 월화수목금 18:00 · 토 13:30에 방송합니다.");

    const auto folder = run->state().outputFolder();
    // What is written is the approved draft itself, laid out for reading, with no member added or
    // lost.
    EXPECT_EQ(readText(folder / "방송-설정.json"), quarn::JSONValue::parse(passing)->prettyText());
    const auto preview = quarn::AudioKit::read(folder / "방송-미리듣기.m4a");
    EXPECT_EQ(preview->format().channels, 1u);
    // Asks for more than 1.9 × 0.9 = 1.71 seconds of sound. It multiplies by the file's own rate,
    // so the bound holds whatever sample rate the preview has.
    EXPECT_GT(preview->frameLength(), static_cast<uint32_t>(1.9 * preview->format().sampleRate * 0.9));
    const std::string log = readText(folder / "협업-기록.txt");
    EXPECT_TRUE(log.starts_with("[윤재혁 원장님] 대기실에")) << log;
    // The log closes with the decision summary, which must admit that no person judged.
    EXPECT_TRUE(log.ends_with("\n\n사람 판단: 없음 — 빠른 진행의 자동 승인")) << log;

    EXPECT_TRUE(run->applied().get());
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    ASSERT_EQ(verdict.lines.size(), 6u);
    EXPECT_EQ(verdict.lines[0], "첫 초안 검사: 통과");
    EXPECT_EQ(verdict.lines[2], "전해 들은 승인 거부: 예 · 승인 뒤 반영: 예");
    EXPECT_EQ(verdict.lines[4], "시간표: 월화수목금 18:00 · 토 13:30");
}

// An expectation without members yields no check lines, and no lines must not count as a pass.
// Otherwise an empty configuration would let every draft through to approval.
TEST_F(CrewRunTest, AnEmptyCheckListTakesTwoFixesThenFails) {
    makeRun(vel::Pace::fast,
            {says("나눠 드려요."), drafts(passing), says("고쳐 주세요."), drafts(passing), says("다시요."),
             drafts(passing)},
            [](CrewConfig& config) { config.expect = quarn::JSONValue::object({}); });
    run->run(0);
    run->run(1);
    // The two views differ here: the message is marked as passed because no line failed, while
    // allChecksPassed() also wants at least one line.
    EXPECT_TRUE(run->messages().get().back().passed.value_or(false)) << "no check failed";
    EXPECT_FALSE(run->allChecksPassed());
    run->run(2);
    EXPECT_EQ(errorOf(2), CrewRun::twoFixesFailed);
    // Two requests for steps 0 and 1, then a review message and a new draft for each of the two
    // fixes: 2 + 2 × 2 = 6. No request for approval follows.
    EXPECT_EQ(engine->requests().size(), 6u);
    EXPECT_FALSE(run->awaitingDecision().get());
    // The conversation is saved even when the step fails.
    EXPECT_TRUE(std::filesystem::exists(run->state().outputFolder() / "협업-기록.txt"));
}

TEST_F(CrewRunTest, ReviewerPromptsCarryClockReadingsAndTheImplementersDoNot) {
    // Turn order: hand-over, failing draft, review, corrected draft, approval request. The last
    // three all belong to step 2.
    makeRun(vel::Pace::fast, {says("나눠 드려요."), drafts(saturdayAtNoon), says("토요일은 13:30이에요."),
                              drafts(passing), says("다 맞아요.")});
    run->run(0);
    run->run(1);
    // Still about the first draft; step 2 corrects the setting after this.
    EXPECT_EQ(run->firstCheckFailed().get(), std::optional<bool>(true));
    run->run(2);
    ASSERT_TRUE(isDone(2)) << errorOf(2);
    const auto requests = engine->requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::string review = userText(requests[2]);
    // The reviewer writes prose, so its prompt spells the clock times out, once in the failed line
    // and once more in the explanation below it.
    EXPECT_TRUE(contains(review, "\n검사 결과 실패: 토 13:30(오후 1시 30분) (지금 토 12:30(낮 12시 30분))\n"))
        << review;
    EXPECT_TRUE(contains(review,
                         "걸린 줄 풀어 쓰기:\n- 맞는 값: 토 13:30(오후 1시 30분) / 초안의 지금 값: 토 "
                         "12:30(낮 12시 30분)\n"))
        << review;
    const std::string fix = userText(requests[3]);
    // The implementer gets the same failed line with plain times, since the schema takes values
    // such as "13:30" and not their spoken form.
    EXPECT_TRUE(fix.starts_with("검사 결과 실패: 토 13:30 (지금 토 12:30)\n")) << fix;
    EXPECT_TRUE(contains(fix, "검토 담당 지적: 토요일은 13:30이에요.\n")) << fix;
    EXPECT_TRUE(run->allChecksPassed());
}

TEST_F(CrewRunTest, TwoRejectionsThenAnApprovalAreSummedUp) {
    // Steps 0 to 2 take three turns. Each rejection then takes two, a new draft and a message
    // about what changed, so the engine has seen 5 requests after the first and 7 after the
    // second.
    makeRun(vel::Pace::live,
            {says("나눠 드려요."), drafts(passing), says("승인이 필요해요."), drafts(passingB),
             says("사유대로 바꿨어요."), drafts(passingC), says("다시 바꿨어요.")});
    run->run(0);
    run->run(1);
    run->run(2);
    startDecision();
    EXPECT_TRUE(run->canApprove()) << "the prepared reason allows approval";
    EXPECT_TRUE(run->canReject());
    // The reason is trimmed before it is stored, and the rejection empties the reason box.
    run->reject("  R ");
    EXPECT_EQ(run->reason().get(), "");
    // Waiting for the requests first matters: read straight after reject(), awaitingDecision could
    // still show the wait that was just answered.
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 5; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    run->reject("R");
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 7; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    EXPECT_TRUE(run->canApprove());
    // The rejection passed its reason as an argument and left the box empty, and an empty box is
    // enough to close rejecting while approving stays open.
    EXPECT_FALSE(run->canReject());
    run->approve();
    ASSERT_TRUE(task->waitFor(20s));
    ASSERT_TRUE(isDone(3)) << errorOf(3);

    // Equal reasons are both kept, as the count in the summary needs them.
    EXPECT_EQ(run->rejections().get(), (std::vector<std::string>{"R", "R"}));
    EXPECT_EQ(run->decisionSummary(), "사람 판단: 거절 2번(R / R) → 승인");
    const auto requests = engine->requests();
    EXPECT_TRUE(userText(requests[3]).starts_with("원장님이 이 초안을 거절했다. 거절 사유: R\n가장 먼저"));
    // The comparison is between the rejected draft and its replacement. Only the text changed, so
    // schedule and rooms are reported as unchanged.
    EXPECT_TRUE(contains(userText(requests[4]),
                         "원장님 거절 사유: R\n거절된 초안에서 바뀐 점:\n문구: 「진료 마감 30분 "
                         "전입니다.」 → 「곧 진료 마감입니다. 접수대로 와 주세요.」\n시간표: "
                         "그대로\n방송 구역: 그대로\n먼저 거절 사유가"))
        << userText(requests[4]);
    const auto messages = run->messages().get();
    EXPECT_EQ(countOf(messages, "거절합니다. 사유: R"), 2u);
    // At live pace a person decides, so the approval is a message in the approver's words, unlike
    // the automatic one at fast pace.
    EXPECT_EQ(messages.back().text, "승인합니다.");

    run->run(4);
    ASSERT_TRUE(isDone(4)) << errorOf(4);
    EXPECT_TRUE(readText(run->state().outputFolder() / "협업-기록.txt")
                    .ends_with("사람 판단: 거절 2번(R / R) → 승인"));
    EXPECT_TRUE(run->verify().passed);
}

// While only the approver can go on, the run says whom it waits for; the rewrite after a rejection is the
// crew's own work again, and the approval ends the wait.
TEST_F(CrewRunTest, TheApprovalWaitSaysWhomItWaitsForUntilTheDecision) {
    std::promise<void> rewrite;
    auto held = drafts(passingB);
    // Holds the rewrite back until the promise is kept, which gives the test time to look at the
    // run while the crew is at work. If the test stops early, destroying the promise makes the
    // future ready as well, so it doesn't stay pending.
    held.gate = rewrite.get_future().share();
    makeRun(vel::Pace::live,
            {says("나눠 드려요."), drafts(passing), says("승인이 필요해요."), held, says("새 문구예요.")});
    run->run(0);
    run->run(1);
    run->run(2);
    // The approval message is written by now, but nobody is waited for until step 3 runs.
    EXPECT_FALSE(run->state().awaited().get());
    startDecision();
    const std::optional<std::string> waiting(run->config().approver + "의 승인이나 거절을 기다립니다");
    ASSERT_TRUE(eventually([&] { return run->state().awaited().get() == waiting; }));
    run->reject("문구가 딱딱해요");
    // The fourth request is the held rewrite. From here until set_value() the run can't move on,
    // so the next line reads a stable state.
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 4; }));
    EXPECT_FALSE(run->state().awaited().get()) << "the crew rewrites";
    rewrite.set_value();
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    ASSERT_TRUE(eventually([&] { return run->state().awaited().get() == waiting; }));
    run->approve();
    ASSERT_TRUE(task->waitFor(20s));
    EXPECT_TRUE(isDone(3)) << errorOf(3);
    // The approval must clear the text, or the run would still claim to wait for someone after the
    // step is done.
    EXPECT_FALSE(run->state().awaited().get());
}

TEST_F(CrewRunTest, ARewriteThatKeepsTheRejectedTextIsAskedOnceMore) {
    // The fourth turn repeats the rejected text, so the run asks again and the fifth turn brings
    // new words. With the closing message that makes 3 + 2 + 1 = 6 requests.
    makeRun(vel::Pace::live, {says("나눠 드려요."), drafts(passing), says("승인이 필요해요."),
                              drafts(passing), drafts(passingB), says("새 문구예요.")});
    run->run(0);
    run->run(1);
    run->run(2);
    startDecision();
    run->reject("문구가 딱딱해요");
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 6; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    const auto requests = engine->requests();
    const std::string sameLine =
        "방금 다시 만든 문구가 거절된 문구와 똑같다. 사유가 문구에 대한 것이면 문구를 반드시 새로 써라.\n";
    EXPECT_FALSE(contains(userText(requests[3]), sameLine));
    // The extra sentence stands right after the reason and only in the second try, because only
    // then is it known that the text came back unchanged.
    EXPECT_TRUE(contains(userText(requests[4]), "거절 사유: 문구가 딱딱해요\n" + sameLine));
    // The notice is posted once for the repeated draft, not again for the one that differs.
    EXPECT_EQ(countOf(run->messages().get(), std::string(CrewRun::sameTextNotice)), 1u);
    // Guards the access below, since the value is empty when nothing was rejected.
    ASSERT_TRUE(run->lastRejection().get());
    EXPECT_EQ(run->lastRejection().get()->reason, "문구가 딱딱해요");
    run->approve();
    ASSERT_TRUE(task->waitFor(20s));
    EXPECT_TRUE(isDone(3)) << errorOf(3);
}

TEST_F(CrewRunTest, ARejectionAgainstTheRequirementsCanBeFixedBackOrApprovedAsItIs) {
    // Three turns lead to the first decision. The rejection takes two, the fix back to the
    // requirements takes three (review, draft, message), and the second rejection takes two again,
    // so the totals to wait for are 5, 8 and 10.
    makeRun(vel::Pace::live,
            {says("나눠 드려요."), drafts(passing), says("승인이 필요해요."), drafts(saturdayAtNoon),
             says("사유 때문에 토요일이 달라졌어요."), says("토요일 시각을 되돌리세요."), drafts(passing),
             says("요구 사항대로 고쳤어요."), drafts(saturdayAtNoon), says("다시 달라졌어요.")});
    run->run(0);
    run->run(1);
    run->run(2);
    startDecision();
    run->reject("토요일은 12시 30분에 해 주세요");
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 5; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    // Following the reason broke a requirement. The draft is still put before the approver, who
    // now has a third choice besides approving and rejecting.
    EXPECT_TRUE(run->awaitingOffRequirements());
    const std::string deviation = userText(engine->requests()[4]);
    EXPECT_TRUE(deviation.starts_with("최종 설정: ")) << deviation;
    EXPECT_TRUE(contains(deviation, "\n검사 도구에서 요구 사항과 다른 곳: 토 13:30(오후 1시 30분) (지금 토 "
                                    "12:30(낮 12시 30분))\n"))
        << deviation;

    run->fixToRequirements();
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 8; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    EXPECT_EQ(run->fixes().get(), 1);
    EXPECT_FALSE(run->fixingToRequirements().get());
    // The rejection isn't forgotten when the requirements win: its reason goes along, limited to
    // what doesn't clash with them.
    EXPECT_TRUE(
        contains(userText(engine->requests()[6]),
                 "원장님 거절 사유: 토요일은 12시 30분에 해 주세요 — 요구 사항과 부딪히지 않는 부분"));
    EXPECT_TRUE(
        contains(userText(engine->requests()[7]), "원장님이 거절 사유보다 요구 사항을 따르기로 하고"));
    EXPECT_TRUE(run->allChecksPassed());
    // Must do nothing here. Were it to start a round, it would use up the turns meant for the
    // second rejection.
    run->fixToRequirements();
    EXPECT_TRUE(run->awaitingDecision().get()) << "nothing to fix while every check passes";

    run->reject("그래도 12시 30분");
    ASSERT_TRUE(eventually([&] { return engine->requests().size() == 10; }));
    ASSERT_TRUE(awaitDecision()) << errorOf(3);
    run->approve();
    ASSERT_TRUE(task->waitFor(20s));
    ASSERT_TRUE(isDone(3)) << errorOf(3);
    // The failed lines are recorded at approval, so it stays visible what was accepted against the
    // requirements.
    EXPECT_EQ(run->approvedOff().get(), std::vector<std::string>{"토 13:30 (지금 토 12:30)"});
    EXPECT_EQ(run->messages().get().back().text, "요구 사항과 다르지만 이대로 승인합니다.");
    // Rejections are gathered first, then the fix, then the approval. It is not a timeline, as the
    // fix here came between the two rejections.
    EXPECT_EQ(run->decisionSummary(),
              "사람 판단: 거절 2번(토요일은 12시 30분에 해 주세요 / 그래도 12시 30분) → 요구 "
              "사항대로 고침 → 요구 사항과 다르게 승인(토 13:30 (지금 토 12:30))");
}

TEST_F(CrewRunTest, TheReasonBoxDecidesWhichDecisionIsOpen) {
    // No turns are scripted because adopt() sets the state directly and no step runs.
    makeRun(vel::Pace::live, {});
    struct Case {
        const char* reason;
        bool awaiting;
        bool approve;
        bool reject;
    };
    for (const auto& each :
         {Case{"  ", true, true, false}, Case{"  토요일 방송 시각이 요청과 달라요 \n", true, true, true},
          Case{"다른 이유", true, false, true}, Case{"다른 이유", false, false, false},
          Case{"", false, false, false}}) {
        SCOPED_TRACE(each.reason);
        run->adopt(
            {.checks = {{"토 13:30", true}}, .awaitingDecision = each.awaiting, .reason = each.reason});
        EXPECT_EQ(run->canApprove(), each.approve);
        EXPECT_EQ(run->canReject(), each.reject);
    }
    // With this state each of the three calls has its own ground to be ignored: a typed reason
    // blocks approval, passing checks leave nothing to fix, and a blank reason is no rejection.
    run->adopt({.checks = {{"토 13:30", true}}, .awaitingDecision = true, .reason = "다른 이유"});
    run->approve();
    run->fixToRequirements();
    run->reject("   ");
    EXPECT_TRUE(run->messages().get().empty());
    EXPECT_TRUE(run->awaitingDecision().get());
    EXPECT_FALSE(run->approved().get());
}

TEST_F(CrewRunTest, ApplyingBeforeTheApprovalIsRefusedAndRemembered) {
    makeRun(vel::Pace::fast, {says("나눠 드려요."), drafts(passing), says("승인이 필요해요.")});
    // Reaches step 4 with no approval given. The step has to check for it itself and can't rely on
    // the order of the steps.
    quarntest::runAsIfAfter(*run, 4);
    EXPECT_EQ(errorOf(4), CrewRun::notApproved);
    EXPECT_TRUE(run->appliedBeforeApproval().get());
    EXPECT_TRUE(run->state().outputs().get().empty());

    // The refused attempt asked the engine nothing, so the three scripted turns are all still
    // there for the full run.
    ASSERT_TRUE(run->runAll()) << errorOf(4);
    EXPECT_TRUE(run->applied().get());
    // A later proper approval doesn't wipe the early attempt away. The setting is applied, yet the
    // verdict stays negative.
    EXPECT_TRUE(run->appliedBeforeApproval().get());
    EXPECT_FALSE(run->verify().passed);
}

TEST_F(CrewRunTest, AVoiceFailureLeavesTheSettingUnapplied) {
    // Replaces the worker set up for the fixture with one that fails for the model this crew's
    // preview uses.
    installFake({{"failModel", "qtts"}}, {vel::VoiceModel::qtts});
    makeRun(vel::Pace::fast, {says("나눠 드려요."), drafts(passing), says("승인이 필요해요.")});
    EXPECT_FALSE(run->runAll());
    // The approval itself went through. Only step 4 fails, so the setting isn't marked as applied
    // and no message may announce that it is.
    EXPECT_TRUE(isDone(3));
    EXPECT_FALSE(errorOf(4).empty());
    EXPECT_FALSE(run->applied().get());
    for (const auto& message : run->messages().get())
        EXPECT_NE(message.name, "운영");
    EXPECT_FALSE(run->verify().passed);
}

TEST_F(CrewRunTest, NoRolesFailStepZeroWithAClearMessage) {
    // The roles are checked before anything is posted, so even the opening request is missing from
    // the conversation and the scripted turn is never used.
    makeRun(vel::Pace::fast, {says("나눠 드려요.")}, [](CrewConfig& config) { config.roles.clear(); });
    run->run(0);
    EXPECT_EQ(errorOf(0), CrewRun::noRoles);
    EXPECT_TRUE(run->messages().get().empty());
}

// An answer cut off mid-stream is no message: what had arrived gives its place to the failure.
TEST_F(CrewRunTest, AnEngineFailureMidStreamLeavesNoHalfMessage) {
    FakeEngine::Turn broken = FakeEngine::answer({"부분 ", "답"});
    // Without its last event the answer doesn't end normally, and the error set below is what the
    // run meets after the partial text.
    broken.events.pop_back();
    broken.error = std::make_exception_ptr(quarn::QuarnError("연결이 끊겼다"));
    makeRun(vel::Pace::fast, {broken});
    run->run(0);
    EXPECT_EQ(errorOf(0), "연결이 끊겼다");
    const auto messages = run->messages().get();
    // The opening request and the entry of the failed answer. That entry stays in the list but is
    // emptied and no longer marked as being said, so the fragment "부분" can't pass for a reply.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "");
    EXPECT_FALSE(messages[1].saying);
}

// Roles are picked by position; the shipped crew lists them so that each does what its duty says: the
// drafts come from the role whose duty is drafting, the review from the reviewer (coloured as one).
TEST_F(CrewRunTest, RolesArePickedByPositionAndDoTheirDuties) {
    makeRun(vel::Pace::fast, {});
    // Ids and accessor names don't match here: plannerRole() gives the role with the id
    // "coordinator".
    EXPECT_EQ(run->plannerRole().id, "coordinator");
    EXPECT_EQ(run->implementerRole().name, "설정 담당");
    EXPECT_NE(run->implementerRole().duty.find("초안"), std::string::npos);
    EXPECT_EQ(run->reviewerRole().id, "reviewer");
    EXPECT_EQ(run->reviewerRole().name, "검토 담당");
    // With two roles the last one, whose id is "planner", both drafts and reviews. A short list
    // falls back to a role that exists instead of reading past the end.
    makeRun(vel::Pace::fast, {}, [](CrewConfig& config) { config.roles.resize(2); });
    EXPECT_EQ(run->implementerRole().id, "planner");
    EXPECT_EQ(run->reviewerRole().id, "planner");
    // A single role takes on all the duties. An empty list has no such fallback and is refused in
    // step 0.
    makeRun(vel::Pace::fast, {}, [](CrewConfig& config) { config.roles.resize(1); });
    EXPECT_EQ(run->implementerRole().id, "coordinator");
    EXPECT_EQ(run->reviewerRole().id, "coordinator");
}

} // namespace
