#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "QuarnSupport/Format.h"
#include "VelCore/Flows/flow-voice/VoiceFlowSupport.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "common/Eventually.h"

namespace vel {
namespace {

using voiceflowtest::VoiceFlowFixture;

class VoiceRunTest : public VoiceFlowFixture {};
class LiveRunTest : public VoiceFlowFixture {};

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(VoiceRunTest, FastPaceAsksTheFirstExampleOrTheDefaultQuestion) {
    answerWith("매일 여덟 시부터 열 시까지 열어요.", {});
    struct Case {
        std::vector<std::string> examples;
        std::string asked;
    };
    for (const auto& c :
         std::vector<Case>{{{}, "영업시간이 어떻게 되나요?"},
                           {{"몇 시까지 해요?", "주차 돼요?", "디카페인 있어요?"}, "몇 시까지 해요?"}}) {
        voiceConfig.examples = c.examples;
        makeVoice();
        ASSERT_TRUE(runStep(0).isDone()) << voice->state().statusOf(0).error;
        EXPECT_EQ(renderedLines, std::vector<std::string>{c.asked});
        EXPECT_EQ(voice->heard().get(), c.asked);
        EXPECT_TRUE(voice->answer().get().empty());
        // The sample question went to the private scratch folder.
        EXPECT_TRUE(std::filesystem::is_regular_file(privateScratchFolder() / "dravik-voice.m4a"));
        ASSERT_EQ(logged("말 알아듣기").size(), 1u);
    }
    // Only three steps exist.
    voice->perform(5);
    EXPECT_EQ(voice->heard().get(), "몇 시까지 해요?");
}

TEST_F(VoiceRunTest, FastPaceAnswersSavesAndTimesWithoutPlaying) {
    answerWith("  매일 여덟 시부터 열 시까지 열어요.\n", {});
    voiceConfig.examples = {"몇 시까지 해요?"};
    makeVoice();
    for (int step : {0, 1, 2})
        ASSERT_TRUE(runStep(step).isDone()) << step << ": " << voice->state().statusOf(step).error;
    EXPECT_EQ(voice->answer().get(), "매일 여덟 시부터 열 시까지 열어요.");
    EXPECT_EQ(spokenAnswers, std::vector<std::string>{"매일 여덟 시부터 열 시까지 열어요."});
    // Nothing was played: the player never connected.
    EXPECT_FALSE(voice->player().connectedRate());
    const auto timings = voice->timings().get();
    EXPECT_TRUE(timings.contains("첫 글자까지"));
    EXPECT_TRUE(timings.contains("첫 소리까지"));
    const auto folder = *voice->state().folder().get();
    const auto audio = quarn::AudioKit::read(folder / "답.m4a");
    EXPECT_EQ(audio->format().channels, 1u);
    EXPECT_EQ(audio->format().sampleRate, 44100);
    EXPECT_EQ(fileText(folder / "대화.txt"), "Q: 몇 시까지 해요?\nA: 매일 여덟 시부터 열 시까지 열어요.");
    for (const char* what : {"말 알아듣기", "답하기", "답 소리 만들기"})
        EXPECT_EQ(logged(what).size(), 1u) << what;
    // The request: the fast role, the spoken-answer rule after the persona, the knowledge, the question.
    const auto body = server.requests("/api/chat").back().json();
    EXPECT_EQ(body["messages"][0]["content"], "너는 카페 직원이다. 말로 들려줄 답이니 2~3문장, 목록이나 기호 "
                                              "없이 쓴다.\n알고 있는 것:\n매일 8시부터 "
                                              "22시까지 연다.");
    EXPECT_EQ(body["messages"].back()["content"], "몇 시까지 해요?");
    EXPECT_DOUBLE_EQ(body["options"]["temperature"].get<double>(), 0.3);
    const auto verdict = voice->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines[0], "들은 말: 몇 시까지 해요?");
    EXPECT_TRUE(verdict.lines[2].starts_with("첫 글자까지 ")) << verdict.lines[2];
    EXPECT_NE(verdict.lines[2].find(" · 첫 소리까지 "), std::string::npos) << verdict.lines[2];
}

TEST_F(VoiceRunTest, WithoutPartialTextTheFirstLetterFallsBackToTheUsage) {
    // The queue is held while the answer streams, so no partial text reaches the run before the end.
    // "08:00~22:00" alone answers the spoken question.
    for (const std::string answer : {"네, 열 시까지요.", "08:00~22:00", ""}) {
        answerWith(answer, {});
        makeVoice();
        ASSERT_TRUE(runStep(0).isDone());
        auto task = startStep(1);
        ASSERT_TRUE(task.waitFor(std::chrono::seconds(20), quarn::CancelToken()));
        if (answer.empty()) {
            // An empty answer is no answer: the step fails instead of speaking nothing.
            EXPECT_EQ(voice->state().statusOf(1),
                      vel::StepStatus::failed("main의 답이 비어 있어요 — 다시 해 보세요"));
            EXPECT_FALSE(voice->firstLetter().get());
            continue;
        }
        ASSERT_TRUE(voice->state().statusOf(1).isDone()) << voice->state().statusOf(1).error;
        EXPECT_FALSE(voice->firstLetter().get());
        const auto calls = logged("답하기");
        ASSERT_EQ(calls.size(), 1u);
        const auto& usage = calls[0].usage;
        EXPECT_EQ(usage.firstTokenSeconds.has_value(), !answer.empty());
        EXPECT_DOUBLE_EQ(voice->timings().get().at("첫 글자까지"),
                         usage.firstTokenSeconds.value_or(usage.totalSeconds));
        // Partial texts that arrive late change nothing.
        queue.runUntilIdle();
        EXPECT_EQ(voice->answer().get(), answer);
        EXPECT_FALSE(voice->firstLetter().get());
        EXPECT_TRUE(voice->verify().passed) << answer;
    }
}

TEST_F(VoiceRunTest, PartialTextSetsTheFirstLetter) {
    answerWith("네, 매일 밤 열 시까지 열어요. 첫째 월요일은 쉬어요.", {});
    // The answer streams slowly enough for its partial text to reach the run before the end.
    server.update([](nlohmann::json& script) {
        script["answers"][0]["stream"] = {{"chunk", 8}, {"seconds", 0.2}};
    });
    makeVoice();
    ASSERT_TRUE(runStep(0).isDone());
    ASSERT_TRUE(runStep(1).isDone());
    ASSERT_TRUE(voice->firstLetter().get());
    EXPECT_EQ(voice->timings().get().at("첫 글자까지"), *voice->firstLetter().get());
}

// A partial's hop that passed its check just before the answer was complete (a loaded machine) must not
// land after the final answer: the saved and spoken answer is the final, trimmed one.
TEST_F(VoiceRunTest, APartialHeldInItsHopNeverFollowsTheFinalAnswer) {
    const std::string full = "  매일 여덟 시부터 열 시까지 열어요.\n";
    const std::string final = "매일 여덟 시부터 열 시까지 열어요.";
    answerWith(full, {});
    server.update([](nlohmann::json& script) {
        script["answers"][0]["stream"] = {{"chunk", 8}, {"seconds", 0.2}};
    });
    // The first partial that passed its check waits for the final answer to be set before it goes on to
    // show itself; the limit only ends the wait of a run that would set it after the partial.
    bool held = false;
    partialChecked = [&](const std::string&) {
        if (held) return;
        held = true;
        quarntest::eventually([&] { return voice->answer().get() == final; }, std::chrono::seconds(10));
    };
    voiceConfig.examples = {"몇 시까지 해요?"};
    makeVoice();
    ASSERT_TRUE(runStep(0).isDone());
    ASSERT_TRUE(runStep(1).isDone());
    ASSERT_TRUE(held);
    queue.runUntilIdle();
    EXPECT_EQ(voice->answer().get(), final);
    ASSERT_TRUE(runStep(2).isDone());
    EXPECT_EQ(spokenAnswers, std::vector<std::string>{final});
    const auto folder = *voice->state().folder().get();
    EXPECT_EQ(fileText(folder / "대화.txt"), "Q: 몇 시까지 해요?\nA: " + final);
}

TEST_F(VoiceRunTest, VerifyAfterHearingOnlyFails) {
    makeVoice();
    ASSERT_TRUE(runStep(0).isDone());
    const auto verdict = voice->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"들은 말: 영업시간이 어떻게 되나요?", "답: ", ""}));
}

TEST_F(VoiceRunTest, NothingHeardFailsAfterLogging) {
    // The microphone hears nothing.
    micSays.clear();
    auto run = makeVoice(Pace::live);
    auto task = startStep(0);
    ASSERT_TRUE(driveUntil([&] { return run->listening()->mic().get() != nullptr; }));
    run->setMicFinished(true);
    drive(task);
    EXPECT_EQ(run->state().statusOf(0).error, "들린 말이 없어요 — 다시 눌러 말해 보세요");
    EXPECT_EQ(logged("말 알아듣기").size(), 1u);
    EXPECT_TRUE(run->heard().get().empty());
}

TEST_F(VoiceRunTest, StopBeforeListeningThenListeningLive) {
    micSays = {"몇 시에", "닫아요"};
    auto run = makeVoice(Pace::live);
    run->stop();
    EXPECT_TRUE(run->micFinished().get());
    auto task = startStep(0);
    // The microphone is handed out a moment before listening reports itself active.
    ASSERT_TRUE(driveUntil(
        [&] { return run->listening()->mic().get() != nullptr && run->listening()->isActive().get(); }));
    EXPECT_FALSE(run->micFinished().get());
    run->setMicFinished(true);
    drive(task);
    ASSERT_TRUE(run->state().statusOf(0).isDone()) << run->state().statusOf(0).error;
    EXPECT_EQ(run->heard().get(), "몇 시에 닫아요");
    EXPECT_FALSE(run->listening()->isActive().get());
}

TEST_F(VoiceRunTest, FailuresOfTheVoiceAndTheFolderWriteNothing) {
    answerWith("열 시까지요.", {});
    makeVoice();
    ASSERT_TRUE(runStep(0).isDone());
    ASSERT_TRUE(runStep(1).isDone());
    voiceFails = true;
    EXPECT_EQ(runStep(2).error, "목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
    EXPECT_FALSE(voice->timings().get().contains("첫 소리까지"));
    const auto folder = voice->state().folder().get();
    ASSERT_TRUE(folder);
    EXPECT_FALSE(std::filesystem::exists(*folder / "답.m4a"));
    EXPECT_FALSE(std::filesystem::exists(*folder / "대화.txt"));

    // A run folder that cannot be made: the step fails before speaking, and writes no conversation.
    voiceFails = false;
    makeVoice();
    ASSERT_TRUE(runStep(0).isDone());
    ASSERT_TRUE(runStep(1).isDone());
    const auto outputs = environment.home() / "outputs" / "t-voice";
    std::filesystem::remove_all(outputs);
    quarntest::writeFile(outputs, "a file where the folder goes");
    spokenAnswers.clear();
    EXPECT_FALSE(runStep(2).isDone());
    EXPECT_TRUE(spokenAnswers.empty());
    EXPECT_FALSE(voice->state().folder().get());
}

TEST_F(VoiceRunTest, WithoutAMicrophoneBothRunsFailWithListeningsMessage) {
    noMicrophone = true;
    auto voiceRun = makeVoice(Pace::live);
    EXPECT_EQ(runStep(0).error, "마이크를 찾지 못했어요");
    EXPECT_FALSE(voiceRun->listening()->isActive().get());
    auto liveRun = makeLive(Pace::live);
    EXPECT_EQ(runStep(0).error, "마이크를 찾지 못했어요");
    // Nothing more is heard: the watcher ends with the failed step, and no captions are saved.
    EXPECT_FALSE(liveRun->watching().get());
    EXPECT_EQ(runStep(1).kind, vel::StepStatus::Kind::failed);
    EXPECT_TRUE(liveRun->state().outputs().get().empty());
}

TEST(VoiceTimings, ReadAsShortKoreanDurations) {
    struct Case {
        double seconds;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{0.84, "0.8초"}, {12.6, "13초"}, {75, "1분 15초"}, {120, "2분"}})
        EXPECT_EQ(quarn::Format::duration(c.seconds), c.text) << c.seconds;
}

// MARK: - Captions

TEST_F(LiveRunTest, NoSpeechWritesEmptyCaptionsAndFails) {
    // The sample is spoken, yet the recognizer hears nothing in it.
    deaf = true;
    makeLive();
    ASSERT_TRUE(runStep(0).isDone()) << live->state().statusOf(0).error;
    ASSERT_TRUE(runStep(1).isDone()) << live->state().statusOf(1).error;
    EXPECT_EQ(fileText(*live->state().folder().get() / "자막.txt"), "");
    const auto verdict = live->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines, std::vector<std::string>{"문장 0 · 번역 0"});
    EXPECT_EQ(logged("실시간 받아쓰기").size(), 1u);
    EXPECT_EQ(logged("문장마다 영어 자막").size(), 1u);
}

// Every sentence heard is promised a caption: with one of five untranslated the saving step fails, saying
// how many and why, and saves no captions.
TEST_F(LiveRunTest, FiveLinesFourTranslatedFailsTheSavingStep) {
    liveConfig.sampleSentences = {"첫째 문장", "둘째 문장", "셋째 문장", "넷째 문장", "다섯째 문장"};
    answerWith(
        "",
        {{"첫째 문장", "First"}, {"둘째 문장", "Second"}, {"넷째 문장", "Fourth"}, {"다섯째 문장", "Fifth"}});
    makeLive();
    ASSERT_TRUE(runStep(0).isDone()) << live->state().statusOf(0).error;
    EXPECT_TRUE(live->watching().get());
    const auto failed = runStep(1);
    ASSERT_EQ(failed.kind, vel::StepStatus::Kind::failed);
    EXPECT_TRUE(failed.error.starts_with("자막이 문장 5개 중 4개뿐이에요 — ")) << failed.error;
    EXPECT_FALSE(live->watching().get());
    EXPECT_FALSE(live->watcher().get());
    const auto verdict = live->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"문장 5 · 번역 4", "첫째 문장 → First",
                                                       "둘째 문장 → Second", "셋째 문장 → "}));
    EXPECT_TRUE(live->state().outputs().get().empty());
    // The sample went to the private scratch folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(privateScratchFolder() / "dravik-live.m4a"));
}

// A model that answers something else (a filler in Korean) translated nothing: the self-check fails.
TEST_F(LiveRunTest, CaptionsLeftInKoreanAreNoTranslation) {
    liveConfig.sampleSentences = {"첫째 문장", "둘째 문장"};
    answerWith("", {{"첫째 문장", "First"}, {"둘째 문장", "스탠드인 답"}});
    makeLive();
    ASSERT_TRUE(runStep(0).isDone()) << live->state().statusOf(0).error;
    ASSERT_TRUE(runStep(1).isDone()) << live->state().statusOf(1).error;
    const auto verdict = live->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines[0], "문장 2 · 번역 2");
    EXPECT_EQ(verdict.lines[1], "번역되지 않은 자막 1");
}

TEST_F(LiveRunTest, StopWhileListeningEndsTheStepDone) {
    micSays = {"오늘 와 주셔서 감사합니다"};
    answerWith("", {{"오늘 와 주셔서 감사합니다", "Thank you for coming today"}});
    auto run = makeLive(Pace::live);
    auto task = startStep(0);
    ASSERT_TRUE(driveUntil([&] { return run->listening()->mic().get() != nullptr; }));
    EXPECT_TRUE(run->watching().get());
    run->stop();
    drive(task);
    ASSERT_TRUE(run->state().statusOf(0).isDone()) << run->state().statusOf(0).error;
    EXPECT_EQ(logged("실시간 받아쓰기").size(), 1u);
    EXPECT_FALSE(run->watching().get());
    // The stopped watcher ends after its pass; the last pass translates what it left.
    ASSERT_TRUE(runStep(1).isDone()) << run->state().statusOf(1).error;
    EXPECT_EQ(run->verify().lines[0], "문장 1 · 번역 1");
}

TEST_F(LiveRunTest, TheWatcherTranslatesWhileListening) {
    micSays = {"겨울 특강은 월요일에 시작합니다"};
    answerWith("", {{"겨울 특강은", "Winter classes start on Monday"}});
    auto run = makeLive(Pace::live);
    auto task = startStep(0);
    ASSERT_TRUE(driveUntil([&] { return run->listening()->mic().get() != nullptr; }));
    run->setMicFinished(true);
    drive(task);
    ASSERT_TRUE(run->state().statusOf(0).isDone());
    // Without step 1 the watcher goes on and translates the line.
    const auto lines = run->listening()->transcript().get().lines;
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(driveUntil([&] {
        const auto entries = run->translated().get();
        return entries.contains(lines[0].id) && entries.at(lines[0].id) != LiveRun::working;
    }));
    EXPECT_EQ(run->translated().get().at(lines[0].id), "Winter classes start on Monday");
    run->perform(4);
    EXPECT_TRUE(run->watching().get());
}

} // namespace
} // namespace vel
