/*
 * Tests the briefing screen, first as a widget bound to a BriefingRun and then through the plain
 * functions that choose its texts, symbols and widths. The fixture supplies a fake voice, a fake
 * translation backend, a null audio device and, through runOf(), a fake model server with scripted
 * replies. One test walks a run through its three steps and checks which buttons and notes appear
 * after writing and after speaking, then plays and holds the Korean audio. Steps must go in order,
 * with settle() before the widgets are read.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QLayout>
#include <QScrollBar>
#include <QToolButton>
#include <memory>

#include <nlohmann/json.hpp>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/BriefingLook.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Screens/BriefingView.h"
#include "FakeOllama.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/voice-neural/NeuralVoiceFixture.h"
#include "common/FakeTranslationBackend.h"
#include "common/TempDir.h"

namespace {

using dravik::BriefingView;
using vel::BriefingConfig;
using vel::BriefingRun;

// The same name goes to the fake server, the catalog and the plan, which have to agree for a
// request to be answered.
constexpr const char* mainModel = "qwen3.5:9b";

class BriefingViewTest : public neuraltest::NeuralVoiceTest {
  protected:
    // The application is made before the base class sets up, so Qt is ready for whatever follows.
    // With the translation backend reporting unsupported, translations come from the chat model,
    // which is why the test with languages scripts replies for them.
    void SetUp() override {
        kittest::application();
        NeuralVoiceTest::SetUp();
        environment.memoryGB("32");
        installFake({{"secondsPerCharacter", 0.02}}, {vel::VoiceModel::qtts});
        backend->scriptedStatus = quarn::TranslationBackend::Status::unsupported;
    }

    // Each call replaces the fixture's server, and the hub of an earlier run keeps the old
    // address. A test may hold several runs, as the schedule test does, but must not step an
    // earlier one after calling this again.
    std::shared_ptr<BriefingRun> runOf(const BriefingConfig& config,
                                       nlohmann::json chat = nlohmann::json::array()) {
        server = std::make_unique<fakeollama::FakeOllama>(
            fakeollama::FakeOllama::withModels({mainModel}, {{"chat", std::move(chat)}}));
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama(mainModel, "Qwen3.5 9B", "qwen", 1'000'000,
                                                           "license", std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = mainModel;
        plan.embed = "embed:1";
        plan.context = 8192;
        vel::RunContext context;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                       false, true);
        context.pace = vel::Pace::fast;
        vel::Scenario scenario;
        scenario.id = "t.briefing";
        scenario.flow = vel::FlowKind::briefing;
        scenario.steps = {{"확인", ""}, {"브리핑", ""}, {"읽어 주기", ""}};
        scenario.config = config;
        return std::make_shared<BriefingRun>(scenario, config, context, BriefingRun::Seams{backend, player});
    }

    // Waits until the binding has no update pending, then gives Qt five more turns, because
    // applying an update can post layout work that changes sizes and scroll ranges.
    static void settle(BriefingView& view) {
        apptest::spinUntil([&] { return !view.binding().isPending(); });
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<quarntest::FakeTranslationBackend> backend =
        std::make_shared<quarntest::FakeTranslationBackend>();
    // Declared before the player because members are initialised in order and the player's engine
    // is built on this device.
    std::shared_ptr<quarn::NullAudioDevice> device =
        std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{.manual = true});
    std::shared_ptr<quarn::SoundPlayer> player =
        std::make_shared<quarn::SoundPlayer>(std::make_shared<quarn::AudioEngine>(device));
    std::unique_ptr<fakeollama::FakeOllama> server;
};

TEST_F(BriefingViewTest, TheScheduleColumnShowsTheDayOrTheTaskAndThePanelFitsTheMode) {
    quarntest::writeFile(vel::AppPaths::samples() / "clinic-day" / "schedule.json",
                         R"({"org": "밝은치과", "date": "2026-10-20", "weekday": "화", "staff": [],
                             "appointments": [
                               {"time": "09:00", "minutes": 30, "patient": "김순자", "age": 72, "chair": 1,
                                "doctor": "윤 원장", "kind": "스케일링", "notes": "", "isNew": true},
                               {"time": "14:30", "minutes": 60, "patient": "이정호", "age": 58, "chair": 2,
                                "doctor": "윤 원장", "kind": "임플란트", "notes": "아스피린 확인", "isNew": false}]})");
    BriefingConfig schedule;
    schedule.mode = BriefingConfig::Mode::schedule;
    schedule.sampleSet = "clinic-day";
    BriefingView day(runOf(schedule), Qt::darkCyan);
    // Each appointment is flattened to time, chair, name with age, and kind, followed by its
    // remark. The first is new and has empty notes, so "첫 방문" appears and no blank entry; the
    // second is not new and shows "아스피린 확인". Length and doctor are left out.
    EXPECT_EQ(day.scheduleTexts(),
              (QStringList{"2026-10-20 (화) · 예약 2건", "09:00", "1번", "김순자 (72)", "스케일링", "첫 방문",
                           "14:30", "2번", "이정호 (58)", "임플란트", "아스피린 확인"}));
    EXPECT_EQ(day.panel()->width(), 520);
    EXPECT_TRUE(day.briefText()->showsPlaceholder());
    EXPECT_EQ(day.briefText()->placeholder(), "[시작] → [다음: 브리핑]을 누르면 로컬 모델이 씁니다");
    EXPECT_EQ(day.koreanButton(), nullptr);

    BriefingConfig tbm;
    tbm.mode = BriefingConfig::Mode::tbm;
    tbm.task = "랙 설치";
    BriefingView task(runOf(tbm), Qt::darkCyan);
    EXPECT_EQ(task.scheduleTexts(), (QStringList{"오늘 작업", "랙 설치"}));
    EXPECT_EQ(task.panel()->width(), 640);

    // Without a task the column stays empty: the heading "오늘 작업" is dropped along with the text it
    // would introduce.
    tbm.task.reset();
    BriefingView nothing(runOf(tbm), Qt::darkCyan);
    EXPECT_TRUE(nothing.scheduleTexts().isEmpty());
}

TEST_F(BriefingViewTest, CardsShowPlayButtonsOnceSpokenAndTextOnlyWithoutAVoice) {
    BriefingConfig tbm;
    tbm.mode = BriefingConfig::Mode::tbm;
    tbm.task = "랙 설치";
    tbm.languages = {"zh-Hans", "ne"};
    // Replies are listed in the order they are needed: the Korean briefing, then the Chinese and
    // the Nepali translation. The translations are JSON dumped to a string, since a chat reply
    // carries its structured content as text.
    nlohmann::json chat{
        {{"content", {"오늘은 랙 두 대를 설치합니다. 모두 장갑을 끼고 안전하게 일합시다."}}},
        {{"content", {nlohmann::json{{"items", {"今天安装两台机柜。"}}}.dump()}}},
        {{"content", {nlohmann::json{{"items", {"आज दुई र्‍याक।"}}}.dump()}}}};
    auto run = runOf(tbm, chat);
    BriefingView view(run, Qt::darkCyan);
    view.resize(1200, 700);
    view.show();
    run->run(0);
    run->run(1);
    settle(view);
    ASSERT_EQ(view.cards().size(), 2u);
    // After writing, neither kind of button exists yet. The Chinese card merely lacks audio so
    // far, whereas the Nepali one already says that it will have text alone.
    EXPECT_EQ(view.cards()[0].play, nullptr) << "no audio yet";
    EXPECT_EQ(view.cards()[0].noVoice, nullptr) << "it will have a voice";
    ASSERT_NE(view.cards()[1].noVoice, nullptr);
    EXPECT_EQ(view.cards()[1].noVoice->text(), "목소리 없음 · 글만");
    EXPECT_EQ(view.koreanButton(), nullptr) << "however long the briefing already is";
    EXPECT_TRUE(view.writingCard()->isHidden());
    // Read down to the end, so that the return to the top below is seen.
    view.resize(1200, 260);
    settle(view);
    QScrollBar* bar = view.panel()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0) << "the panel must be taller than its view for the check below";

    // Speaking adds the Korean button and the one on the Chinese card. The Nepali card still has
    // none, as there is no voice for it.
    run->run(2);
    settle(view);
    ASSERT_NE(view.koreanButton(), nullptr);
    ASSERT_NE(view.cards()[0].play, nullptr);
    EXPECT_EQ(view.cards()[1].play, nullptr);
    // Back to the top once spoken: the first piece of the panel at the top of the view.
    EXPECT_EQ(bar->value(), view.panel()->widget()->layout()->itemAt(0)->geometry().top());

    // The Korean button launches play(): playing shows the pause symbol, a second press holds it.
    auto* korean = view.koreanButton();
    EXPECT_EQ(korean->symbol(), "play.circle.fill");
    EXPECT_EQ(korean->button()->toolTip(), "처음부터 듣기");
    korean->button()->click();
    // Playback starts outside the click itself, so the symbol is awaited rather than read at once.
    // The note is hidden while playing and appears when playback is held, together with the
    // tooltip that offers to go on.
    ASSERT_TRUE(apptest::spinUntil([&] { return korean->symbol() == "pause.circle.fill"; }));
    EXPECT_EQ(korean->button()->toolTip(), "일시정지");
    EXPECT_TRUE(korean->note()->isHidden());
    korean->button()->click();
    ASSERT_TRUE(apptest::spinUntil([&] { return korean->symbol() == "play.circle.fill"; }));
    EXPECT_EQ(korean->button()->toolTip(), "이어 듣기");
    EXPECT_FALSE(korean->note()->isHidden());
    // The Korean audio is only held at this point, so the run is cancelled before the view and the
    // fixture's player are destroyed.
    run->cancelAll();
}

TEST_F(BriefingViewTest, TheScreenIsRegisteredForBriefingRuns) {
    dravik::ScreenRegistry registry;
    dravik::registerFlowScreens(registry);
    BriefingConfig tbm;
    tbm.mode = BriefingConfig::Mode::tbm;
    // The registry returns a plain widget that the caller owns here. The cast checks that a
    // briefing run, even one without a task, leads to a BriefingView.
    std::unique_ptr<QWidget> screen(registry.make(runOf(tbm), Qt::darkCyan));
    EXPECT_NE(dynamic_cast<BriefingView*>(screen.get()), nullptr);
}

// The brief's placeholder names the writing step's button until it runs, then says it is being written.
TEST(BriefingLookTest, ThePlaceholderFollowsTheWritingStep) {
    using dravik::BriefingLook::placeholder;
    // The first flag drops the "[시작] →" prefix, and the second replaces the instruction with the
    // text for writing in progress. A failure text, when given, takes the place of the whole
    // placeholder.
    EXPECT_EQ(placeholder("[다음: 브리핑 쓰기]를", false, false), "[시작] → [다음: 브리핑 쓰기]를 누르면 로컬 모델이 씁니다");
    EXPECT_EQ(placeholder("[다음: 브리핑 쓰기]를", true, false), "[다음: 브리핑 쓰기]를 누르면 로컬 모델이 씁니다");
    EXPECT_EQ(placeholder("[다음: 브리핑 쓰기]를", true, true), "로컬 모델이 브리핑을 쓰는 중…");
    EXPECT_EQ(placeholder("[다음: 브리핑 쓰기]를", true, false, "‘브리핑 쓰기’ 단계가 실패했어요"),
              "‘브리핑 쓰기’ 단계가 실패했어요");
}

TEST(BriefingLookTest, PlayButtonStates) {
    using dravik::BriefingLook::playLook;
    // The arguments are the button's own language, the language now playing if there is one, and
    // whether playback is held.
    const auto playing = playLook("ko", std::string("ko"), false);
    EXPECT_EQ(playing.symbol, "pause.circle.fill");
    EXPECT_EQ(playing.tooltip, "일시정지");
    EXPECT_FALSE(playing.note);
    const auto paused = playLook("ko", std::string("ko"), true);
    EXPECT_EQ(paused.symbol, "play.circle.fill");
    EXPECT_EQ(paused.tooltip, "이어 듣기");
    EXPECT_EQ(paused.note, "일시정지");
    // The button for "vi" offers to go on although "ko" is the language being held. With no
    // current language, as in the next case, it offers to start from the beginning.
    const auto interrupted = playLook("vi", std::string("ko"), true);
    EXPECT_EQ(interrupted.tooltip, "이어 듣기");
    const auto idle = playLook("vi", std::nullopt, false);
    EXPECT_EQ(idle.symbol, "play.circle.fill");
    EXPECT_EQ(idle.tooltip, "처음부터 듣기");
    EXPECT_FALSE(idle.note);
    EXPECT_EQ(dravik::BriefingLook::panelWidth(BriefingConfig::Mode::tbm), 640);
    EXPECT_EQ(dravik::BriefingLook::panelWidth(BriefingConfig::Mode::schedule), 520);
}

} // namespace
