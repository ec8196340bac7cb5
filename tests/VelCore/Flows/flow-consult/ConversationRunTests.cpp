/*
 * Drives ConversationRun through its four steps against scripted recognition and served chat
 * answers: step 0 settles the source, step 1 transcribes it, step 2 has the note written and step
 * 3 saves it as Markdown and PDF. A test sets up heard, saveTitle, the recordings and the served
 * answers, builds a run with makeRun, then runs steps and reads their status, outputs and verify()
 * verdict. A step refuses to start after an unfinished one, so tests use runAsIfAfter to reach a
 * later step's own checks. Microphone dictation blocks until it is ended, so those tests run step
 * 1 as a separate task.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConversationTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Checks/MoneyCheck.h"
#include "VelCore/Flows/ConversationFlow.h"
#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "common/RunProgram.h"
#include "common/StepRuns.h"
#include "common/WithoutMLX.h"

namespace {

using consulttest::answer;
using consulttest::consultTemplate;
using vel::ConversationRun;
using vel::NotePane;
using vel::StepStatus;

class ConversationRunTest : public flowtest::FlowTest {
  protected:
    // The environment belongs to the whole process and outlives a test, so TearDown has to remove
    // the variable again, in the reverse order of the setup.
    void SetUp() override {
        FlowTest::SetUp();
        ::setenv("VEL_MUTE", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("VEL_MUTE");
        FlowTest::TearDown();
    }

    void addRecording(const std::string& id, const std::string& title,
                      std::optional<vel::RecordingTruth> truth = std::nullopt) {
        consulttest::addRecording(*catalog, id, title, std::move(truth));
    }

    // saveTitle is read here, so a test that changes it must do so before this call. The
    // recognition callback keeps a pointer to the fixture and reads heard when it is called.
    std::shared_ptr<ConversationRun> makeRun(std::vector<std::string> recordings = {"consult-a"},
                                             vel::Pace pace = vel::Pace::fast,
                                             std::optional<double> maxErrorRate = std::nullopt) {
        auto context = this->context();
        context.pace = pace;
        // Indexing the map inserts an empty list for a channel it lacks, so even this lookup
        // changes heard and needs the lock. With heard cleared, every channel therefore hears
        // nothing.
        auto options = consulttest::listening([this](int channel) {
            std::lock_guard lock(heardLock);
            return heard[channel];
        });
        return std::make_shared<ConversationRun>(
            consulttest::scenario(), consulttest::config(std::move(recordings), saveTitle, maxErrorRate),
            context, options);
    }

    // Compares the whole status, so the step must have failed and with exactly this message. The
    // step number is printed on a mismatch.
    static void expectFailed(const ConversationRun& run, int step, const std::string& message) {
        const auto status = run.state().statusOf(step);
        EXPECT_EQ(status, StepStatus::failed(message)) << step;
    }

    // A step run as a task of its own, cancelled and awaited (for a bounded time) however the test leaves.
    struct StepTask {
        quarn::Task<void> task;
        // A failed ASSERT returns from the test early, which would leave the dictation listening.
        // Cancelling comes first because the wait alone would run its full minute for a dictation
        // nobody ends.
        ~StepTask() {
            task.cancel();
            task.waitFor(std::chrono::seconds(60));
        }
    };

    // True once the dictation's microphone is open (its clock has moved); false when `step` ended first or
    // the microphone never opened within a minute.
    static bool awaitOpenMic(const ConversationRun& run, const quarn::Task<void>& step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run.listening().position().get() <= 0) {
            // A step that fails before opening the microphone ends the wait at once instead of
            // using up the minute.
            if (step.isReady() || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::mutex heardLock;
    std::map<int, std::vector<std::string>> heard{{0, {"어디가 불편하세요?"}}, {1, {"어금니가 시려요."}}};
    std::string saveTitle = "상담 기록";
};

TEST_F(ConversationRunTest, RecordingToSavedNote) {
    vel::RecordingTruth truth;
    truth.script = "consult-a";
    truth.seconds = 2;
    // Both texts equal the default lines in heard, so the error rate checked at the end is 0.0%.
    truth.turns = {{"원장", 0, 0, 1, "어디가 불편하세요?"}, {"환자", 1, 1, 2, "어금니가 시려요."}};
    addRecording("consult-a", "임플란트 상담", truth);
    serve(nlohmann::json::array({answer({{"complaint", "어금니 시림"},
                                         {"cost", "80만원"},
                                         {"items", {{{"what", "검사"}, {"won", "2만원"}}}},
                                         {"cautions", {"찬물 피하기"}},
                                         {"insured", true},
                                         {"visits", 3.0}})}));
    auto run = makeRun();
    ASSERT_EQ(run->recordings().get().size(), 1u);
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(0).error << "|" << run->state().statusOf(1).error
                               << "|" << run->state().statusOf(2).error << "|"
                               << run->state().statusOf(3).error;
    EXPECT_EQ(run->transcriptText(), "[원장] 어디가 불편하세요?\n[환자] 어금니가 시려요.");
    EXPECT_EQ(run->pane(), NotePane::pdf);

    const auto body = chatBodies().at(0);
    EXPECT_EQ(body.at("options").at("temperature").get<double>(), 0.2);
    // The prompt is rebuilt from the finished transcript, which shows that the model was sent the
    // same text the run displays.
    EXPECT_EQ(lastUserText(body), ConversationRun::notePrompt(consultTemplate(), run->transcriptText()));

    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].filename(), "상담 기록.md");
    EXPECT_EQ(outputs[1].filename(), "상담 기록.pdf");
    EXPECT_EQ(run->pdf().get(), outputs[1]);
    // The check on rfind from position 0 means the file starts with the heading. The transcript
    // must follow the note after a rule.
    const std::string markdown = readText(outputs[0]);
    EXPECT_EQ(markdown.rfind("# 상담 기록 — 임플란트 상담\n\n", 0), 0u);
    EXPECT_NE(markdown.find("\n\n---\n\n## 받아쓴 글\n\n[원장] 어디가 불편하세요?"), std::string::npos);

    const auto text =
        quarntest::runProgram("/usr/bin/pdftotext", {"-layout", outputs[1].string(), "-"}).standardOutput;
    // Each search starts where the previous one matched, so the loop checks the order of the page
    // as well as its content. The yes/no value true is drawn as "예" and 3.0 as "3".
    size_t at = text.find("상담 기록 — 임플란트 상담");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char* expected : {"주 증상", "어금니 시림", "예상 비용", "항목", "내용", "검사", "주의 사항",
                                 "찬물 피하기", "보험", "예", "내원 횟수", "3", "받아쓴 글", "[환자]"}) {
        at = text.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(text.find("3.0"), std::string::npos);
    EXPECT_NE(text.find("Dravik · 이 컴퓨터 안에서 만든 문서"), std::string::npos);

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines.front(), "받아쓰기 오류율 원장: 0.0%");
    EXPECT_EQ(verdict.lines.back(), "저장: 상담 기록.md, 상담 기록.pdf");

    // Saving again rewrites both files and lists each once.
    run->run(3);
    EXPECT_EQ(run->state().outputs().get().size(), 2u);
}

// A blank answer streamed in is no note being written: the pane goes back to its hint, where the window
// says the step failed.
TEST_F(ConversationRunTest, ABlankAnswerLeavesThePaneAtItsHint) {
    addRecording("consult-a", "임플란트 상담");
    // The answer mixes an ideographic space with ordinary white space, so a check for ASCII blanks
    // alone would take it for a note.
    serve(nlohmann::json::array({nlohmann::json{{"content", {" \u3000\n\t "}}}}));
    auto run = makeRun();
    run->run(0);
    run->run(1);
    run->run(2);
    EXPECT_EQ(run->state().statusOf(2).kind, StepStatus::Kind::failed);
    EXPECT_EQ(run->pane(), NotePane::hint);
}

// One run goes through three outcomes of step 0: no recording prepared, none that could be
// prepared here, and success once the microphone is the source. A failed step can thus be run
// again after the settings change.
TEST_F(ConversationRunTest, NoRecordingFailsInRecordingModeOnly) {
    auto run = makeRun({"missing"});
    EXPECT_TRUE(run->recordings().get().empty());
    run->run(0);
    expectFailed(*run, 0, "녹음이 없다 — 먼저 준비하세요");
    {
        // Where the voice that speaks the recordings cannot run, they can never be prepared: it is named.
        quarntest::WithoutMLX release("8");
        run->run(0);
        expectFailed(
            *run, 0,
            "녹음을 만들 수 없다 — 이 컴퓨터에서는 Qwen3-TTS 0.6B를 쓸 수 없다 (Apple silicon 전용)");
    }
    run->setUseMic(true);
    run->run(0);
    EXPECT_EQ(run->state().statusOf(0), StepStatus::done());
}

TEST_F(ConversationRunTest, SelectionOutsideTheListIsNone) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun();
    // With one recording in the list, 1 is the first index past its end.
    for (int index : {-1, 1, 5}) {
        run->setSelected(index);
        EXPECT_FALSE(run->selectedRecording()) << index;
    }
    run->setSelected(0);
    EXPECT_TRUE(run->selectedRecording());
}

TEST_F(ConversationRunTest, LivePaceWithoutReadiedRecordingFails) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun({"consult-a"}, vel::Pace::live);
    // Step 0 is skipped on purpose: at live pace, step 1 depends on playback readied beforehand
    // and must report its absence.
    quarntest::runAsIfAfter(*run, 1);
    expectFailed(*run, 1, "녹음 재생을 준비하지 않았다");
}

TEST_F(ConversationRunTest, MicDictationHearingNothingRecordsThenFails) {
    heard = {};
    auto run = makeRun({});
    run->setUseMic(true);
    run->run(0);
    // The lambda holds its own shared pointer, so the run stays alive for as long as the task
    // does. Stopping waits for the open microphone, so that the dictation is really under way when
    // it ends.
    StepTask guard{quarn::Task<void>::run([run] { run->run(1); })};
    const auto& step = guard.task;
    ASSERT_TRUE(awaitOpenMic(*run, step));
    run->stop();
    ASSERT_TRUE(step.waitFor(std::chrono::seconds(60)));
    expectFailed(*run, 1, "들린 말이 없어요");
    // The failed dictation still counts as a call, so the record shows that the microphone was
    // used.
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "마이크 받아쓰기");
}

// Nobody finishes the dictation: cancelling the step, or stopping the listening under it, still ends it.
TEST_F(ConversationRunTest, UnfinishedMicDictationEndsWhenCancelledOrStopped) {
    // A fresh run for each way of ending keeps the status and flags of the first from leaking into
    // the second.
    for (const bool cancel : {true, false}) {
        auto run = makeRun({});
        run->setUseMic(true);
        run->run(0);
        StepTask guard{quarn::Task<void>::run([run] { run->run(1); })};
        const auto& step = guard.task;
        ASSERT_TRUE(awaitOpenMic(*run, step)) << cancel;
        if (cancel)
            step.cancel();
        else
            run->listening().stop();
        ASSERT_TRUE(step.waitFor(std::chrono::seconds(60))) << cancel;
        // Cancelling reports that the step was stopped. Stopping the listening reports that
        // nothing was heard, although heard still holds its default lines. Neither counts as the
        // user finishing, so micFinished stays false.
        expectFailed(*run, 1, cancel ? "멈췄어요" : "들린 말이 없어요");
        EXPECT_FALSE(run->listening().isActive().get()) << cancel;
        EXPECT_FALSE(run->micFinished().get()) << cancel;
    }
}

TEST_F(ConversationRunTest, ErrorRateLimit) {
    struct Case {
        std::optional<double> limit;
        std::string truth;
        std::string heard;
        std::string line;
        bool passes;
    };
    // One wrong character in 10 is 10% and passes without a set limit, while two in 10 are 20% and
    // fail. Three in 20 are 15%, which passes under the explicit limit of 0.2.
    const std::vector<Case> cases{
        {std::nullopt, "가나다라마바사아자차", "가나다라마바사아자카", "10.0%", true},
        {std::nullopt, "가나다라마바사아자차", "가나다라마바사아카카", "20.0%", false},
        {0.2, "가나다라마바사아자차가나다라마바사아자차", "가나다라마바사아자차가나다라마바사카카카", "15.0%",
         true},
    };
    // The note is filled in so that the verdict turns on the error rate.
    const nlohmann::json full = {{"complaint", "시림"},
                                 {"cost", "2만원"},
                                 {"items", {{{"what", "검사"}}}},
                                 {"cautions", {"찬물"}},
                                 {"visits", 1}};
    for (const Case& c : cases) {
        vel::RecordingTruth truth;
        truth.script = "consult-a";
        truth.seconds = 2;
        truth.turns = {{"원장", 0, 0, 1, c.truth}, {"환자", 1, 1, 2, "네"}};
        // The same id is added again for each case, and the new truth has to replace the old one:
        // the last case is measured against 20 characters, not 10.
        addRecording("consult-a", "임플란트 상담", truth);
        heard = {{0, {c.heard}}, {1, {"네"}}};
        serve(nlohmann::json::array({answer(full)}));
        auto run = makeRun({"consult-a"}, vel::Pace::fast, c.limit);
        // Step 3 is left out, so verify() can pass with nothing saved.
        for (int step = 0; step < 3; ++step)
            run->run(step);
        const auto verdict = run->verify();
        EXPECT_EQ(verdict.lines.at(0), "받아쓰기 오류율 원장: " + c.line) << c.heard;
        EXPECT_EQ(verdict.passed, c.passes) << c.heard << " " << testing::PrintToString(verdict.lines);
    }
}

TEST_F(ConversationRunTest, MarksSmallAmountsBesideAStatedTotalOnce) {
    // 20,000 and 30,000 won add up to 50,000, far from the stated 3,000,000, so the small amounts
    // become suspects. Without a stated total, as in the last check, there is nothing to compare
    // and the set is empty.
    const std::set<double> suspects =
        vel::MoneyCheck::sumSentences("검사 2만원, 치료 3만원, 모두 300만원입니다.");
    ASSERT_FALSE(suspects.empty());
    const auto note = quarn::JSONValue::object({{"cost", "검사 2만원 (확인 필요), 치료 3만원"},
                                                {"n", 3},
                                                {"list", quarn::JSONValue::array({"2만원"})}});
    // The first amount already carries the mark and doesn't get a second one, so marking a note
    // again leaves it as it is. The walk reaches strings inside lists and leaves the number 3
    // alone.
    const auto marked = ConversationRun::markAmounts(note, suspects);
    EXPECT_EQ(marked.get("cost")->text(), "검사 2만원 (확인 필요), 치료 3만원 (확인 필요)");
    EXPECT_EQ(marked.get("list")->at(0)->text(), "2만원 (확인 필요)");
    EXPECT_EQ(*marked.get("n"), quarn::JSONValue(3));
    EXPECT_TRUE(vel::MoneyCheck::sumSentences("검사 2만원, 치료 3만원입니다.").empty());
}

TEST_F(ConversationRunTest, SaveWithoutNoteWritesNothing) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun();
    // The first attempt is turned away because an earlier step isn't done. The second gets past
    // that and meets the step's own check for a note.
    run->run(3);
    EXPECT_EQ(run->state().statusOf(3).error.find("앞 단계 '"), 0u) << run->state().statusOf(3).error;
    quarntest::runAsIfAfter(*run, 3);
    expectFailed(*run, 3, "정리한 내용이 없다");
    EXPECT_TRUE(run->state().outputs().get().empty());
}

// A recognition that hears nothing (every run fails or is silent): no note is written from nothing, no
// record is saved, and the self-check fails, as under "--all", which goes on after a failed step.
TEST_F(ConversationRunTest, AnEmptyTranscriptWritesNoNoteAndFailsTheCheck) {
    heard = {};
    addRecording("consult-a", "임플란트 상담");
    // An answer is ready to be served, so a step that asked the model despite the empty transcript
    // would produce a note and fail the test.
    serve(nlohmann::json::array({answer({{"complaint", "지어낸 말"}})}));
    auto run = makeRun();
    for (int step : {0, 1, 2, 3})
        run->run(step);
    expectFailed(*run, 1, "들린 말이 없어요");
    EXPECT_EQ(run->state().statusOf(2).error.find("앞 단계 '"), 0u) << run->state().statusOf(2).error;
    // The ordinary run of step 2 stopped at the unfinished step before it. This one proves that
    // the step also refuses an empty transcript by itself.
    quarntest::runAsIfAfter(*run, 2);
    expectFailed(*run, 2, ConversationRun::noTranscriptText);
    EXPECT_FALSE(run->note().get());
    EXPECT_TRUE(run->state().outputs().get().empty());
    const auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_NE(std::find(verdict.lines.begin(), verdict.lines.end(), "받아쓴 글 없음"), verdict.lines.end());
}

TEST_F(ConversationRunTest, TitleCannotLeaveTheRunFolder) {
    // Used unchanged as a file name, this title would put the files two folders above the run's
    // own.
    saveTitle = "../../x";
    addRecording("consult-a", "임플란트 상담");
    serve(nlohmann::json::array({answer({{"complaint", "시림"}})}));
    auto run = makeRun();
    run->setUseMic(false);
    for (int step = 0; step < 4; ++step)
        run->run(step);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 2u);
    const auto folder = run->state().outputFolder();
    for (const auto& output : outputs) {
        // Joining "x" and taking the parent gives the folder in the same form as the outputs'
        // parents, even if it ends in a separator.
        EXPECT_EQ(output.parent_path(), (folder / "x").parent_path());
        EXPECT_TRUE(std::filesystem::exists(output));
    }
}

// The items are an object where a list is expected and the cautions a plain string. Their values
// are dropped, but the headings and column names from the template are still drawn.
TEST_F(ConversationRunTest, MissingAndMisshapenValuesDrawHeadingsOnly) {
    const auto bytes = ConversationRun::pdfDocument(
        "제목",
        quarn::JSONValue::object(
            {{"items", quarn::JSONValue::object({{"what", "하나"}})}, {"cautions", "문자열"}}),
        consultTemplate(), "");
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "a.pdf", bytes);
    const auto text =
        quarntest::runProgram("/usr/bin/pdftotext", {(dir / "a.pdf").string(), "-"}).standardOutput;
    for (const char* expected : {"제목", "주 증상", "항목", "내용", "금액", "주의 사항", "받아쓴 글"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("하나"), std::string::npos);
    EXPECT_EQ(text.find("문자열"), std::string::npos);
    // A template without fields and a note without values still yield a document.
    const auto empty = ConversationRun::pdfDocument("빈 양식", quarn::JSONValue::object({}), {}, "말");
    EXPECT_FALSE(empty.empty());
}

} // namespace
