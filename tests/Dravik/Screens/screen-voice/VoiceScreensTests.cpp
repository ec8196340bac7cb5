/*
 * Puts the voice question screen and the live caption screen on real runs that need no microphone,
 * loudspeaker or outside model server. Most screen tests move the run's state by hand with begin,
 * finish or fail and then settle, which lets the view see the change; when a view sees step 0 end
 * well, it launches the steps after it. The whole-run tests play the steps in order, with sample
 * lines recorded when they are rendered and handed back as heard speech. The last tests check the
 * wording and continuation rules without a screen.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dravik/Model/Screens/VoiceLook.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Screens/VoiceViews.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "FakeOllama.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Voice/ChannelRecognizer.h"
#include "common/TempDir.h"

namespace {

using dravik::VoiceLook::continues;
using vel::StepStatus;

// The lambda runs once, on the first call. It makes the Qt application first and installs the main
// queue after it; the queue is static, so it stays installed for the tests that follow.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

// Made first in each screen fixture: the runs' state needs the main queue, which comes with the application.
struct ApplicationReady {
    ApplicationReady() { application(); }
};

// Points DRAVIK_HOME at a fresh folder for as long as the object lives. The folder member is built
// before the constructor body reads its path, and the variable is unset before the folder member
// is destroyed.
class DataRoot {
  public:
    DataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~DataRoot() { ::unsetenv("DRAVIK_HOME"); }
    quarntest::TempDir folder;
};

const QColor kTint(255, 149, 0);

vel::Scenario scenarioWith(int steps) {
    vel::Scenario scenario;
    scenario.id = "t.voice";
    // Titles count from 1 while step indexes count from 0, so the step at index 1 is called "단계
    // 2".
    for (int i = 0; i < steps; ++i)
        scenario.steps.push_back(vel::Step{"단계 " + std::to_string(i + 1), {}});
    return scenario;
}

// Runs that need no machine: no model server (the answer step fails at once), a voice that makes one
// piece, devices without sound.
vel::VoiceFlowOptions quietOptions() {
    vel::VoiceFlowOptions options;
    // Stands in for speech synthesis: it hands over one piece of 4,410 equal samples and returns,
    // whatever the text or voice.
    options.speak = [](const std::string&, const vel::SpeakerVoice&, const vel::VoiceRenderer::Piece& piece,
                       const quarn::CancelToken&) { piece(std::vector<float>(4410, 0.1f)); };
    // Each call makes a new engine on a device without sound, so runs do not share playback state.
    options.playerEngine = [] {
        return std::make_shared<quarn::AudioEngine>(
            std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{200, nullptr}));
    };
    return options;
}

// Keeps a voice run and its view together with the surroundings they need. Members are built in
// the order they are declared, so the application and the data folder exist before the run, and
// they are torn down in reverse, the view first.
struct VoiceScreen {
    explicit VoiceScreen(std::vector<std::string> examples = {"몇 시까지 해요?", "주차 돼요?"}, int steps = 3)
        : run(std::make_shared<vel::VoiceRun>(std::make_shared<vel::RunState>(scenarioWith(steps)),
                                              vel::VoiceConfig{"너는 직원이다.", "", std::move(examples)},
                                              vel::RunContext{}, quietOptions())) {}
    // Runs before the members are destroyed, so tasks still at work can end while the run and its
    // folder exist.
    ~VoiceScreen() {
        run->cancelAll();
        // cancelAll forgets the tasks at once: their end is the pool falling quiet.
        apptest::runUntilQuiet();
    }
    // Builds the view on demand, so a test can change the run's state before the view first sees
    // it. It does not call QWidget::show(), which is why the tests ask isHidden() or
    // isVisibleTo(&view) and not isVisible().
    dravik::VoiceView& show() {
        view = std::make_unique<dravik::VoiceView>(run, kTint);
        view->resize(1200, 800);
        return *view;
    }
    // Processing events delivers queued state changes to the binding, and flush applies a refresh
    // that is still waiting. The view is dereferenced here, so show() has to come first.
    void settle() {
        QCoreApplication::processEvents();
        view->binding().flush();
    }
    // Step 0 runs and ends done, as the work task would have it.
    void hearDone() {
        run->state().begin(0);
        // Lets the view see the step running before it is done. Without this the two changes could
        // fold into one refresh, and the view would miss the move from running to done that it
        // reacts to.
        settle();
        run->state().finish(0);
        settle();
    }

    // Has to stay the first member: the initializer of run already creates a run state.
    ApplicationReady ready;
    DataRoot root;
    std::shared_ptr<vel::VoiceRun> run;
    std::unique_ptr<dravik::VoiceView> view;
};

TEST(VoiceView, BeforeAnyQuestionShowsTheSymbolTheHintAndTheExamples) {
    VoiceScreen screen;
    auto& view = screen.show();
    EXPECT_FALSE(view.idleBox()->isHidden());
    EXPECT_EQ(apptest::symbolOf(view.idleSymbol()), "mic.circle.fill");
    EXPECT_EQ(view.hint()->text().toStdString(), "[시작]을 누르고 말한 뒤 [끝내기]");
    // The view puts "예: " before each example and keeps the order of the configuration.
    EXPECT_EQ(view.exampleTexts(), (std::vector<QString>{"예: 몇 시까지 해요?", "예: 주차 돼요?"}));
    EXPECT_TRUE(view.question()->isHidden());
    EXPECT_TRUE(view.answerCard()->isHidden());
    // Visibility is asked relative to the view, so a bar inside a hidden parent also counts as not
    // visible.
    EXPECT_FALSE(view.micBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.timingTexts().empty());

    // An empty example list must leave no row behind, not one with just the prefix.
    VoiceScreen bare(std::vector<std::string>{});
    EXPECT_TRUE(bare.show().exampleTexts().empty());
}

TEST(VoiceView, ListeningShowsTheMicrophoneBarWhoseStopEndsTheQuestion) {
    VoiceScreen screen;
    auto& view = screen.show();
    // Only the state is moved; no listening task runs. The microphone flag can therefore change
    // through nothing but the click below.
    screen.run->state().begin(0);
    screen.settle();
    EXPECT_TRUE(view.micBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.idleBox()->isHidden());
    EXPECT_FALSE(screen.run->micFinished().get());
    view.micBar()->stopButton()->click();
    EXPECT_TRUE(screen.run->micFinished().get());
}

// The view goes on from a heard question to the answer; an answer that failed is never spoken: the
// speaking step refuses, naming what it waits for, and saves nothing.
TEST(VoiceView, AFinishedQuestionRunsTheAnswerAndNothingIsSpokenWhenTheAnswerFails) {
    VoiceScreen screen;
    screen.show();
    screen.hearDone();
    // Waits for both, because a step's status can change shortly before its task is counted out.
    // Leaving at the first condition could read results that are still being written.
    ASSERT_TRUE(apptest::spinUntil([&] {
        return screen.run->state().statusOf(2).kind != StepStatus::Kind::waiting &&
               screen.run->state().launchedCount() == 0;
    }));
    // Nothing to answer with: step 1 fails, and step 2 refuses.
    EXPECT_EQ(screen.run->state().statusOf(1).kind, StepStatus::Kind::failed);
    // The title at index 1 is "단계 2", so the error has to begin with "앞 단계 '단계 2'". Comparing
    // find() with 0 checks the beginning and leaves the rest of the message free.
    const auto& steps = screen.run->state().scenario.steps;
    EXPECT_EQ(screen.run->state().statusOf(2).error.find("앞 단계 '" + steps[1].title + "'"), 0u)
        << screen.run->state().statusOf(2).error;
    EXPECT_TRUE(screen.run->state().outputs().get().empty());
}

TEST(VoiceView, NoContinuationOnFirstShowAfterAFailureOrWithTheAnswerAlreadyWritten) {
    {
        // Shown with step 0 already done.
        VoiceScreen screen;
        // The step starts and ends before a view exists. There is no settle here, because it needs
        // the view.
        screen.run->state().begin(0);
        screen.run->state().finish(0);
        screen.show();
        screen.settle();
        // The view finds step 0 done at its first look and saw no change to that state, so opening
        // a screen on an old run starts nothing.
        EXPECT_EQ(screen.run->state().launchedCount(), 0u);
    }
    {
        VoiceScreen screen;
        screen.show();
        screen.run->state().begin(0);
        screen.settle();
        // The step ends, but by failing; the move out of running alone must not count as a heard
        // question.
        screen.run->state().fail(0, quarn::QuarnError(vel::VoiceRun::nothingHeard));
        screen.settle();
        EXPECT_EQ(screen.run->state().launchedCount(), 0u);
        // The count could be back at zero after a quick task. A status that is still waiting shows
        // that the step did not begin.
        EXPECT_EQ(screen.run->state().statusOf(1).kind, StepStatus::Kind::waiting);
    }
    {
        VoiceScreen screen;
        screen.show();
        // The answer is marked as written before the question is finished. With step 1 no longer
        // waiting, the end of step 0 must not launch anything, and step 2 stays where it was.
        screen.run->state().begin(1);
        screen.run->state().finish(1);
        screen.hearDone();
        EXPECT_EQ(screen.run->state().launchedCount(), 0u);
        EXPECT_EQ(screen.run->state().statusOf(2).kind, StepStatus::Kind::waiting);
    }
}

// The counterpart for live captions, with two steps: listening and saving. Here the view is a
// direct member, made right after the run, so settle() can be called from the start.
struct LiveScreen {
    explicit LiveScreen(std::string target = "en")
        : run(std::make_shared<vel::LiveRun>(std::make_shared<vel::RunState>(scenarioWith(2)),
                                             vel::LiveConfig{std::move(target), {}}, vel::RunContext{},
                                             quietOptions())),
          view(run, kTint) {
        view.resize(1200, 800);
    }
    ~LiveScreen() {
        run->cancelAll();
        // cancelAll forgets the tasks at once: their end is the pool falling quiet.
        apptest::runUntilQuiet();
    }
    void settle() {
        QCoreApplication::processEvents();
        view.binding().flush();
    }

    ApplicationReady ready;
    DataRoot root;
    std::shared_ptr<vel::LiveRun> run;
    dravik::LiveView view;
};

// A code the language table lacks is shown as it is.
TEST(LiveView, TheHintNamesTheTargetLanguageOrItsCode) {
    // Two codes with a Korean name and one without; for "tl" the sentence is built with the code
    // itself.
    for (const auto& [target, name] : std::vector<std::pair<std::string, std::string>>{
             {"en", "영어"}, {"pt", "포르투갈어"}, {"tl", "tl"}}) {
        LiveScreen screen(target);
        EXPECT_FALSE(screen.view.startHint()->isHidden());
        EXPECT_EQ(screen.view.startHint()->text().toStdString(),
                  "[시작]을 누르고 말하면 한국어 자막과 " + name + " 자막이 나옵니다");
        // findChild returns the first matching label, which has to be the one carrying the symbol.
        EXPECT_EQ(apptest::symbolOf(screen.view.startHint()->findChild<QLabel*>()), "captions.bubble");
        EXPECT_TRUE(screen.view.micBox()->isHidden());
        EXPECT_TRUE(screen.view.partialText()->isHidden());
        EXPECT_TRUE(screen.view.captions().empty());
    }
}

TEST(LiveView, AFinishedCaptionStepSavesTheCaptions) {
    LiveScreen screen;
    // The step is only marked as running, so the microphone controls appear although nothing is
    // listening.
    screen.run->state().begin(0);
    screen.settle();
    EXPECT_FALSE(screen.view.micBox()->isHidden());
    screen.view.micBar()->stopButton()->click();
    EXPECT_TRUE(screen.run->micFinished().get());
    // Once settled, this change makes the view launch step 1 by itself; the test does not start
    // it.
    screen.run->state().finish(0);
    screen.settle();
    ASSERT_TRUE(apptest::spinUntil([&] {
        return screen.run->state().statusOf(1).kind != StepStatus::Kind::waiting &&
               screen.run->state().launchedCount() == 0;
    }));
    // Nothing was heard, since step 0 was moved by hand, and saving still has to end done. The
    // step's error is printed if it does not.
    EXPECT_TRUE(screen.run->state().statusOf(1).isDone()) << screen.run->state().statusOf(1).error;
    EXPECT_TRUE(screen.view.micBox()->isHidden());
}

TEST(LiveView, AFailedCaptionStepStartsNothing) {
    LiveScreen screen;
    screen.run->state().begin(0);
    screen.settle();
    screen.run->state().fail(0, quarn::QuarnError("마이크를 쓸 수 없다"));
    screen.settle();
    // A failed listening step must leave the saving step untouched, so nothing launches and step 1
    // can still be started later.
    EXPECT_EQ(screen.run->state().launchedCount(), 0u);
    EXPECT_EQ(screen.run->state().statusOf(1).kind, StepStatus::Kind::waiting);
}

// MARK: - Whole runs on the screens

// Hears the sentences it is given, each one a final line.
class HeardLines : public vel::ChannelRecognizer {
  public:
    HeardLines(int channel, UpdateHandler onUpdate, std::vector<std::string> lines)
        : channel_(channel), onUpdate_(std::move(onUpdate)), lines_(std::move(lines)) {}
    int channel() const override { return channel_; }
    // Starting and feeding do nothing: the lines are fixed at construction and the sound is
    // ignored.
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    // The lines come out here, one after another on the caller's thread, so they have all been
    // reported when the call returns. Line i spans second i to i + 1: three lines cover 0-1, 1-2
    // and 2-3, in order and without overlap.
    void finish(const quarn::CancelToken&) override {
        for (size_t i = 0; i < lines_.size(); ++i)
            onUpdate_(quarn::TranscriptUpdate{channel_, lines_[i], double(i), double(i + 1), true});
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    // A copy of its own, so a later rendering that refills the shared list does not change what
    // this recognizer reports.
    const std::vector<std::string> lines_;
};

// Fast pace on the stand-in server: the sample sentences are heard as written.
struct FastPlay {
    FastPlay() {
        nlohmann::json script = fakeollama::FakeOllama::withModels({"main:1"});
        // The reply is picked by what a request contains: the spoken answer by a phrase in the
        // system text, the translations by their requested field and the sentence standing as
        // number 1 in the user text.
        script["answers"] = nlohmann::json::array(
            {{{"id", "voice"},
              {"when", {{"system", "말로 들려줄 답이니"}}},
              {"content", "매일 오전 여덟 시부터 오후 열 시까지 열어요. 다만 매달 첫째 월요일은 쉬니 그날은 "
                          "피해서 와 주세요. 주차는 건물 뒤 공영주차장에서 삼십 분 무료예요."}},
             {{"id", "one"},
              {"when", {{"fields", {"items"}}, {"user", "1. 오늘 설명회에"}}},
              {"content", {{"items", {"Thank you for coming today."}}}}},
             {{"id", "two"},
              {"when", {{"fields", {"items"}}, {"user", "1. 겨울방학 특강은"}}},
              {"content", {{"items", {"Winter classes start on December 29."}}}}}});
        // Anything else fails.
        script["chat"] = nlohmann::json::array({{{"error", "번역할 수 없다"}}});
        // The server has to be up before the hub below is made, because the client needs its
        // address.
        server = std::make_unique<fakeollama::FakeOllama>(std::move(script));
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "main:1";
        plan.embed = "embed:1";
        plan.context = 8192;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()),
                                                       false, true);
        context.pace = vel::Pace::fast;
        // Takes a copy of the recorded lines at the moment a recognizer is made, so renderLines
        // has to have run before; otherwise the recognizer would hear nothing. The capture of this
        // means a FastPlay has to outlive the runs that use its options.
        options.listening.recognizers = [this](int channel, bool,
                                               vel::ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(heardLock);
            return std::shared_ptr<vel::ChannelRecognizer>(
                std::make_shared<HeardLines>(channel, std::move(onUpdate), heard));
        };
        // Records the texts in place of making speech and returns a quarter of a second of sound:
        // at a rate of 44,100 that is 11,025 samples. The list is cleared first, so a new
        // rendering replaces the old lines instead of adding to them.
        options.renderLines = [this](const std::vector<vel::VoiceRenderer::Line>& lines, double rate,
                                     const quarn::CancelToken&) {
            std::lock_guard lock(heardLock);
            heard.clear();
            for (const auto& line : lines)
                heard.push_back(line.text);
            return std::vector<float>(size_t(rate / 4), 0.1f);
        };
    }
    // Every step in order, as the work task plays them; false when they did not end in time.
    bool play(const std::shared_ptr<vel::DemoRun>& run) {
        // The task holds the run by shared pointer, so the run stays alive until the task ends.
        // Launching it leaves this thread free to turn the event loop, which the state's changes
        // need to get through.
        run->launch([run] { run->runAll(); });
        // The count covers whatever is launched on this run's state, so steps started by a view
        // are waited for as well.
        return apptest::spinUntil([&] { return run->state().launchedCount() == 0; });
    }

    std::unique_ptr<fakeollama::FakeOllama> server;
    vel::RunContext context;
    // Starts from the silent voice and device; the constructor body then sets the recognizers and
    // the line rendering on top.
    vel::VoiceFlowOptions options = quietOptions();
    // Guards heard, which one callback fills and the other copies, possibly on different threads.
    std::mutex heardLock;
    std::vector<std::string> heard;
};

TEST(VoiceView, AFastRunShowsTheQuestionTheAnswerAndItsTimes) {
    // The same order as in the fixtures, by hand: application, data folder, helper, run, view. The
    // view goes first at the end, and the helper outlives the run whose callbacks point into it.
    ApplicationReady ready;
    DataRoot root;
    FastPlay fast;
    auto run = std::make_shared<vel::VoiceRun>(
        std::make_shared<vel::RunState>(scenarioWith(3)),
        vel::VoiceConfig{"너는 카페 직원이다.", "", {"몇 시까지 해요?"}}, fast.context, fast.options);
    dravik::VoiceView view(run, kTint);
    view.resize(1200, 800);
    ASSERT_TRUE(fast.play(run));
    // The tasks have ended, but their last changes may still be queued; deliver and apply them
    // before reading widgets.
    QCoreApplication::processEvents();
    view.binding().flush();
    EXPECT_TRUE(run->state().isFinished());
    EXPECT_TRUE(view.idleBox()->isHidden());
    EXPECT_EQ(view.question()->text().toStdString(), "\u201C몇 시까지 해요?\u201D");
    EXPECT_FALSE(view.answerCard()->isHidden());
    // The scripted answer has to arrive whole and in order, even though it is several sentences
    // long.
    EXPECT_EQ(view.answerText()->text().toStdString(),
              "매일 오전 여덟 시부터 오후 열 시까지 열어요. 다만 매달 첫째 월요일은 쉬니 그날은 피해서 와 "
              "주세요. 주차는 건물 뒤 공영주차장에서 삼십 분 무료예요.");
    const auto timings = view.timingTexts();
    // One time to the first letter and one to the first sound. The durations depend on the
    // machine, so just the beginnings are compared.
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_TRUE(timings[0].startsWith("말 끝 → 첫 글자까지 "));
    EXPECT_TRUE(timings[1].startsWith("말 끝 → 첫 소리까지 "));
}

TEST(LiveView, AFastRunShowsEveryCaptionWithItsTranslation) {
    ApplicationReady ready;
    DataRoot root;
    FastPlay fast;
    auto run = std::make_shared<vel::LiveRun>(
        std::make_shared<vel::RunState>(scenarioWith(2)),
        vel::LiveConfig{"en",
                        {"오늘 설명회에 와 주셔서 감사합니다.", "겨울방학 특강은 12월 29일에 시작합니다.",
                         "상담은 문자로 받겠습니다."}},
        fast.context, fast.options);
    dravik::LiveView view(run, kTint);
    view.resize(1200, 500);
    ASSERT_TRUE(fast.play(run));
    QCoreApplication::processEvents();
    view.binding().flush();
    const auto captions = view.captions();
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0].text.toStdString(), "오늘 설명회에 와 주셔서 감사합니다.");
    EXPECT_EQ(captions[0].translation.toStdString(), "Thank you for coming today.");
    EXPECT_EQ(captions[1].translation.toStdString(), "Winter classes start on December 29.");
    // Nothing translated the third line: its block keeps an empty second line.
    EXPECT_EQ(captions[2].translation.toStdString(), "");
    EXPECT_TRUE(view.startHint()->isHidden());
    EXPECT_TRUE(view.micBox()->isHidden());
}

// MARK: - The screens' rules

quarn::LiveTranscript transcriptOf(std::vector<std::string> finals, std::map<int, std::string> partial) {
    quarn::LiveTranscript transcript;
    for (const auto& text : finals)
        transcript.apply({0, text, 0, 1, true});
    // Applied after the final lines and marked as not final, so each channel's open text is the
    // latest thing the transcript knows.
    for (const auto& [channel, text] : partial)
        transcript.apply({channel, text, 1, 2, false});
    return transcript;
}

TEST(VoiceLook, LiveTextShowsOnlyChannelZerosPartialText) {
    struct Case {
        std::vector<std::string> finals;
        std::map<int, std::string> partial;
        std::string live;
        std::optional<std::string> caption;
    };
    // Final lines are joined by spaces with the open text of channel 0 behind them. With no final
    // line the joining space stays in front, as in " 몇 시". Open text of channel 1 is left out, and
    // open text made of blanks counts as none, both in the joined line and as a caption.
    for (const auto& c : std::vector<Case>{
             {{"몇 시에", "닫아요"}, {}, "몇 시에 닫아요", std::nullopt},
             {{"몇 시에"}, {{0, "닫아"}}, "몇 시에 닫아", "닫아"},
             {{}, {{0, "몇 시"}}, " 몇 시", "몇 시"},
             {{"몇 시에"}, {{1, "손님 말"}}, "몇 시에", std::nullopt},
             {{}, {{0, "  "}}, "", std::nullopt},
         }) {
        const auto transcript = transcriptOf(c.finals, c.partial);
        EXPECT_EQ(dravik::VoiceLook::liveText(transcript), c.live);
        EXPECT_EQ(dravik::VoiceLook::partialCaption(transcript), c.caption);
    }
}

TEST(VoiceLook, TimingsReadInNameOrderAsShortDurations) {
    // The result follows the names' sort order, not the order given, so the first letter comes
    // before the first sound. Short times keep one decimal (0.84 becomes 0.8), while 12.6 is
    // rounded to 13 whole seconds.
    EXPECT_EQ(dravik::VoiceLook::timingTexts({{"첫 소리까지", 0.84}, {"첫 글자까지", 12.6}}),
              (std::vector<std::string>{"말 끝 → 첫 글자까지 13초", "말 끝 → 첫 소리까지 0.8초"}));
    // From a minute on the time is split: 75 is 1 minute and 15 seconds. An exact 120 reads as 2
    // minutes, with no zero seconds behind it.
    EXPECT_EQ(dravik::VoiceLook::timingTexts({{"첫 소리까지", 75}}),
              std::vector<std::string>{"말 끝 → 첫 소리까지 1분 15초"});
    EXPECT_EQ(dravik::VoiceLook::timingTexts({{"첫 소리까지", 120}}),
              std::vector<std::string>{"말 끝 → 첫 소리까지 2분"});
    EXPECT_EQ(dravik::VoiceLook::quotedQuestion("몇 시까지 해요?"), "\u201C몇 시까지 해요?\u201D");
}

TEST(VoiceLook, TheNextStepsStartOnlyWhenStepOneWaits) {
    const auto done = StepStatus::done();
    const auto waiting = StepStatus::waiting();
    // What counts is step 0 being done and the step at index 1 waiting; the number of later steps
    // makes no difference.
    EXPECT_TRUE(continues({done, waiting, waiting}));
    EXPECT_TRUE(continues({done, waiting}));
    EXPECT_FALSE(continues({done, done, waiting}));
    EXPECT_FALSE(continues({done, StepStatus::running()}));
    EXPECT_FALSE(continues({done, StepStatus::failed("x")}));
    // A waiting step 1 is not enough by itself: step 0 must have ended well.
    EXPECT_FALSE(continues({StepStatus::failed("멈췄어요"), waiting}));
    // With a single step there is nothing to go on to, and the rule must answer false without
    // reading past the end.
    EXPECT_FALSE(continues({done}));
}

} // namespace
