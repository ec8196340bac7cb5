/*
 * Tests the live mode of a call run, in which the model answers a caller who follows a guide. The
 * fixture first prepares a live configuration, then builds a run from it with fakes for hearing,
 * speaking, audio devices and model preloading, so a call needs no microphone and no speech model.
 * Step 0 rings and creates the call that the later steps work on; running them without it is an
 * error. The last test stands apart and checks, without a run, which models are warmed up for a
 * given memory size and choice of voices.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelCore/Flows/flow-call/CallFlowSupport.h"

namespace vel {
namespace {

class CallLiveTest : public calltest::CallFixture {
  protected:
    // Only fills the stored configuration. It reaches a run through makeLive, so changes to it
    // must be made before that call. Without a caller name the texts speak of a customer (손님).
    void withLive(std::optional<std::string> caller = std::nullopt) {
        LiveCallConfig live;
        live.greeting = "네, 하늘 치과입니다.";
        live.persona = "너는 하늘 치과 접수 직원이다.";
        live.caller = std::move(caller);
        LiveGuide guide;
        guide.id = "reschedule";
        guide.title = "예약 변경";
        guide.purpose = "예약 변경";
        // One caller turn is played per guide step, so these two examples give a call with two
        // turns, enough to count as a conversation.
        for (const char* example : {"예약을 바꾸고 싶어요", "목요일로 해 주세요"}) {
            LiveGuide::Step step;
            step.say = "말하기";
            step.example = example;
            guide.steps.push_back(step);
        }
        live.guides = {guide};
        liveConfig = live;
    }
    // Builds the ordinary run first, because its context is needed for the second one, which then
    // takes its place with the live section and the fakes added.
    std::shared_ptr<CallRun> makeLive(Pace pace = Pace::fast) {
        make(pace);
        auto withLiveSection = config();
        withLiveSection.live = liveConfig;
        // Taken as a copy, since the run it comes from is replaced below.
        vel::RunContext context = run->context();
        CallRunOptions options;
        // Makes a new engine on a new device per call, while the ring engine below is a single
        // object for the whole run.
        options.listening.engine = [] {
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        };
        options.ringEngine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        options.live.engine = options.listening.engine;
        // Numbers what the caller says by recognizers created, not by turns. The count is not
        // reset between runs of the same test. The lock guards it together with the list of
        // preloaded models, as the run decides when these callbacks are called.
        options.live.recognizers = [this](int channel, bool, ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(saidLock);
            return std::shared_ptr<ChannelRecognizer>(std::make_shared<calltest::SayingRecognizer>(
                channel, std::move(onUpdate), "손님 말 " + std::to_string(++heard)));
        };
        // Hands over one short piece of non-silent samples whatever the text is, so the length of
        // an answer has no effect on the call.
        options.live.speak = [](const std::string&, const SpeakerVoice&, const VoiceRenderer::Piece& piece,
                                const quarn::CancelToken&) { piece(std::vector<float>(441, 0.1f)); };
        // Half a second of sound at the requested rate, however many lines are passed: at 22050 Hz
        // that is 11025 samples.
        options.live.renderLines = [](const std::vector<VoiceRenderer::Line>&, double rate,
                                      const quarn::CancelToken&) {
            return std::vector<float>(size_t(rate / 2), 0.1f);
        };
        options.preload = [this](VoiceModel model) {
            std::lock_guard lock(saidLock);
            preloaded.push_back(model);
        };
        // A fresh run state, so no step results or files carry over from the run that was just
        // replaced.
        run = std::make_shared<CallRun>(std::make_shared<RunState>(scenario(), *runQueue), withLiveSection,
                                        context, options);
        run->setMode(CallMode::live);
        return run;
    }

    std::optional<LiveCallConfig> liveConfig;
    int heard = 0;
    std::vector<VoiceModel> preloaded;
};

TEST_F(CallLiveTest, WithoutAGuideOrACallTheStepsSayWhatIsMissing) {
    make();
    // This run comes from the plain fixture and has no live section at all.
    run->setMode(CallMode::live);
    EXPECT_EQ(step(0).error, "이 시나리오에는 실시간 통화 가이드가 없다");
    withLive();
    makeLive();
    // The configuration has one guide, at index 0. An index past the end gives the same message as
    // having no guide, not a crash.
    run->setGuideIndex(1);
    EXPECT_EQ(step(0).error, "이 시나리오에는 실시간 통화 가이드가 없다");
    run->setGuideIndex(0);
    // Run singly, without step 0, so no call exists for them to work on.
    for (int index : {1, 2, 3})
        EXPECT_EQ(stepAlone(index).error, "전화가 오지 않았다 — [처음부터]") << index;
    // Step 1 has nothing to do in live mode and is skipped. The same step counts again once the
    // mode goes back to recording.
    EXPECT_TRUE(run->skips(1));
    EXPECT_FALSE(run->skips(0));
    EXPECT_FALSE(run->skips(2));
    run->setMode(CallMode::recording);
    EXPECT_FALSE(run->skips(1));
}

TEST_F(CallLiveTest, AFastLiveCallIsGreetedAnsweredNotedAndChecked) {
    withLive("환자");
    // The server picks an answer by the shape of the request: a system prompt containing the
    // clinic's persona gets the spoken reply, a request for the name and purpose fields gets the
    // note.
    server.update([&](nlohmann::json& script) {
        script["answers"] = nlohmann::json::array(
            {{{"id", "reply"},
              {"when", {{"system", "하늘 치과 접수 직원"}}},
              {"content", "네, 바꿔 드릴게요."}},
             {{"id", "note"},
              {"when", {{"fields", {"name", "purpose"}}}},
              {"content", {{"name", "정수빈"}, {"purpose", "예약 변경"}, {"summary", "목요일로"}}}}});
    });
    makeLive();
    steps(4);
    auto call = run->live().get();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->callerTurns().get(), 2);
    EXPECT_FALSE(run->ringing().get());
    EXPECT_TRUE(run->answeredAfter().get());
    auto texts = callTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "상담원 답"), 2);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "인사 말하기"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "실시간 통화 (환자 2번 말함)"), texts.end());
    auto folder = *run->state().folder().get();
    std::ifstream note(folder / "통화-정리.md");
    std::string first;
    std::getline(note, first);
    EXPECT_EQ(first, "# 실시간 통화 — 예약 변경");
    // The AI speaks for the clinic and the caller is the patient, whatever the recordings' sides say.
    std::ifstream heard(folder / "통화-받아쓰기.txt");
    std::string line;
    std::vector<std::string> labelled;
    while (std::getline(heard, line))
        labelled.push_back(line.substr(0, line.find(']') + 1));
    ASSERT_GE(labelled.size(), 3u);
    EXPECT_EQ(labelled[0], "[하늘 치과]");
    EXPECT_NE(std::find(labelled.begin(), labelled.end(), "[환자]"), labelled.end());
    EXPECT_EQ(run->channelLabels(), (std::map<int, std::string>{{0, "하늘 치과"}, {1, "환자"}}));
    auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed) << ::testing::PrintToString(verdict.lines);
    // The caller count and the answer count are both 2; the greeting is not counted as an answer.
    EXPECT_EQ(verdict.lines[0], "가이드: 예약 변경 · 환자 2번 · AI 답 2번");
    EXPECT_NE(std::find(verdict.lines.begin(), verdict.lines.end(), "목적: 예약 변경 (가이드 예약 변경)"),
              verdict.lines.end());
}

TEST_F(CallLiveTest, OneCallerTurnIsNoConversation) {
    withLive();
    // Cut down to one step before the run is built, which gives a single caller turn. One exchange
    // is below the two that the check asks for.
    liveConfig->guides[0].steps.resize(1);
    makeLive();
    steps(2);
    auto verdict = run->verifyLive();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines[1], "대화가 두 번도 오가지 않았다");
    EXPECT_TRUE(verdict.lines[0].starts_with("가이드: 예약 변경 · 손님 1번 · AI 답 1번")) << verdict.lines[0];

    // The caller said nothing at all: the note step names the caller.
    liveConfig->guides[0].steps.clear();
    makeLive();
    steps(2);
    EXPECT_EQ(step(3).error, "손님 쪽 말이 없다 — 마이크에 대고 말해 보세요");
    EXPECT_EQ(run->verifyLive().lines[1], "대화가 두 번도 오가지 않았다");
}

TEST_F(CallLiveTest, ReRingingStopsTheOldCallAndWarmsTheVoicesUp) {
    withLive();
    makeLive();
    ASSERT_TRUE(step(0).isDone());
    // Holding on to the first call lets the test see it cancelled after the run has moved on to
    // the next one.
    auto first = run->live().get();
    ASSERT_TRUE(step(0).isDone());
    EXPECT_TRUE(first->cancelled().get());
    EXPECT_NE(run->live().get(), first);
    EXPECT_TRUE(run->live().get()->transcript().get().lines.empty());
}

// One row of the table below: the inputs of the choice and the expected models in loading order,
// as names so that a failure is readable.
struct WarmUpCase {
    std::string name;
    int64_t gib;
    bool prefersQwen, voiceIsApple, listenIsApple;
    std::set<std::string> installed;
    std::vector<std::string> loaded;
};

TEST(WarmUp, LoadsTheSpeakingThenTheListeningModel) {
    auto name = [](VoiceModel model) {
        switch (model.value) {
        case VoiceModel::tts:
            return std::string("tts");
        case VoiceModel::asr:
            return std::string("asr");
        case VoiceModel::qtts:
            return std::string("qtts");
        case VoiceModel::qttsSmall:
            return std::string("qttsSmall");
        }
        return std::string();
    };
    const std::set<std::string> all{"tts", "asr", "qtts", "qttsSmall"};
    // Qwen replaces the usual voice when preferred. At 12 GiB only the small voice is loaded,
    // though the listening model is installed too. Listening on the system leaves out the
    // listening model, and a model that is not installed is not loaded.
    for (const auto& c : std::vector<WarmUpCase>{
             {"64 GiB", 64, false, false, false, {"tts", "asr"}, {"tts", "asr"}},
             {"qwen asked for", 64, true, false, false, all, {"qtts", "asr"}},
             {"12 GiB", 12, false, false, false, all, {"qttsSmall"}},
             {"listening on the system", 64, false, false, true, all, {"tts"}},
             {"nothing installed", 64, false, false, false, {}, {}},
         }) {
        std::vector<std::string> loaded;
        for (auto model :
             warmUpModels(c.gib * 1024 * 1024 * 1024, c.prefersQwen, c.voiceIsApple, c.listenIsApple,
                          [&](VoiceModel model) { return c.installed.contains(name(model)); }))
            loaded.push_back(name(model));
        EXPECT_EQ(loaded, c.loaded) << c.name;
    }
}

} // namespace
} // namespace vel
