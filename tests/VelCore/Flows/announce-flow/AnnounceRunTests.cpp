/*
 * Exercises the announcement run in its two modes: a broadcast, where a text becomes a Korean
 * reading and then a sound file after a chime, and a messenger, where staff write to rooms or call
 * them by voice. Scripted engines write the readings, a fake worker speaks, and both the audio
 * device and the clock are moved by the tests, so no real time or sound is needed. The hourly
 * signal runs as a background task; tests that switch it on end it and wait for it before their
 * clock and captured variables go away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/AnnounceFlow.h"
#include "VelCore/Voice/voice-neural/NeuralVoiceFixture.h"
#include "common/Eventually.h"
#include "common/FakeEngine.h"
#include "common/ScriptedBackend.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vel::AnnounceConfig;
using vel::AnnounceRun;
using Kind = vel::StepStatus::Kind;
using SystemClock = std::chrono::system_clock;

// 2026-12-15 05:59:59 UTC, that is 14:59:59 in Seoul.
const SystemClock::time_point beforeThree = SystemClock::time_point(std::chrono::seconds(1'797'314'399));

// The title matters more than the id here: the run puts it into its messages and notices, which
// the tests compare word for word.
std::shared_ptr<quarntest::FakeEngine> engineOf(const std::string& id, const std::string& title,
                                                std::vector<quarntest::FakeEngine::Turn> turns) {
    auto engine = std::make_shared<quarntest::FakeEngine>(std::move(turns));
    engine->engineLabel = {id, title, "scripted", quarn::EngineLabel::Kind::ollama};
    return engine;
}

// A turn without any events that ends in an exception, as when the connection to a model breaks.
quarntest::FakeEngine::Turn failing(const std::string& message) {
    return {{}, std::make_exception_ptr(quarn::QuarnError(message))};
}

// An engine that runs `before` when asked, then answers as scripted.
class HookEngine : public quarntest::FakeEngine {
  public:
    using FakeEngine::FakeEngine;
    std::function<void()> before;
    void stream(const quarn::TextRequest& request, const EventHandler& onEvent,
                const quarn::CancelToken& token) const override {
        // The hook runs inside the request, after the run has sent its text and before an answer
        // arrives. That is the moment in which a user could change the text.
        if (before) before();
        FakeEngine::stream(request, onEvent, token);
    }
};

// The text of the preset is what a new run starts with, so tests can broadcast without setting a
// text.
AnnounceConfig broadcastConfig() {
    AnnounceConfig config;
    config.mode = AnnounceConfig::Mode::broadcast;
    config.org = "치과";
    config.presets = {{"안내", "잠시 안내 말씀드립니다."}};
    return config;
}

// The caller is a room like the others but cannot be called. The automatic call of the second step
// goes to autoCallRoom with the first quick call as its words.
AnnounceConfig messengerConfig() {
    AnnounceConfig config;
    config.mode = AnnounceConfig::Mode::messenger;
    config.org = "치과";
    config.rooms = std::vector<AnnounceConfig::Room>{
        {"desk", "접수", "person.3"}, {"room1", "1진료실", "house"}, {"room2", "2진료실", "house"}};
    config.caller = "desk";
    config.autoCallRoom = "room1";
    config.quickCalls = std::vector<std::string>{"다음 환자분 오셨어요"};
    return config;
}

// Three steps by default: choosing the text, making the reading, broadcasting. With fewer, the
// actions that belong to a missing step must do nothing.
vel::Scenario scenarioOf(const AnnounceConfig& config, int steps = 3) {
    vel::Scenario scenario;
    scenario.id = "t.announce";
    scenario.title = "방송";
    scenario.flow = vel::FlowKind::announce;
    for (int step = 0; step < steps; ++step)
        scenario.steps.push_back({"단계 " + std::to_string(step + 1), ""});
    scenario.config = config;
    return scenario;
}

// A clock the test holds: every sleep moves it on at once, unless a hook says otherwise.
struct TestClock {
    // Guards the time and the recorded sleeps, which the signal's task and the test use from
    // different threads.
    std::mutex lock;
    SystemClock::time_point now = beforeThree;
    std::vector<double> sleeps;
    // Called with each sleep's seconds before the clock moves; may block on the token.
    std::function<void(double, const quarn::CancelToken&)> hook;

    // Both functions keep a pointer to this object, so it has to outlive every task that was given
    // the clock.
    vel::ChimeClock clock() {
        return {[this] {
                    std::lock_guard guard(lock);
                    return now;
                },
                [this](std::chrono::duration<double> interval, const quarn::CancelToken& token) {
                    std::function<void(double, const quarn::CancelToken&)> call;
                    {
                        std::lock_guard guard(lock);
                        sleeps.push_back(interval.count());
                        // The hook is copied under the lock and called after it is released. A
                        // hook may block for a long time or take the same lock to move the clock,
                        // which would deadlock if it were still held here.
                        call = hook;
                    }
                    if (call) call(interval.count(), token);
                    std::lock_guard guard(lock);
                    // The clock moves after the hook has returned, so time added by a hook comes
                    // on top of the interval.
                    now += std::chrono::duration_cast<SystemClock::duration>(interval);
                }};
    }
};

using quarntest::eventually;

// Neural speech on the stand-in worker, a player on a clock the test moves, scripted engines.
class AnnounceRunTest : public neuraltest::NeuralVoiceTest {
  protected:
    void SetUp() override {
        // The queue is shared by the whole program, so it is installed once, at the first test,
        // and kept for the others.
        static bool queueInstalled = [] {
            quarn::MainQueue::setShared(std::make_shared<quarn::ManualMainQueue>());
            return true;
        }();
        (void)queueInstalled;
        NeuralVoiceTest::SetUp();
        environment.memoryGB("32");
        // voiceModels() is virtual and is called from SetUp, not from a constructor, so a derived
        // fixture can change which voices are installed.
        installFake({{"secondsPerCharacter", 0.02}}, voiceModels());
    }

    virtual std::vector<vel::VoiceModel> voiceModels() const { return {vel::VoiceModel::qtts}; }

    std::shared_ptr<AnnounceRun> runOf(const AnnounceConfig& config, vel::Pace pace = vel::Pace::fast,
                                       int steps = 3) {
        vel::RunContext context;
        // No hub is set, so the engines that write readings are the ones a test gives with
        // setReader and setRemaker.
        context.pace = pace;
        return std::make_shared<AnnounceRun>(scenarioOf(config, steps), config, context,
                                             AnnounceRun::Seams{player, clock.clock()});
    }

    static std::vector<std::string> outputNames(const AnnounceRun& run) {
        std::vector<std::string> names;
        for (const auto& file : run.state().outputs().get())
            names.push_back(file.filename().string());
        return names;
    }

    // In manual mode the device takes samples when the test advances it, so playback does not
    // depend on real time.
    std::shared_ptr<quarn::NullAudioDevice> device =
        std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{.manual = true});
    std::shared_ptr<quarn::SoundPlayer> player =
        std::make_shared<quarn::SoundPlayer>(std::make_shared<quarn::AudioEngine>(device));
    // Shared by the runs of a test. One that starts a second signal must set the time again.
    TestClock clock;
};

TEST_F(AnnounceRunTest, AKoreanTextIsItsOwnReadingWithoutAnyModel) {
    auto run = runOf(broadcastConfig());
    // The scripted answer must not turn up anywhere. It is there so that a request made by mistake
    // would be seen in the result.
    auto reader = engineOf("r", "리더", {quarntest::FakeEngine::answer({"쓰면 안 됨"})});
    run->setReader(reader);
    EXPECT_EQ(run->text().get(), "잠시 안내 말씀드립니다.");
    // The reading is the trimmed text, while source keeps the text as typed. The run needs both:
    // one to speak, the other to notice a later change.
    run->setText("  잠시 안내 말씀드립니다. \n");
    run->makeReading();
    EXPECT_EQ(run->state().statusOf(1).kind, Kind::done);
    EXPECT_EQ(run->spoken().get(), "잠시 안내 말씀드립니다.");
    EXPECT_EQ(run->source().get(), "  잠시 안내 말씀드립니다. \n");
    EXPECT_FALSE(run->converted().get());
    EXPECT_FALSE(run->readingBy().get());
    EXPECT_TRUE(reader->requests().empty());
    EXPECT_TRUE(run->state().calls().get().empty());
    // A reading that needed no model counts as ready, yet not as converted, and names no engine.
    EXPECT_TRUE(run->readingReady());
    EXPECT_TRUE(run->canBroadcast());
    EXPECT_FALSE(run->canMakeReading());
    EXPECT_FALSE(run->textHasLatin());
    EXPECT_FALSE(run->leftoverNotice());

    // White space alone counts as no text. The step fails with a hint, and the panel of the
    // reading is hidden.
    run->setText("   ");
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).error, "방송할 문구가 없어요 — 예시를 고르거나 문구를 쓰세요");
    EXPECT_FALSE(run->showsReading()) << "a blank text shows no panel";
}

TEST_F(AnnounceRunTest, AnAnswerIsStoredWithoutQuotesAndBlankLines) {
    auto run = runOf(broadcastConfig());
    // The opening and closing quotes arrive in different pieces, so they can be removed only after
    // the answer has been put together.
    auto reader = engineOf("r", "로컬 모델",
                           {quarntest::FakeEngine::answer({"“응우옌 님, 2번 ", "진료실로 오세요.”\n\n"})});
    run->setReader(reader);
    const std::string text = "Nguyen 님, 2번 진료실로 오세요. ";
    run->setText(text);
    run->makeReading();
    ASSERT_EQ(run->state().statusOf(1).kind, Kind::done) << run->state().statusOf(1).error;
    EXPECT_EQ(run->spoken().get(), "응우옌 님, 2번 진료실로 오세요.");
    EXPECT_TRUE(run->converted().get());
    EXPECT_EQ(run->readingBy().get()->title, "로컬 모델");
    const auto requests = reader->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.system, std::string(AnnounceRun::readingPrompt));
    // A count of bytes that holds the prompt's wording fixed. Whoever changes the prompt on
    // purpose has to change this number too.
    EXPECT_EQ(std::string(AnnounceRun::readingPrompt).size(), 478u);
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages.front().content, text) << "sent as written";
    // The first reading asks at temperature 0; asking again, in the next test, uses 0.7 so that a
    // different answer can come out.
    EXPECT_EQ(request.temperature, 0);
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().what, "외국 이름 발음 바꾸기");
    EXPECT_TRUE(run->textHasLatin());
    EXPECT_TRUE(run->canRemake());

    // One outer pair of quotes goes, with the line breaks around it. The quotes inside the
    // sentence are part of it and stay.
    EXPECT_EQ(AnnounceRun::cleanedAnswer("\n\"그 \"말\" 그대로\"\n"), "그 \"말\" 그대로");
}

TEST_F(AnnounceRunTest, AskingAgainWarmsUpAndAsksTheRemakerFirst) {
    auto run = runOf(broadcastConfig());
    // The second answer is there to be left unused: it would show up as the reading if the wrong
    // engine were asked.
    auto reader =
        engineOf("r", "빠른 모델", {failing("서버가 닫혔다"), quarntest::FakeEngine::answer({"팜 님"})});
    auto remaker = engineOf("m", "큰 모델", {quarntest::FakeEngine::answer({"쩐 님"})});
    run->setReader(reader);
    run->setRemaker(remaker);
    run->setText("Tran 님");
    EXPECT_EQ(run->remakeTitle(), "큰 모델");
    run->makeReading();
    // With just one engine asked, its error is shown without a title in front. The title is added
    // when two have failed.
    EXPECT_EQ(run->state().statusOf(1).error, "서버가 닫혔다") << "one failure is its own error";
    EXPECT_EQ(run->missedBy().get(), std::vector<std::string>{"빠른 모델"});
    EXPECT_EQ(*run->readingNotice(),
              "빠른 모델가 이 문구의 읽을 문장을 만들지 못했어요 — 아래 칸에 직접 쓰세요");
    // A first attempt does not turn to the remaker, even when the reader fails.
    EXPECT_TRUE(remaker->requests().empty());

    // The same text was asked before, though without success, so this counts as asking again and
    // the remaker goes first.
    run->makeReading();
    ASSERT_EQ(run->state().statusOf(1).kind, Kind::done);
    EXPECT_EQ(run->spoken().get(), "쩐 님");
    ASSERT_EQ(remaker->requests().size(), 1u);
    EXPECT_EQ(remaker->requests().front().temperature, 0.7);
    EXPECT_EQ(reader->requests().size(), 1u) << "the remaker answered first";

    // A remake where both fail keeps the reading and says so.
    auto both = runOf(broadcastConfig());
    auto first = engineOf("m", "큰 모델", {failing("메모리가 모자라다")});
    auto second =
        engineOf("r", "빠른 모델",
                 {quarntest::FakeEngine::answer({"팜 님"}), quarntest::FakeEngine::answer({"\n\"\"\n"})});
    both->setReader(second);
    both->setRemaker(first);
    both->setText("Pham 님");
    both->makeReading();
    ASSERT_EQ(both->spoken().get(), "팜 님");
    both->remakeReading();
    // A failed remake must not cost the user the reading already there: the step stays done, the
    // old text remains, and the failure goes into the message.
    EXPECT_EQ(both->state().statusOf(1).kind, Kind::done);
    EXPECT_EQ(both->spoken().get(), "팜 님");
    EXPECT_FALSE(both->remaking().get());
    // Listed in the order they were asked, the remaker before the reader.
    EXPECT_EQ(both->missedBy().get(), (std::vector<std::string>{"큰 모델", "빠른 모델"}));
    EXPECT_EQ(both->state().message().get(), "다시 만들지 못했어요(큰 모델: 메모리가 모자라다 / 빠른 모델: "
                                             "빈 답을 줬어요) — 읽을 문장은 그대로예요");
}

TEST_F(AnnounceRunTest, BothEnginesFailingAreNamedInOrder) {
    auto run = runOf(broadcastConfig());
    run->setReader(engineOf("r", "빠른 모델", {quarntest::FakeEngine::answer({"  "})}));
    run->setRemaker(engineOf("m", "큰 모델", {failing("시간이 넘었다")}));
    run->setText("MRI 안내");
    run->makeReading();
    // The first attempt asks the reader alone. Its blank answer is not an exception, so there is
    // no cause to quote and the general text is used.
    EXPECT_EQ(run->state().statusOf(1).error, "읽을 문장을 만들지 못했어요 — 다시 해 보세요");
    run->makeReading();
    // Now both are asked and each reason gets its engine's title, with the blank answer put into
    // words as well.
    EXPECT_EQ(run->state().statusOf(1).error, "큰 모델: 시간이 넘었다 / 빠른 모델: 빈 답을 줬어요");
    EXPECT_EQ(*run->readingNotice(),
              "큰 모델와 빠른 모델가 이 문구의 읽을 문장을 만들지 못했어요 — 아래 칸에 직접 쓰세요");
    // The panel stays open after a failure so that a reading can be typed by hand, but without one
    // there is nothing to broadcast.
    EXPECT_TRUE(run->showsReading());
    EXPECT_FALSE(run->canBroadcast());
}

TEST_F(AnnounceRunTest, TheHubsLargeMainModelRemakesWhenTheFastEngineIsAnother) {
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    // 17 GB, well above the size from which the main model is used as a remaker.
    catalog->models.models = {quarn::ModelInfo::ollama("big:27b", "큰 모델", "f", 17'000'000'000, "license",
                                                       std::nullopt, false, false, false)};
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "big:27b";
    plan.embed = "embed:1";
    plan.context = 8192;
    auto backend = std::make_shared<quarntest::ScriptedBackend>();
    vel::RunContext context;
    context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient("http://127.0.0.1:9"),
                                                   true, true, backend);
    auto config = broadcastConfig();
    AnnounceRun run(scenarioOf(config), config, context);
    quarn::TextRequest request;
    request.system = AnnounceRun::readingPrompt;
    request.messages.push_back(quarn::ChatMessage::user("Tran 님"));
    const auto fresh = run.readers(false, request);
    // A first reading gets one engine. Asking again puts the main model before that same engine,
    // which stays as the second choice.
    ASSERT_EQ(fresh.size(), 1u);
    const auto again = run.readers(true, request);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.front()->label().title, "큰 모델");
    EXPECT_EQ(again.back()->label().id, fresh.front()->label().id);
    run.setText("Tran 님");
    EXPECT_EQ(run.remakeTitle(), "큰 모델");

    // The hub shares this catalog, so the new size counts at the next call. One byte under
    // 7,000,000,000 is enough to drop the main model.
    catalog->models.models.front().bytes = 6'999'999'999;
    EXPECT_EQ(run.readers(true, request).size(), 1u) << "a main model of 7 GB or less is no remaker";
}

TEST_F(AnnounceRunTest, ATextChangedWhileTheModelWritesFailsTheStep) {
    auto run = runOf(broadcastConfig());
    auto reader = std::make_shared<HookEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({"쩐 님"})});
    // The run holds its reader. A strong pointer back to the run would form a ring, and neither
    // would be freed.
    reader->before = [weak = std::weak_ptr<AnnounceRun>(run)] {
        if (auto held = weak.lock()) held->setText("Pham 님");
    };
    run->setReader(reader);
    run->setText("Tran 님");
    run->makeReading();
    // The answer belongs to the old text, so it is thrown away. Stored, it would be broadcast
    // under a text it does not fit.
    EXPECT_EQ(run->state().statusOf(1).error,
              "문구가 바뀌었어요 — [발음 바꾸기]로 읽을 문장을 다시 만드세요");
    EXPECT_TRUE(run->spoken().get().empty());
    EXPECT_FALSE(run->asked().get()) << "the change forgot what was asked";
}

TEST_F(AnnounceRunTest, LeftoverWordsAndHandEdits) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"MRI 촬영 전 안내", {"MRI"}},
        {"(CT)와 X-ray, 3번 방!", {"CT)와", "X-ray"}},
        {"2번 진료실, 10:30에 오세요.", {}},
        {"응우옌\u00A0님", {}},
        {"", {}},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(AnnounceRun::leftoverWords(text), words) << text;
    EXPECT_TRUE(AnnounceRun::hasLatinLetters("가a"));
    // Letters are judged as whole characters. An e with a combining accent is one character and
    // does not count as a plain Latin letter.
    EXPECT_FALSE(AnnounceRun::hasLatinLetters("e\u0301 가\r\n"));

    auto run = runOf(broadcastConfig());
    // The model returns the text unchanged. The reading is still accepted, and the notice leaves
    // it to the user what to do about MRI.
    run->setReader(engineOf("r", "로컬 모델", {quarntest::FakeEngine::answer({"MRI 촬영 전 안내"})}));
    run->setText("MRI 촬영 전 안내");
    run->makeReading();
    ASSERT_TRUE(run->leftoverNotice());
    EXPECT_EQ(*run->leftoverNotice(),
              "한글로 바꾸지 못한 글자가 남았어요: MRI — 그대로 방송하거나 고치거나 [다시 만들기]");

    run->editReading(run->spoken().get());
    EXPECT_FALSE(run->edited().get()) << "the same reading changes nothing";
    // Emptying the field fails the reading step but leaves the text step done, as the text itself
    // is still good.
    run->editReading("");
    EXPECT_EQ(run->state().statusOf(0).kind, Kind::done);
    EXPECT_EQ(run->state().statusOf(1).error, "읽을 문장이 비었어요 — 직접 쓰거나 [발음 바꾸기]를 다시");
    EXPECT_EQ(*run->readingNotice(), "읽을 문장이 비었어요 — 아래 칸에 직접 쓰세요");
    // A reading typed by hand repairs the failed step. It is marked as edited and no longer names
    // a model, since none wrote it.
    run->editReading("엠알아이 촬영 전 안내");
    EXPECT_EQ(run->state().statusOf(1).kind, Kind::done);
    EXPECT_TRUE(run->edited().get());
    EXPECT_FALSE(run->readingBy().get());
    EXPECT_TRUE(run->canBroadcast());
}

TEST_F(AnnounceRunTest, BroadcastsAreNumberedAndBeginWithTheChime) {
    auto run = runOf(broadcastConfig());
    // Going through the steps makes the first broadcast; the two calls below make the second and
    // third, each with a file name of its own.
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(2).error;
    ASSERT_TRUE(run->lastBroadcast().get());
    EXPECT_EQ(run->lastBroadcast().get()->spoken, "잠시 안내 말씀드립니다.");
    run->broadcast();
    run->broadcast();
    EXPECT_EQ(outputNames(*run), (std::vector<std::string>{"방송.m4a", "방송-2.m4a", "방송-3.m4a"}));
    EXPECT_EQ(run->lastBroadcast().get()->file.filename(), "방송-3.m4a");
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.front().what, "방송 \"잠시 안내 말씀드립니다.\"");
    EXPECT_EQ(calls.front().label.title, "Qwen3-TTS");

    const auto samples = run->speak("안녕", "시험.m4a", "시험");
    const auto chime = quarn::AudioKit::chime(44'100);
    // 3 x 24,255 + 11,025 = 83,790 samples, which is 1.9 seconds at 44,100 a second.
    ASSERT_EQ(chime.size(), 3u * 24'255 + 11'025);
    // Longer than the chime and the closing silence together, so there must be speech between
    // them.
    ASSERT_GT(samples.size(), chime.size() + 13'230);
    EXPECT_TRUE(std::equal(chime.begin(), chime.end(), samples.begin()));
    // The recording ends in 13,230 zero samples, 0.3 seconds of silence.
    EXPECT_TRUE(std::all_of(samples.end() - 13'230, samples.end(), [](float sample) { return sample == 0; }));

    const auto file = run->lastBroadcast().get()->file;
    const auto buffer = quarn::AudioKit::read(file);
    EXPECT_EQ(buffer->format().sampleRate, 44'100);
    EXPECT_EQ(buffer->format().channels, 1u);
    // The check reports the text, the reading and the length of the last broadcast, not of all
    // three.
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    ASSERT_EQ(verdict.lines.size(), 3u);
    EXPECT_EQ(verdict.lines[0], "원문: 잠시 안내 말씀드립니다.");
    EXPECT_EQ(verdict.lines[1], "읽을 문장: 잠시 안내 말씀드립니다.");
    EXPECT_TRUE(verdict.lines[2].starts_with("방송 길이: "));
    EXPECT_FALSE(run->playing().get()) << "nothing plays at the fast pace";
}

class AnnounceWithoutVoiceTest : public AnnounceRunTest {
  protected:
    // With no voice installed, everything up to the broadcast works and the last step is the one
    // that fails.
    std::vector<vel::VoiceModel> voiceModels() const override { return {}; }
};

TEST_F(AnnounceWithoutVoiceTest, TheBroadcastFailsAndNothingChanges) {
    // Live pace would play the sound, so a playing flag that stays off shows that the failure came
    // before playback.
    auto run = runOf(broadcastConfig(), vel::Pace::live);
    EXPECT_FALSE(run->runAll());
    EXPECT_EQ(run->state().statusOf(2).error, "목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
    EXPECT_FALSE(run->lastBroadcast().get());
    EXPECT_FALSE(run->playing().get());
    EXPECT_EQ(run->verify().lines, std::vector<std::string>{"아직 방송하지 않았어요"});
}

TEST_F(AnnounceRunTest, TheNextHourIsKoreanTimeWhateverTheMachinesZone) {
    const char* previous = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string kept = previous ? previous : "";
    for (const char* zone : {"UTC", "America/New_York"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // The constant lies one second before three o'clock in Seoul, so the next hour is one
        // second away in either zone.
        EXPECT_EQ(AnnounceRun::nextFullHour(beforeThree), beforeThree + std::chrono::seconds(1)) << zone;
        EXPECT_EQ(AnnounceRun::seoulHour(beforeThree + std::chrono::seconds(1)), 15) << zone;
        // Nine hours and one second later it is midnight in Seoul, which reads as 0 and not 24.
        EXPECT_EQ(AnnounceRun::seoulHour(beforeThree + std::chrono::hours(9) + std::chrono::seconds(1)), 0)
            << zone;
        const auto exact = beforeThree + std::chrono::seconds(1);
        // On the full hour itself the answer is the next one. Otherwise a signal that has just
        // been given would be due again at once.
        EXPECT_EQ(AnnounceRun::nextFullHour(exact), exact + std::chrono::hours(1)) << "strictly after";
    }
    // A variable that was not set is removed again, as an empty TZ is not the same as none.
    if (previous) {
        ::setenv("TZ", kept.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(AnnounceRunTest, SwitchingOnTwiceLeavesOneTaskAndStopEndsIt) {
    auto run = runOf(broadcastConfig());
    clock.hook = [](double seconds, const quarn::CancelToken& token) {
        // Waiting for the hour blocks on the token until the task is cancelled. The short polls
        // for a busy run pass through.
        if (seconds != AnnounceRun::busyPollSeconds) quarn::sleepFor(std::chrono::hours(1), token);
    };
    run->setHourlyChime(true);
    // The first task is kept at hand, because switching on again replaces what chimeTask()
    // returns.
    const auto first = run->chimeTask();
    run->setHourlyChime(true);
    ASSERT_TRUE(first && run->chimeTask());
    // Two living tasks would announce the same hour twice, so the old one has to end while the new
    // one goes on.
    EXPECT_TRUE(eventually([&] { return first->isReady(); })) << "the first task ended";
    EXPECT_FALSE(run->chimeTask()->isReady());
    EXPECT_TRUE(run->hourlyChime().get());
    run->stop();
    // stop() cancels the waiting task, but unlike setHourlyChime(false) it leaves the switch on.
    EXPECT_TRUE(eventually([&] { return run->chimeTask()->isReady(); }));
    EXPECT_TRUE(run->hourlyChime().get()) << "stopping keeps the switch";
    EXPECT_TRUE(run->state().outputs().get().empty());
}

TEST_F(AnnounceRunTest, TheTimeSignalSpeaksTheHourAfterARunningStep) {
    auto run = runOf(broadcastConfig());
    // Atomic because the hook counts on the signal's thread while the test reads on its own.
    std::atomic<int> polls{0};
    std::atomic<int> longSleeps{0};
    // Marks a step as running, so that the signal finds the run busy when its hour comes.
    run->state().begin(0);
    clock.hook = [&](double seconds, const quarn::CancelToken& token) {
        if (seconds == AnnounceRun::busyPollSeconds) {
            // The step ends at the third poll. The signal must ask again until then and speak
            // right after.
            if (++polls == 3) run->state().finish(0);
            return;
        }
        // The first wait passes at once; the next hour never comes.
        if (longSleeps++ > 0) quarn::sleepFor(std::chrono::hours(1), token);
    };
    run->setHourlyChime(true);
    // Both conditions are needed: the call has been logged, and the signal is no longer in
    // progress.
    ASSERT_TRUE(eventually([&] { return !run->state().calls().get().empty() && !run->chiming().get(); }));
    EXPECT_EQ(polls.load(), 3) << "the signal waited for the step";
    EXPECT_EQ(run->state().calls().get().back().what, "시보 \"15시 정각입니다.\"");
    EXPECT_EQ(outputNames(*run), std::vector<std::string>{"시보.m4a"});
    {
        std::lock_guard guard(clock.lock);
        EXPECT_DOUBLE_EQ(clock.sleeps.front(), 1.0) << "14:59:59 in Seoul waits one second";
    }
    run->setHourlyChime(false);
    EXPECT_FALSE(run->hourlyChime().get());
    // The hook refers to local variables, and the clock is about to be set by hand, so the first
    // task must have ended.
    EXPECT_TRUE(eventually([&] { return run->chimeTask()->isReady(); }));

    // At 23:59:59 the hour is 0.
    auto late = runOf(broadcastConfig());
    {
        std::lock_guard guard(clock.lock);
        // Nine hours on from 14:59:59 is 23:59:59 in Seoul, one second before midnight.
        clock.now = beforeThree + std::chrono::hours(9);
    }
    // Lets the first long wait pass once more, this time for the second run.
    longSleeps = 0;
    late->setHourlyChime(true);
    ASSERT_TRUE(eventually([&] { return !late->state().calls().get().empty() && !late->chiming().get(); }));
    EXPECT_EQ(late->state().calls().get().back().what, "시보 \"0시 정각입니다.\"");
    late->stop();
    EXPECT_TRUE(eventually([&] { return late->chimeTask()->isReady(); }));
}

// The machine sleeps through three o'clock and wakes at 16:20: the signal follows the wall clock, skips the
// hours it missed instead of calling 16:20 "16시 정각", and speaks at five.
TEST_F(AnnounceRunTest, AnHourSleptThroughIsNotAnnouncedLate) {
    auto run = runOf(broadcastConfig());
    std::atomic<int> longSleeps{0};
    std::atomic<bool> slept{false};
    clock.hook = [&](double seconds, const quarn::CancelToken& token) {
        if (seconds == AnnounceRun::busyPollSeconds) return;
        // True for the first sleep alone. Adding 80 minutes to 14:59:59 gives 16:19:59, and the
        // second that was being waited for makes it 16:20:00.
        if (!slept.exchange(true)) {
            // Suspended: the wall clock moves on by far more than the wait.
            std::lock_guard guard(clock.lock);
            clock.now += std::chrono::minutes(80);
            return;
        }
        // After the first signal the next hour never comes.
        if (!run->state().calls().get().empty() && longSleeps++ > 0)
            quarn::sleepFor(std::chrono::hours(1), token);
    };
    run->setHourlyChime(true);
    ASSERT_TRUE(eventually([&] { return !run->state().calls().get().empty() && !run->chiming().get(); }));
    const auto calls = run->state().calls().get();
    // One signal, for five o'clock. Neither three nor four is made up for.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "시보 \"17시 정각입니다.\"");
    {
        std::lock_guard guard(clock.lock);
        // The wait is cut into slices, and the time is read anew after each. One long sleep until
        // five would not notice that the clock had jumped.
        for (double seconds : clock.sleeps)
            EXPECT_LE(seconds, AnnounceRun::chimeSliceSeconds.count()) << "the wait looks at the wall clock";
    }
    run->stop();
    EXPECT_TRUE(eventually([&] { return run->chimeTask()->isReady(); }));
}

TEST_F(AnnounceRunTest, TheMessengerOpensCallsAndSavesItsLog) {
    auto run = runOf(messengerConfig());
    EXPECT_EQ(run->room().get(), "desk");
    run->run(0);
    // Opening the messenger a second time does not add its two first messages again.
    run->run(0);
    ASSERT_EQ(run->chat().get().size(), 2u);
    EXPECT_EQ(run->chat().get()[0].text, "오늘 오전 예약 11명, 신환 2명입니다.");
    EXPECT_EQ(run->chat().get()[1].from, "1진료실");
    run->run(1);
    ASSERT_EQ(run->state().statusOf(1).kind, Kind::done) << run->state().statusOf(1).error;
    // The number is the place of the call in the chat: two messages came before it, so its file is
    // number 3.
    EXPECT_EQ(outputNames(*run), std::vector<std::string>{"호출-3.m4a"});
    const auto call = run->chat().get().back();
    // The title of the room is put in front of the words, since the call names whom it is for.
    EXPECT_EQ(call.text, "1진료실, 다음 환자분 오셨어요");
    EXPECT_TRUE(call.spoken);
    // A call moves the view to the room that was called, while a typed line, further down, leaves
    // it where it is.
    EXPECT_EQ(run->room().get(), "room1");
    EXPECT_FALSE(run->calling().get());

    run->send("소독 끝났어요", "room2", false);
    // A typed line may go to a room that is not in the list. A spoken call to such a room is
    // refused.
    run->send("확인", "nowhere", false);
    EXPECT_EQ(run->room().get(), "room1") << "a typed line leaves the room";
    run->run(2);
    const auto log = quarntest::readFile(run->state().outputFolder() / "메신저-기록.txt");
    std::vector<std::string> lines;
    // Splits the log at its line breaks. The loop also runs when start equals the size, so a line
    // break at the end would count as a further, empty line; five lines therefore mean that there
    // is none.
    for (size_t start = 0; start <= log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << log;
    const std::string time = call.time;
    EXPECT_EQ(lines[0], "[" + run->chat().get()[0].time + "] 접수: 오늘 오전 예약 11명, 신환 2명입니다.");
    EXPECT_EQ(lines[1],
              "[" + run->chat().get()[1].time + "] 1진료실: 임플란트 2차 끝났어요. 다음 환자 준비 부탁해요.");
    // A call is written with the caller and the loudspeaker, as its words already name the room. A
    // typed line to another room carries the room's title before the sender.
    EXPECT_EQ(lines[2], "[" + time + "] 접수 🔊 1진료실, 다음 환자분 오셨어요");
    EXPECT_EQ(lines[3], "[" + run->chat().get()[3].time + "] 2진료실 · 접수: 소독 끝났어요");
    // A room without a title is written by its id.
    EXPECT_EQ(lines[4], "[" + run->chat().get()[4].time + "] nowhere · 접수: 확인");
    // Hours and minutes with a colon between them, five characters.
    EXPECT_EQ(time.size(), 5u);
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"메시지 5개, 음성 호출 1개", "마지막: 확인"}));

    auto empty = runOf(messengerConfig());
    // Even without messages the check has its two lines; the second, for the last message, is
    // empty.
    EXPECT_EQ(empty->verify(), (vel::Verdict{false, {"메시지 0개, 음성 호출 0개", ""}}));
}

TEST_F(AnnounceRunTest, CallsAreRefusedForTheCallerAnUnknownRoomAndDuringACall) {
    auto run = runOf(messengerConfig(), vel::Pace::live);
    // Gives back the text of the refusal, or a marker when the call went through, so that an
    // accepted call shows up as a plain difference.
    const auto refusal = [&](const std::string& room) {
        try {
            run->send("오세요", room, true);
        } catch (const quarn::QuarnError& error) {
            return error.message;
        }
        return std::string("(없음)");
    };
    // A known room is named by its title, an unknown one by its id, for want of anything better.
    EXPECT_EQ(refusal("desk"), "접수는 부를 수 없다 — 부르는 쪽(caller)이거나 방 목록에 없다");
    EXPECT_EQ(refusal("lab9"), "lab9는 부를 수 없다 — 부르는 쪽(caller)이거나 방 목록에 없다");

    // At live pace send() returns when the call has been played, so it needs a thread of its own
    // while the test looks at the run in the middle of the call.
    std::thread first([&] { run->send("오세요", "room2", true); });
    // Playing: the device has begun to take the samples.
    ASSERT_TRUE(eventually([&] {
        // Each try moves the device by one block, until the player reports that it has got past
        // the start.
        device->advance(quarn::NullAudioDevice::blockFrames);
        return player->position().value_or(0) > 0;
    }));
    EXPECT_TRUE(run->playing().get());
    EXPECT_TRUE(run->calling().get());
    // A second call is turned down and not queued. It does not change the room either, as the last
    // line shows.
    EXPECT_EQ(refusal("room1"), "다른 호출이 끝난 뒤에 부를 수 있다");
    // Ends the playback and with it the waiting send(), so the thread can be joined. Nobody
    // advances the device any more, so the call would not end by itself.
    run->stop();
    first.join();
    EXPECT_FALSE(run->calling().get());
    EXPECT_FALSE(run->playing().get());
    EXPECT_EQ(run->room().get(), "room2");
}

TEST_F(AnnounceRunTest, AScenarioWithFewerStepsReadsTheMissingOnesAsWaiting) {
    auto run = runOf(broadcastConfig(), vel::Pace::fast, 1);
    // The text step exists and is done by this call, while the reading has no step to run in, so
    // no reading is stored.
    run->makeReading();
    EXPECT_EQ(run->state().statusOf(0).kind, Kind::done);
    EXPECT_TRUE(run->spoken().get().empty()) << "there is no reading step to run";
    EXPECT_FALSE(run->showsReading());
    // It can still be asked for, as there is no reading yet. The request just leads nowhere in
    // this scenario.
    EXPECT_TRUE(run->canMakeReading());
    EXPECT_FALSE(run->canBroadcast());
    // Neither this call nor the edit below may throw or leave anything behind when their step does
    // not exist.
    run->broadcast();
    EXPECT_TRUE(run->state().outputs().get().empty());
    run->editReading("x");
    EXPECT_TRUE(run->spoken().get().empty());
}

} // namespace
