/*
 * Runs a three-step briefing flow (check, write, read aloud) against a scripted chat server, a
 * scripted speech worker and an audio device whose clock the test moves. The fixture builds the
 * run: the chat answers are used up in order, first the briefing, then one translation per
 * language other than Korean. The writing step turns the answer into text files, the reading step
 * turns those texts into audio, and the self-check reports on the result. Tests look at the run
 * from outside, through its observable values, the files it lists and the requests the two fake
 * services received. The playback test also needs threads, because a play call lasts as long as
 * its turn.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/BriefingFlow.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Voice/voice-neural/NeuralVoiceFixture.h"
#include "common/Eventually.h"
#include "common/FakeTranslationBackend.h"
#include "common/TempDir.h"
#include "common/WithoutMLX.h"

namespace {

namespace fs = std::filesystem;
using quarn::TranslationRoute;
using vel::BriefingConfig;
using vel::BriefingRun;
using Status = quarn::TranslationBackend::Status;

constexpr const char* mainModel = "qwen3.5:9b";
constexpr const char* mainTitle = "Qwen3.5 9B";

// The pieces are parts of one answer and are joined as they stand, so a space between two words
// has to be inside one of the pieces.
nlohmann::json answer(const std::vector<std::string>& pieces) {
    return {{"content", pieces}};
}

// The translator expects JSON inside the message text, so the object is dumped to a string first.
// The list holds one entry for each briefing line that is not blank, in the same order.
nlohmann::json items(const std::vector<std::string>& texts) {
    return {{"content", {nlohmann::json{{"items", texts}}.dump()}}};
}

vel::Scenario scenarioOf(const BriefingConfig& config) {
    vel::Scenario scenario;
    scenario.id = "t.briefing";
    scenario.title = "브리핑";
    scenario.flow = vel::FlowKind::briefing;
    // The tests address these steps by position: 0 checks, 1 writes and translates, 2 makes the
    // voices.
    scenario.steps = {{"확인", ""}, {"브리핑 쓰기", ""}, {"읽어 주기", ""}};
    scenario.config = config;
    return scenario;
}

BriefingConfig tbmOf(std::vector<std::string> languages) {
    BriefingConfig config;
    config.mode = BriefingConfig::Mode::tbm;
    config.task = "랙 설치";
    config.languages = std::move(languages);
    config.instructions = "너는 현장 책임자다.";
    return config;
}

// Neural speech on the stand-in worker, a stand-in model server and a player on a clock the test moves.
class BriefingRunTest : public neuraltest::NeuralVoiceTest {
  protected:
    void SetUp() override {
        // A function-local static is initialised once per process, so the tests of this fixture
        // share a single manual queue instead of replacing it under objects that may still refer
        // to it.
        static bool queueInstalled = [] {
            quarn::MainQueue::setShared(std::make_shared<quarn::ManualMainQueue>());
            return true;
        }();
        (void)queueInstalled;
        NeuralVoiceTest::SetUp();
        // With 32 GiB the Qwen voice runs but Nepali gets none, since that needs 60 GiB. The first
        // test relies on this split.
        environment.memoryGB("32");
        installFake({{"record", true}, {"secondsPerCharacter", 0.02}}, {vel::VoiceModel::qtts});
        // With the system translator unsupported, translations go to the chat model, so they use
        // up scripted answers and carry the AI route.
        backend->scriptedStatus = Status::unsupported;
    }

    // The answers in turn; a list, since a braced single json is that json to clang, an array to GCC.
    std::shared_ptr<BriefingRun> runOf(const BriefingConfig& config, std::vector<nlohmann::json> chat,
                                       vel::Pace pace = vel::Pace::fast) {
        // Assigning here destroys the server of an earlier run, so a test that calls this twice
        // must be done with the first run's requests by then.
        server = std::make_unique<fakeollama::FakeOllama>(
            fakeollama::FakeOllama::withModels({mainModel}, {{"chat", std::move(chat)}}));
        // The model list is filled by hand. The title given here is the name that the run's error
        // messages show to the user.
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama(mainModel, mainTitle, "qwen", 1'000'000, "license",
                                                           std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = mainModel;
        plan.embed = "embed:1";
        plan.context = 8192;
        vel::RunContext context;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                       false, true);
        context.pace = pace;
        // The run shares the fixture's backend and player, which lets a test script the one and
        // watch the other while the run uses them.
        return std::make_shared<BriefingRun>(scenarioOf(config), config, context,
                                             BriefingRun::Seams{backend, player});
    }

    // Keeps the order in which the run lists its files, so the comparisons also check the order of
    // saving.
    std::vector<std::string> outputNames(const BriefingRun& run) const {
        std::vector<std::string> names;
        for (const auto& file : run.state().outputs().get())
            names.push_back(file.filename().string());
        return names;
    }

    std::shared_ptr<quarntest::FakeTranslationBackend> backend =
        std::make_shared<quarntest::FakeTranslationBackend>();
    // In manual mode no audio time passes until a test calls advance. The device must stay
    // declared above the player, whose initialiser uses it.
    std::shared_ptr<quarn::NullAudioDevice> device =
        std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{.manual = true});
    std::shared_ptr<quarn::SoundPlayer> player =
        std::make_shared<quarn::SoundPlayer>(std::make_shared<quarn::AudioEngine>(device));
    std::unique_ptr<fakeollama::FakeOllama> server;
};

TEST_F(BriefingRunTest, ATeamBriefingIsWrittenTranslatedAndSpokenWhereAVoiceReadsTheLanguage) {
    const std::string brief = "오늘은 랙 두 대를 설치합니다.\n14:30에 모여서 안전 장비를 "
                              "확인합니다.\n\n무거운 것은 네 명이 듭니다.";
    // Answers in order: briefing, Chinese, Nepali. The spaces in front and the newline at the end
    // of the briefing are there to be trimmed.
    auto run = runOf(
        tbmOf({"ko", "zh-Hans", "ne"}),
        {answer({"  오늘은 랙 두 대를",
                 " 설치합니다.\n14:30에 모여서 안전 장비를 확인합니다.\n\n무거운 것은 네 명이 듭니다.\n"}),
         items({"今天安装两台机柜。", "下午2点30分集合检查安全装备。", "重物由四个人抬。"}),
         items({"आज दुई र्‍याक जडान गर्छौं।", "२:३० मा भेला हुन्छौं।",
                "भारी सामान चार जनाले उठाउँछन्।"})});
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;

    // The rewritten time is already in the stored briefing, not just in the speech: 14:30 becomes
    // 2:30 in the afternoon (14 - 12 = 2). The blank line survives.
    EXPECT_EQ(run->brief().get(), "오늘은 랙 두 대를 설치합니다.\n오후 2시 30분에 모여서 안전 장비를 "
                                  "확인합니다.\n\n무거운 것은 네 명이 듭니다.");
    const auto chats = server->requests("/api/chat");
    // One request writes the briefing and two translate it; Korean needs none.
    ASSERT_EQ(chats.size(), 3u);
    const auto request = chats[0].json();
    EXPECT_EQ(request["messages"][0]["content"], "너는 현장 책임자다.");
    EXPECT_EQ(request["messages"][1]["content"], "랙 설치");
    EXPECT_EQ(request["options"]["temperature"], 0.2);
    // The lines are numbered for the translator. The text has four lines with the blank one, so
    // the last line gets number 3 only if the blank is dropped before counting.
    EXPECT_NE(chats[1].json()["messages"].back()["content"].get<std::string>().find("3. 무거운 것은"),
              std::string::npos)
        << "blank lines are not sent";

    const auto languages = run->languages().get();
    // Only the translated languages are listed here. Korean is the briefing itself and has no
    // entry.
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].language, "zh-Hans");
    EXPECT_EQ(languages[0].route, TranslationRoute::ai);
    EXPECT_TRUE(languages[0].hasVoice) << "its first two letters are a Qwen voice language";
    ASSERT_TRUE(languages[0].audio);
    EXPECT_FALSE(languages[1].hasVoice) << "ne below 60 GiB";
    EXPECT_FALSE(languages[1].audio);
    EXPECT_FALSE(run->translating().get());
    // Texts come first because the writing step saves them, then the audio of the reading step.
    // Nepali has a text but no audio file.
    EXPECT_EQ(outputNames(*run),
              (std::vector<std::string>{"브리핑-한국어.txt", "브리핑-zh-Hans.txt", "브리핑-ne.txt",
                                        "브리핑-한국어.m4a", "브리핑-zh-Hans.m4a"}));
    // The translated file is made of the three returned items joined by newlines, so the blank
    // line of the Korean text does not reappear.
    EXPECT_EQ(quarntest::readFile(*run->state().folder().get() / "브리핑-ne.txt"),
              "आज दुई र्‍याक जडान गर्छौं।\n२:३० मा भेला हुन्छौं।\nभारी सामान "
              "चार "
              "जनाले "
              "उठाउँछन्।");

    const auto audio = quarn::AudioKit::read(*run->spoken().get());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->format().sampleRate, 22050);
    EXPECT_EQ(audio->format().channels, 1u);
    // Three spoken lines, each in the ai voice at pitch 1 and rate 0.5 in its locale.
    const auto spoken = requests();
    // Three non-blank lines times two languages with a voice makes six requests. Korean takes 0 to
    // 2 and Chinese starts at 3.
    ASSERT_EQ(spoken.size(), 6u);
    EXPECT_EQ(spoken[0]["text"], "오늘은 랙 두 대를 설치합니다.");
    EXPECT_EQ(spoken[3]["text"], "今天安装两台机柜。");

    std::vector<std::string> whats;
    for (const auto& call : run->state().calls().get())
        whats.push_back(call.what);
    // One entry per model task, not per request: the three spoken lines of a language count as a
    // single reading.
    EXPECT_EQ(whats, (std::vector<std::string>{"브리핑 작성", "중국어(간체) AI 번역 · 검수 필요",
                                               "네팔어 AI 번역 · 검수 필요", "한국어 낭독 만들기",
                                               "중국어 낭독 만들기"}));

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    ASSERT_EQ(verdict.lines.size(), 3u);
    // The briefing's lines are joined with a slash, and the blank line keeps its empty place,
    // hence two slashes in a row.
    EXPECT_EQ(
        verdict.lines[0],
        "브리핑: " +
            std::string("오늘은 랙 두 대를 설치합니다. / 오후 2시 30분에 모여서 안전 장비를 확인합니다. / "
                        " / 무거운 것은 네 명이 듭니다."));
    // A search from the end that may only match at position 0 is a starts-with test. The speaker
    // sign marks a language with audio; the next line says text only instead.
    EXPECT_EQ(verdict.lines[1].rfind("중국어(간체) [AI 번역 · 검수 필요] 🔊: 今天", 0), 0u)
        << verdict.lines[1];
    EXPECT_EQ(verdict.lines[2].rfind("네팔어 [AI 번역 · 검수 필요] 글만: ", 0), 0u) << verdict.lines[2];
}

TEST_F(BriefingRunTest, TheSelfCheckWantsMoreThanFortyCharactersAndOnlyKoreanNeedsNoTranslation) {
    // The limit is exclusive: 40 characters fail and 41 pass. Both runs finish their steps, so
    // only the self-check tells them apart.
    for (const auto& [brief, passes] : std::vector<std::pair<std::string, bool>>{
             {std::string(40, 'a'), false}, {std::string(41, 'a'), true}}) {
        auto run = runOf(tbmOf({"ko"}), {answer({brief})});
        ASSERT_TRUE(run->runAll()) << run->state().statusOf(2).error;
        EXPECT_EQ(server->requests("/api/chat").size(), 1u) << "no translation for Korean alone";
        EXPECT_TRUE(run->languages().get().empty());
        EXPECT_EQ(run->verify().passed, passes) << brief.size();
    }
}

// The self-check's line cuts the briefing at 120 characters a person sees: an emoji sequence at the cut
// stays whole.
TEST_F(BriefingRunTest, TheSelfCheckCutsTheBriefingAtWholeCharacters) {
    // Four emoji joined by three zero-width joiners: seven code points, 25 bytes in UTF-8, but one
    // character on screen.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    std::string brief;
    // 119 syllables plus the family make exactly 120 visible characters, so the cut falls right
    // behind the emoji. Counting bytes or code points would cut earlier or split it.
    for (int index = 0; index < 119; ++index)
        brief += "가";
    brief += family;
    for (int index = 0; index < 50; ++index)
        brief += "나";
    auto run = runOf(tbmOf({"ko"}), {answer({brief})});
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    const auto verdict = run->verify();
    ASSERT_FALSE(verdict.lines.empty());
    // Checks both sides of the cut: the whole sequence is kept and none of the 50 syllables after
    // it slips in.
    EXPECT_TRUE(verdict.lines[0].ends_with("가" + family)) << verdict.lines[0];
}

// A blank answer would otherwise be saved as an empty text and spoken as a silent file.
TEST_F(BriefingRunTest, ABlankAnswerFailsTheWritingStepAndNothingIsSavedOrSpoken) {
    // Blank in five ways: whitespace, no pieces at all, invisible characters (Hangul filler, word
    // joiner), bare terminal control sequences, and a lone dash. A plain whitespace trim would let
    // the last three through.
    for (const auto& pieces : std::vector<std::vector<std::string>>{
             {" \n\t", "  "}, {}, {"\u3164\u3164", "\u2060"}, {"\x1b[2J", "\x1b[H\x1b[0m"}, {"-"}}) {
        auto run = runOf(tbmOf({"ko"}), {answer(pieces)});
        EXPECT_FALSE(run->runAll());
        EXPECT_EQ(run->state().statusOf(1),
                  vel::StepStatus::failed(std::string(mainTitle) + "의 답이 비어 있어요 — 다시 해 보세요"));
        EXPECT_TRUE(outputNames(*run).empty());
        EXPECT_FALSE(run->spoken().get());
        // Asking for the reading step directly must fail too, as there is no briefing to read.
        run->run(2);
        EXPECT_EQ(run->state().statusOf(2).kind, vel::StepStatus::Kind::failed);
        EXPECT_TRUE(outputNames(*run).empty());
        EXPECT_FALSE(run->verify().passed);
    }
}

TEST_F(BriefingRunTest, AScheduleBecomesThePromptWithSpokenTimes) {
    // The file must exist before the run is built, because the schedule is checked right after
    // construction without running a step. The folder name matches the sample set in the
    // configuration.
    quarntest::writeFile(
        vel::AppPaths::samples() / "clinic-day" / "schedule.json",
        R"({"org": "밝은치과", "date": "2026-10-20", "weekday": "화", "staff": ["윤 원장", "실장"],
                             "appointments": [
                               {"time": "09:00", "minutes": 30, "patient": "김순자", "age": 72, "chair": 1,
                                "doctor": "윤 원장", "kind": "스케일링", "notes": "", "isNew": true},
                               {"time": "14:30", "minutes": 60, "patient": "이정호", "age": 58, "chair": 2,
                                "doctor": "윤 원장", "kind": "임플란트", "notes": "아스피린 확인", "isNew": false}]})");
    BriefingConfig config;
    config.mode = BriefingConfig::Mode::schedule;
    config.sampleSet = "clinic-day";
    config.instructions = "너는 치과 실장이다.";
    auto run = runOf(config, {answer({"브리핑"})});
    ASSERT_TRUE(run->schedule().get());
    // Full hours drop the minutes (09:00), empty notes leave no gap, and a first visit is marked
    // only where isNew is true.
    EXPECT_EQ(run->prompt(), "밝은치과 2026-10-20(화) 예약 2건, 근무: 윤 원장, 실장\n"
                             "오전 9시 (30분) 1번 체어 · 김순자(72세) · 스케일링 · 첫 방문\n"
                             "오후 2시 30분 (60분) 2번 체어 · 이정호(58세) · 임플란트 · 아스피린 확인");

    config.sampleSet = "missing-day";
    auto without = runOf(config, {answer({"브리핑"})});
    without->run(0);
    EXPECT_EQ(without->state().statusOf(0), vel::StepStatus::failed("예약 데이터가 없다 — 먼저 준비하세요"));
    {
        // Where the voice that reads the briefing cannot run, nothing is prepared for it: the voice is named.
        quarntest::WithoutMLX release("8");
        // The schedule is still missing here, yet the message is about the voice, so that check
        // comes before the one for the data.
        without->run(0);
        EXPECT_EQ(
            without->state().statusOf(0),
            vel::StepStatus::failed(
                "브리핑을 읽을 수 없다 — 이 컴퓨터에서는 Qwen3-TTS 0.6B를 쓸 수 없다 (Apple silicon 전용)"));
    }
    EXPECT_EQ(without->prompt(), "");
}

// A failed step keeps none of its files: the voices made before the failing one go with it, and the run
// no longer offers them to play; the texts of the writing step stay.
TEST_F(BriefingRunTest, AVoiceFailingOnTheSecondLanguageFailsTheStepWithAllItsVoices) {
    // Replaces the worker from SetUp. It fails on a text containing the given word, which is in
    // the first Japanese line, so the Korean and English voices are made before the failure.
    installFake({{"record", true}, {"secondsPerCharacter", 0.02}, {"failWord", "FAIL"}},
                {vel::VoiceModel::qtts});
    auto run = runOf(tbmOf({"en", "ja"}), {answer({"첫 줄입니다.\n둘째 줄입니다."}),
                                           items({"First.", "Second."}), items({"FAIL 一", "二"})});
    run->run(0);
    run->run(1);
    run->run(2);
    EXPECT_EQ(run->state().statusOf(2).kind, vel::StepStatus::Kind::failed);
    EXPECT_FALSE(run->spoken().get());
    const auto languages = run->languages().get();
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_FALSE(languages[0].audio);
    EXPECT_FALSE(languages[1].audio);
    EXPECT_EQ(outputNames(*run),
              (std::vector<std::string>{"브리핑-한국어.txt", "브리핑-en.txt", "브리핑-ja.txt"}));
    // The list alone would not prove the cleanup, so the disk is checked as well.
    EXPECT_FALSE(fs::exists(run->state().outputFolder() / "브리핑-한국어.m4a"));
}

// The player runs on its own thread.
using quarntest::eventually;

TEST_F(BriefingRunTest, PlayButtonsSwitchPauseAndResumeWhereTheyStopped) {
    auto run = runOf(tbmOf({"zh-Hans"}),
                     {answer({"오늘은 랙 두 대를 설치합니다. 모두 안전하게 일합시다. 장갑을 끼세요."}),
                      items({"今天安装两台机柜。"})});
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(2).error;
    const auto label = [&] { return run->turn().get().label; };
    run->play("xx");
    EXPECT_FALSE(label()) << "a language without audio plays nothing";

    // The call returns only when the turn ends or another language takes over, so it needs its own
    // thread.
    std::thread korean([&] { run->play("ko"); });
    EXPECT_TRUE(eventually([&] { return label() == "ko"; }));
    // The clock moves only when the test moves it.
    EXPECT_TRUE(eventually([&] {
        // Moves the clock one block per try until some Korean has been played; otherwise there
        // would be no position to keep at the switch.
        device->advance(quarn::NullAudioDevice::blockFrames);
        return player->position().value_or(0) > 0;
    }));

    std::thread chinese([&] { run->play("zh-Hans"); });
    EXPECT_TRUE(eventually([&] { return label() == "zh-Hans"; }));
    // This join can finish only because the Chinese turn ended the Korean call.
    korean.join();
    const auto kept = run->heldPositions().get();
    EXPECT_GT(kept.contains("ko") ? kept.at("ko") : 0, 0);
    EXPECT_TRUE(run->held("ko"));
    EXPECT_FALSE(run->held("zh-Hans"));

    std::thread back([&] { run->play("ko"); });
    EXPECT_TRUE(eventually([&] { return label() == "ko"; }));
    chinese.join();
    // The turn changes before the player is handed the samples.
    const int64_t resumeAt = kept.contains("ko") ? kept.at("ko") : -1;
    EXPECT_TRUE(eventually([&] { return player->from() == resumeAt; }))
        << "Korean resumes where it was interrupted: " << player->from() << " for " << resumeAt;
    // Resuming uses the kept position up, so the language no longer counts as held while it plays.
    EXPECT_FALSE(run->heldPositions().get().contains("ko"));

    // Quick presses on the playing language: pause, resume, … ending where an even count starts.
    for (int press = 0; press < 6; ++press) {
        // These calls return at once, unlike the one that started the turn. The clock stands still
        // meanwhile, so the audio cannot run out between two presses.
        run->play("ko");
        EXPECT_EQ(run->turn().get().paused, press % 2 == 0) << press;
        EXPECT_EQ(run->held("ko"), press % 2 == 0) << press;
    }
    EXPECT_EQ(label(), "ko");

    // Must come before the join: with the clock standing still the Korean turn would not end by
    // itself, and the join would wait forever.
    run->run(0);
    back.join();
    EXPECT_FALSE(label()) << "step 0 stops the playback";
    EXPECT_TRUE(run->heldPositions().get().empty());
}

} // namespace
