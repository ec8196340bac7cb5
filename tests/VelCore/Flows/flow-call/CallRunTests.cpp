/*
 * Drives CallRun through its steps on the fixture's recordings and checks what is left behind:
 * statuses, fields, saved files, logged calls and requests to the fake server. Step 0 gets the
 * call ready, step 1 answers it and starts playback, step 2 ends the listening and saves the
 * transcript, and step 3 turns that transcript into a saved note. verify() then judges the rates
 * and the note, while buildHistory() and search() work on past calls. Exact times and scores come
 * from the fixture's manual clock and queued embeddings.
 */
#include "CallFlowSupport.h"
#include "common/WithoutMLX.h"

#include <fstream>
#include <sstream>

namespace vel {
namespace {

using calltest::CallFixture;

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A note that passes the self-check. It has no "caller" member, which lets the history test see
// where the name is taken from instead.
nlohmann::json fullNote() {
    return {{"name", "정수빈"}, {"purpose", "예약 변경"},
            {"urgent", false},  {"items", nlohmann::json::array()},
            {"phone", ""},      {"summary", "내일 예약을 목요일로 옮김"}};
}

class CallRunTest : public CallFixture {};

// Only one of the two calls has a recording, so selecting index 1 leaves the run without one.
// Steps 0 to 3 have finished before that, and the note and the answering time must survive: the
// recording is checked before a step clears anything.
TEST_F(CallRunTest, WithoutARecordingEveryStepFailsAndNothingIsReset) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    calls = {"booking", "missing"};
    answerNote(fullNote());
    make();
    ASSERT_EQ(run->recordings().get().size(), 1u);
    steps(3);
    ASSERT_TRUE(run->note().get());
    auto answered = run->answeredAfter().get();

    run->setSelected(1);
    for (int index : {0, 1, 2, 3, 4}) {
        auto status = stepAlone(index);
        EXPECT_EQ(status.error, "통화 녹음이 없다 — 먼저 준비하세요") << index;
    }
    EXPECT_TRUE(run->note().get());
    EXPECT_EQ(run->answeredAfter().get(), answered);
    EXPECT_FALSE(run->selectedRecording());

    // A scenario whose recordings were never made has none at all.
    calls = {"missing"};
    make();
    EXPECT_TRUE(run->recordings().get().empty());
    EXPECT_EQ(step(0).error, "통화 녹음이 없다 — 먼저 준비하세요");
    {
        // Where the voice that speaks the recordings cannot run, they can never be prepared: it is named.
        quarntest::WithoutMLX release("8");
        EXPECT_EQ(
            step(0).error,
            "통화 녹음을 만들 수 없다 — 이 컴퓨터에서는 Qwen3-TTS 0.6B를 쓸 수 없다 (Apple silicon 전용)");
    }
    // A live call's labels: the business and the caller.
    EXPECT_EQ(run->channelLabels(), (std::map<int, std::string>{{0, "하늘 치과"}, {1, "손님"}}));
}

// Follows the playback field through the steps: step 1 sets it and step 2 clears it. The rates are
// 0.0 on both channels because the recognizers say exactly the truth's texts, and the two channels
// together make one logged call.
TEST_F(CallRunTest, AtFastPaceNothingRingsAndTheWholeFileIsTranscribed) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    answerNote(fullNote());
    make(Pace::fast);
    std::vector<bool> rang;
    auto watching = run->ringing().subscribe([&](const bool& value) { rang.push_back(value); });
    ASSERT_TRUE(step(0).isDone());
    // Field changes are announced through the queue. It is emptied first, so that an empty list
    // means nothing rang and not that the news is still waiting.
    queue.runUntilIdle();
    EXPECT_TRUE(rang.empty());
    EXPECT_FALSE(run->answeredAfter().get());

    ASSERT_TRUE(step(1).isDone());
    ASSERT_TRUE(run->answeredAfter().get());
    // Nothing was waited for: the test's clock moves only while the step runs.
    EXPECT_LT(*run->answeredAfter().get(), CallRun::soundWaitSeconds);
    EXPECT_TRUE(run->playback().get());

    ASSERT_TRUE(step(2).isDone());
    EXPECT_FALSE(run->playback().get());
    EXPECT_EQ(run->listening()->transcript().get().lines.size(), 2u);
    EXPECT_EQ(run->errorRates().get(), (std::map<int, double>{{0, 0.0}, {1, 0.0}}));
    auto folder = run->state().folder().get();
    ASSERT_TRUE(folder);
    EXPECT_EQ(readAll(*folder / "통화-받아쓰기.txt"),
              "[치과] 안녕하세요 하늘 치과입니다\n[환자] 예약을 바꾸고 싶어요");
    EXPECT_EQ(callTexts(), (std::vector<std::string>{"실시간 받아쓰기 (2채널)"}));
}

// Both calls go through the same run, so the log keeps the first entry and adds the second, one
// per listening. In the mono call only channel 0 is heard: the text set for channel 1 does not
// reach the file.
TEST_F(CallRunTest, MonoAndStereoRecordingsReportTheirChannels) {
    addRecording("booking", 2, std::nullopt);
    addRecording("plain", 1, std::nullopt);
    make();
    steps(2);
    run->setSelected(1);
    steps(2);
    EXPECT_EQ(callTexts(), (std::vector<std::string>{"실시간 받아쓰기 (2채널)", "실시간 받아쓰기 (1채널)"}));
    auto folder = run->state().folder().get();
    EXPECT_EQ(readAll(*folder / "통화-받아쓰기.txt"), "[치과] 안녕하세요 하늘 치과입니다");
    // A live call's labels never follow the recordings' sides.
    EXPECT_EQ(run->channelLabels(), (std::map<int, std::string>{{0, "하늘 치과"}, {1, "손님"}}));
}

// The first call leaves two rates, one per channel. They have to stay through steps 0 and 1 of the
// second call and go at step 2, or a call without truth would be judged by its predecessor's
// numbers.
TEST_F(CallRunTest, ARecordingWithoutTruthAfterOneWithTruthHasNoRates) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    addRecording("plain", 2, std::nullopt);
    answerNote(fullNote());
    make(Pace::live);
    steps(2);
    ASSERT_EQ(run->errorRates().get().size(), 2u);

    run->setSelected(1);
    ASSERT_TRUE(step(0).isDone());
    // Re-ringing keeps the rates until the call has been heard again.
    EXPECT_EQ(run->errorRates().get().size(), 2u);
    ASSERT_TRUE(step(1).isDone());
    // Without a known first turn the answer ends at the first sound.
    // Playback goes on after the step; on a loaded machine it may reach the recording's end by now.
    EXPECT_GT(run->listening()->position().get(), 0.0);
    EXPECT_LE(run->listening()->position().get(), 2.0);
    ASSERT_TRUE(run->answeredAfter().get());
    EXPECT_LT(*run->answeredAfter().get(), CallRun::soundWaitSeconds);
    ASSERT_TRUE(step(2).isDone());
    EXPECT_TRUE(run->errorRates().get().empty());
    steps(4);
    auto verdict = run->verify();
    EXPECT_FALSE(verdict.passed);
    // With no truth there is nothing to compare, so the verdict does not pass and its first line
    // says why.
    EXPECT_EQ(verdict.lines.front(), "받아쓰기 정답 비교 없음");
}

// Running step 1 alone skips the preparation in step 0. The step still ends done once the sound
// wait is used up, and the failure only shows in step 2, which leaves the playback field set and
// logs no call.
TEST_F(CallRunTest, PlaybackThatNeverStartsIsAnsweredAfterFiveSeconds) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    make(Pace::live);
    // The wait is measured on the test's clock: it must not run on while the worker waits for a core.
    clockFollowsWaits = true;
    // Nothing was prepared: the playback fails at once and the sound never comes.
    ASSERT_TRUE(stepAlone(1).isDone());
    ASSERT_TRUE(run->answeredAfter().get());
    EXPECT_GE(*run->answeredAfter().get(), CallRun::soundWaitSeconds - 0.05);
    EXPECT_LE(*run->answeredAfter().get(), CallRun::soundWaitSeconds + 0.5);
    EXPECT_EQ(step(2).error, "녹음 재생을 준비하지 않았다");
    EXPECT_TRUE(run->playback().get());
    EXPECT_TRUE(callTexts().empty());
}

// Stops step 1 in the middle of its wait for the first sound. Step 0 is only marked as done, so no
// sound can come and the step cannot end by itself in the meantime.
TEST_F(CallRunTest, ACancelledWaitStopsTheStep) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    make(Pace::live);
    run->state().markDone(0);
    auto task = quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}}, [this] { run->run(1); });
    // The step starts on another thread, so the loop keeps the queue moving until it is seen
    // running. Cancelling sooner could stop the task before the step began, and another case would
    // be tested.
    while (run->state().statusOf(1).kind != StepStatus::Kind::running) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue.advance(0.5);
    run->cancelAll();
    task.cancel();
    listeningtest::drive(queue, task);
    EXPECT_EQ(run->state().statusOf(1).error, "멈췄어요");
}

struct RateCase {
    std::string truth0, heard0, truth1, heard1;
    bool passes;
};

// The limit is inclusive, and one channel above it is enough to fail: the second case fails by
// channel 0 alone and the third by channel 1 alone, with 2 / 19, about 0.105, against 0.1.
TEST_F(CallRunTest, RatesUpToOneInTenPassAndShowInChannelOrder) {
    // 25 characters with one wrong: 0.04; 10 with one wrong: 0.1; 19 with two wrong: above 0.1.
    const std::string t25 = "가나다라마바사아자차카타파하거너더러머버서어저처커";
    const std::string h25 = "가나다라마바사아자차카타파하거너더러머버서어저처코";
    const std::string t10 = "일이삼사오육칠팔구십";
    const std::string h10 = "일이삼사오육칠팔구백";
    const std::string t19 = "가나다라마바사아자차카타파하거너더러머";
    const std::string h19 = "가나다라마바사아자차카타파하거너더루모";
    for (const auto& c : {RateCase{t25, h25, t10, h10, true}, RateCase{t19, h19, t10, h10, false},
                          RateCase{t25, h25, t19, h19, false}}) {
        catalog->scripts.clear();
        said = {{0, c.heard0}, {1, c.heard1}};
        addRecording("booking", 2, truthOf("booking", {c.truth0, c.truth1}));
        answerNote(fullNote());
        make();
        steps(3);
        auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, c.passes) << c.heard0 << " / " << c.heard1;
        ASSERT_GE(verdict.lines.size(), 2u);
        EXPECT_TRUE(verdict.lines[0].starts_with("받아쓰기 오류율 치과: ")) << verdict.lines[0];
        EXPECT_TRUE(verdict.lines[1].starts_with("받아쓰기 오류율 환자: ")) << verdict.lines[1];
    }
    // `run` is still the third case's. Its channel 0 has one wrong character in 25, which is 4.0%,
    // while the verdict failed through channel 1.
    EXPECT_EQ(run->verify().lines[0], "받아쓰기 오류율 치과: 4.0%");
}

// A text member of another type is no note: the step fails naming it and saves nothing.
TEST_F(CallRunTest, ANoteWhoseTextsComeAsOtherTypesFailsItsStep) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    auto note = fullNote();
    note["name"] = nlohmann::json::array({1, 2});
    answerNote(note);
    make();
    steps(2);
    EXPECT_EQ(step(3), vel::StepStatus::failed("main의 답이 양식과 달라요 — 다시 해 보세요"));
    auto folder = run->state().folder().get();
    EXPECT_FALSE(folder && std::filesystem::exists(*folder / "통화-정리.md"));
}

// One note and what the self-check makes of it. `lines` need only be among the verdict's lines, in
// any order, so a case names just the ones it is about.
struct NoteCase {
    std::string name;
    nlohmann::json note;
    bool passes;
    std::vector<std::string> lines;
    // The form holds a required note, "접수 메모" (a long text), besides the fixture's fields.
    bool memo = false;
    // What the saved note says of the memo.
    std::string memoLine = "";
};

TEST_F(CallRunTest, TheSelfCheckReadsTheNoteAgainstTheScript) {
    auto scriptTruth = quarn::JSONValue::parse(R"({"purpose": "예약 변경"})");
    auto base = fullNote();
    auto spaces = base;
    spaces["name"] = "   ";
    auto offByOne = base;
    offByOne["purpose"] = "예약 변동";
    auto fillers = base;
    // U+3164 is the Hangul filler and U+2060 the word joiner. Neither counts as white space in
    // Unicode, so trimming spaces alone would take this name for a filled one.
    fillers["name"] = "\u3164\u3164\u2060";
    auto placeholder = base;
    placeholder["name"] = "N/A";
    auto bare = nlohmann::json{{"name", "정수빈"}, {"purpose", "예약 변경"}};
    auto memo = [&](const std::string& said) {
        auto note = base;
        note["memo"] = said;
        return note;
    };
    const auto fixtureFields = fields;
    for (const auto& c : std::vector<NoteCase>{
             {"complete",
              base,
              true,
              {"목적: 예약 변경 (정답 예약 변경)", "요약: 내일 예약을 목요일로 옮김"}},
             {"bool, list and optional fields absent",
              bare,
              true,
              // Without a summary the line tells what the note says besides who called.
              {"목적: 예약 변경 (정답 예약 변경)", "요약: 예약 변경"}},
             {"a name of spaces", spaces, false, {"빈 항목: 환자 이름", "목적: 예약 변경 (정답 예약 변경)"}},
             {"purpose off by one", offByOne, false, {"목적: 예약 변동 (정답 예약 변경)"}},
             // A name without content, or a word for none, is flagged as the blank one is.
             {"a name of fillers", fillers, false, {"빈 항목: 환자 이름"}},
             {"a name that is a placeholder", placeholder, false, {"빈 항목: 환자 이름"}},
             // A note may say there is nothing to note; one that holds nothing is flagged.
             {"a memo with nothing notable",
              memo("특이사항 없음"),
              true,
              {"요약: 내일 예약을 목요일로 옮김"},
              true,
              "**접수 메모**: 특이사항 없음"},
             {"a memo labelled with nothing notable",
              memo("특이사항: 없음"),
              true,
              {"요약: 내일 예약을 목요일로 옮김"},
              true,
              "**접수 메모**: 특이사항: 없음"},
             {"a memo of spaces", memo(" \u3000 "), false, {"빈 항목: 접수 메모"}, true, "**접수 메모**: "},
         }) {
        // The form starts afresh for each case, or the memo added for one would be required in the
        // next.
        fields = fixtureFields;
        if (c.memo) fields.push_back({"memo", "접수 메모", quarn::FieldSpec::FieldType::longtext});
        catalog->scripts.clear();
        addRecording("booking", 2, truthOf("booking", {said[0], said[1]}), scriptTruth);
        answerNote(c.note);
        make();
        steps(3);
        auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, c.passes) << c.name;
        for (const auto& line : c.lines)
            EXPECT_NE(std::find(verdict.lines.begin(), verdict.lines.end(), line), verdict.lines.end())
                << c.name << ": " << line;
        auto folder = run->state().folder().get();
        const auto saved = readAll(*folder / "통화-정리.md");
        EXPECT_TRUE(saved.starts_with("# 예약 전화\n\n")) << c.name;
        // The line break added to the searched text makes the line end there; for the memo of
        // spaces this proves that nothing follows the title.
        if (!c.memoLine.empty())
            EXPECT_NE(saved.find(c.memoLine + "\n"), std::string::npos) << c.name << ": " << saved;
    }
}

// A second run of step 3 asks the model again and logs it again, but writes over the saved note.
// The search by name prefix would also find a numbered copy.
TEST_F(CallRunTest, TheNoteStepTwiceLeavesOneFileAndTwoCalls) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    answerNote(fullNote());
    make();
    steps(3);
    ASSERT_TRUE(step(3).isDone());
    EXPECT_EQ(loggedCalls("통화 정리").size(), 2u);
    auto folder = *run->state().folder().get();
    std::vector<std::filesystem::path> notes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("통화-정리")) notes.push_back(entry.path());
    ASSERT_EQ(notes.size(), 1u);
    auto text = readAll(notes.front());
    EXPECT_TRUE(text.ends_with("\n\n---\n\n[치과] 안녕하세요 하늘 치과입니다\n[환자] 예약을 바꾸고 싶어요"))
        << text;
    // The request: the instructions as system text, the prompt with the transcript, temperature 0.2.
    auto chats = server.requests("/api/chat");
    ASSERT_FALSE(chats.empty());
    auto body = chats.back().json();
    EXPECT_EQ(body["model"], "main:1");
    EXPECT_EQ(body["messages"][0]["content"], "접수 메모를 채운다.");
    EXPECT_EQ(body["options"]["temperature"], 0.2);
    EXPECT_EQ(run->notePartial().get().empty(), false);
}

// With no texts the recognizers report nothing and the transcript stays empty. Step 2 still ends
// done; step 3 refuses before a request is sent, so the model gets no chance to invent a note.
TEST_F(CallRunTest, AnEmptyTranscriptIsNotNoted) {
    said = {};
    addRecording("booking", 2, std::nullopt);
    make();
    steps(2);
    EXPECT_EQ(step(3).error, "받아쓴 말이 없다");
    EXPECT_TRUE(server.requests("/api/chat").empty());
}

// The prompt is checked without a run, since notePrompt needs just the business, the form and the
// transcript. An empty form leaves its heading with an empty line, not a missing section.
TEST(CallNotePrompt, FollowsTheFormAndTheTranscript) {
    auto prompt = CallRun::notePrompt("하늘 치과", {}, "[치과] 네");
    EXPECT_TRUE(
        prompt.starts_with("다음은 하늘 치과에 걸려 온 통화를 받아쓴 것이다. 항목에 맞춰 정리하라. "));
    EXPECT_NE(prompt.find("(예: 한서준·한세준·한사준)"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("짐작해서 채우지 않는다.\n\n항목:\n\n\n통화:\n[치과] 네")) << prompt;
    auto withFields = CallRun::notePrompt("하늘 치과", {{"name", "환자 이름"}}, "x");
    EXPECT_NE(withFields.find("\n\n항목:\n" + quarn::FieldSpec::promptLines({{"name", "환자 이름"}}) +
                              "\n\n통화:\nx"),
              std::string::npos);
}

// Today's record is built from the note. Without a caller the patient's name stands in for it, and
// without a summary the purpose does. The earlier calls follow, with ids h0, h1 and so on by their
// place in the list.
TEST_F(CallRunTest, TodaysCallIsFoundByItsCallerAndWhatWasSaid) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    history = std::vector<CallConfig::Log>{{"10월 13일", "김순자", "임플란트 상담"}};
    // The form of the shipped clinic: no caller and no summary field, the patient's name and the purpose.
    auto note = fullNote();
    note.erase("summary");
    note["phone"] = "010-1234-5678";
    answerNote(note);
    make();
    steps(3);
    run->buildHistory(run->selectedRecording());
    auto records = run->history().get();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (CallRecord{"booking", "오늘", "정수빈", "예약 변경", true}));
    EXPECT_EQ(records[1], (CallRecord{"h0", "10월 13일", "김순자", "임플란트 상담", false}));

    // A note that names the caller and sums the call up is taken at its word; without a recording: "live".
    note = fullNote();
    note["caller"] = "다른 사람";
    answerNote(note);
    make();
    steps(3);
    run->buildHistory(std::nullopt);
    EXPECT_EQ(run->history().get()[0],
              (CallRecord{"live", "오늘", "다른 사람", "내일 예약을 목요일로 옮김", true}));
}

// The query is the first search example. The vectors have length 1, so against the query (1, 0)
// the four entries score 1, 0.6, 0.8 and 0. That gives h0, h2, h1, and h3 falls out as the fourth.
// No call was noted, so the history holds just the four logged ones.
TEST_F(CallRunTest, SearchRanksTheHistoryBestFirstAndKeepsThree) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    history = std::vector<CallConfig::Log>{
        {"1일", "가", "하나"}, {"2일", "나", "둘"}, {"3일", "다", "셋"}, {"4일", "라", "넷"}};
    make();
    run->buildHistory(std::nullopt);
    embeddings({{{1, 0}, {0.6f, 0.8f}, {0.8f, 0.6f}, {0, 1}}, {{1, 0}}});
    inTask([&] { run->search(); });
    auto hits = run->hits().get();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].record.id, "h0");
    EXPECT_EQ(hits[1].record.id, "h2");
    EXPECT_EQ(hits[2].record.id, "h1");
    EXPECT_FLOAT_EQ(hits[1].score, 0.8f);
    EXPECT_EQ(loggedCalls("통화 기록 검색"), (std::vector<std::string>{"ollama.embed:1"}));
    auto embed = server.requests("/api/embed");
    ASSERT_EQ(embed.size(), 2u);
    EXPECT_EQ(embed[0].json()["input"], nlohmann::json::array({"가: 하나", "나: 둘", "다: 셋", "라: 넷"}));

    // Equal scores keep history order.
    embeddings({{{1, 0}, {1, 0}, {1, 0}, {1, 0}}, {{1, 0}}});
    inTask([&] { run->search(); });
    hits = run->hits().get();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].record.id, "h0");
    EXPECT_EQ(hits[1].record.id, "h1");
    EXPECT_EQ(hits[2].record.id, "h2");
}

TEST_F(CallRunTest, QueriesOfSpacesClearAndOthersAreEmbeddedAsTyped) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    history = std::vector<CallConfig::Log>{{"1일", "가", "임플란트"}};
    make();
    run->buildHistory(std::nullopt);
    run->setQuery(" 임플란트 ");
    // The single entry is (1, 0) and the query (0.8, 0.6), so the score is 0.8, shown with two
    // decimals.
    embeddings({{{1, 0}}, {{0.8f, 0.6f}}});
    inTask([&] { run->search(); });
    ASSERT_EQ(run->hits().get().size(), 1u);
    EXPECT_EQ(server.requests("/api/embed").back().json()["input"], nlohmann::json::array({" 임플란트 "}));
    auto verdict = run->verify();
    EXPECT_EQ(verdict.lines.back(), "검색 ' 임플란트 ' → 가 (0.80)");

    run->setQuery(" \t ");
    // A query of white space is no search: it clears the hits and sends nothing, so the request
    // count stays at the two of the first search.
    inTask([&] { run->search(); });
    EXPECT_TRUE(run->hits().get().empty());
    EXPECT_EQ(server.requests("/api/embed").size(), 2u);
}

TEST_F(CallRunTest, AFailingEmbeddingServerKeepsTheHits) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    history = std::vector<CallConfig::Log>{{"1일", "가", "임플란트"}};
    make();
    run->buildHistory(std::nullopt);
    embeddings({{{1, 0}}, {{1, 0}}});
    inTask([&] { run->search(); });
    ASSERT_EQ(run->hits().get().size(), 1u);
    // The search has to throw before it touches its results: the old hits stay and the failed
    // attempt is not logged.
    server.enqueue("/api/embed", {{"status", 500}, {"body", {{"error", "model is not loaded"}}}});
    EXPECT_ANY_THROW(inTask([&] { run->search(); }));
    EXPECT_EQ(run->hits().get().size(), 1u);
    EXPECT_EQ(loggedCalls("통화 기록 검색").size(), 1u);
}

TEST_F(CallRunTest, AnOlderSearchFinishingLastIsDropped) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    history = std::vector<CallConfig::Log>{{"1일", "가", "하나"}, {"2일", "나", "둘"}};
    make();
    run->buildHistory(std::nullopt);
    // The first search's documents are held until the second search is done.
    server.enqueue("/api/embed",
                   {{"lines", nlohmann::json::array({{{"embeddings", {{1, 0}, {0, 1}}}}})}, {"hold", 0}});
    // Replies go out in the order requests arrive: the held one to the older search's entries,
    // then the newer search's entries and its query (0, 1), and last the older query (1, 0). If
    // the older result were kept, h0 would come first in place of h1.
    embeddings({{{1, 0}, {0, 1}}, {{0, 1}}, {{1, 0}}});
    run->setQuery("첫 질문");
    auto older =
        quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}}, [this] { run->search(); });
    // The older search has to have sent its request before the newer one starts, or the held reply
    // would go to the wrong search.
    while (server.requests("/api/embed").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->setQuery("둘째 질문");
    inTask([&] { run->search(); });
    ASSERT_EQ(run->hits().get().front().record.id, "h1");
    server.release();
    listeningtest::drive(queue, older);
    older.get(quarn::CancelToken());
    EXPECT_EQ(run->hits().get().front().record.id, "h1");
}

TEST_F(CallRunTest, ModeAndGuideWritesAnnounceOnlyChanges) {
    make();
    int changes = 0;
    auto watching = run->modeField().subscribe([&](const CallMode&) { ++changes; });
    auto guide = run->guideIndexField().subscribe([&](const int&) { ++changes; });
    CallControl& control = *run;
    control.setMode(CallMode::recording);
    control.setGuideIndex(0);
    queue.runUntilIdle();
    EXPECT_EQ(changes, 0);
    control.setMode(CallMode::live);
    control.setGuideIndex(1);
    queue.runUntilIdle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(control.mode(), CallMode::live);
    EXPECT_EQ(control.guideIndex(), 1);
    // Live mode goes on from the greeting by itself.
    EXPECT_TRUE(run->skips(1));
    EXPECT_EQ(run->callerName(), "손님");
    EXPECT_FALSE(run->currentGuide());
    EXPECT_EQ(run->query().get(), "임플란트 문의");
    // Nothing to end without a live call.
    run->endTurn();
    run->endLiveCall();
    run->stop();
}

} // namespace
} // namespace vel
