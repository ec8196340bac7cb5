/*
 * Checks the live-call screen at three levels: the pure rules that turn a call's phase into texts
 * and panel parts, the whole CallView on a scripted run, and the guide card alone with its
 * animations. For the view tests the fixture makes a run whose engines, recognizers and voice are
 * small fixed substitutes, and the view then reads that run. The order matters: choose how the
 * voice behaves, build the run, show the view, drive the steps, and let events settle before
 * reading any widget. The animation tests move the transition's clock by hand, so their numbers do
 * not depend on real time.
 */
#include <gtest/gtest.h>

#include "Dravik/Model/Demo/DemoRules.h"
#include "QuarnSupport/QuarnError.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/LiveCallLook.h"
#include "Dravik/UI/Components/LevelMeter.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/CallView.h"
#include "Dravik/UI/Screens/LiveCallViews.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "VelCore/Flows/flow-call/CallFlowSupport.h"

namespace dravik {
namespace {

using Phase = vel::LiveCall::Phase;

TEST(LiveCallLookTest, TheBarAndThePanelFollowThePhase) {
    // While idle, the fourth argument decides between this case and the next: true gives the call,
    // false the start hint.
    EXPECT_EQ(LiveCallLook::lower(false, true, Phase::idle, true), LiveCallLook::Lower::call);
    EXPECT_EQ(LiveCallLook::lower(false, true, Phase::idle, false), LiveCallLook::Lower::startHint);
    // The first argument outranks the phase: a listening call still shows as ringing while it is
    // set.
    EXPECT_EQ(LiveCallLook::lower(true, true, Phase::listening, true), LiveCallLook::Lower::ringing);
    EXPECT_EQ(LiveCallLook::lower(false, false, Phase::idle, false), LiveCallLook::Lower::startHint);
    // After a failed step nothing spins for the microphone and no unheard greeting stands: the hint's place
    // says what failed; a call that ended keeps what was said.
    EXPECT_EQ(LiveCallLook::lower(false, true, Phase::idle, true, true), LiveCallLook::Lower::startHint);
    // The fifth argument, a failed step, outranks even the first one, so a failure cannot leave
    // the ringing part standing.
    EXPECT_EQ(LiveCallLook::lower(true, true, Phase::idle, false, true), LiveCallLook::Lower::startHint);
    EXPECT_EQ(LiveCallLook::lower(false, true, Phase::ended, true, true), LiveCallLook::Lower::call);
    EXPECT_EQ(LiveCallLook::phaseLook(Phase::idle, false, false).text, "잠시만요 — 곧 마이크가 열립니다");
    auto ended = LiveCallLook::phaseLook(Phase::ended, true, true);
    EXPECT_EQ(ended.text, "AI가 통화를 마무리했습니다");
    EXPECT_FALSE(ended.hangUpButton);
    EXPECT_FALSE(ended.endTurnButton);
    // With the first flag false, the second picks the text: true says the AI repeated itself,
    // false gives the plain stop.
    EXPECT_EQ(LiveCallLook::endingMessage(false, true),
              "AI가 같은 말을 되풀이해 통화를 멈췄습니다 — 지금까지 나눈 말로 정리합니다");
    EXPECT_EQ(LiveCallLook::endingMessage(false, false), "여기서 멈췄습니다 — 지금까지 나눈 말로 정리합니다");
    // Ending a turn is offered while the caller is being heard, not while the AI speaks.
    EXPECT_TRUE(LiveCallLook::phaseLook(Phase::listening, false, false).endTurnButton);
    EXPECT_FALSE(LiveCallLook::phaseLook(Phase::aiSpeaking, false, false).endTurnButton);
    // Silence still leaves a stub 8 wide, and a level above 1 is not cut at the full width: 200 *
    // 1.5 = 300.
    EXPECT_DOUBLE_EQ(LiveCallLook::meterWidth(200, 0), 8);
    EXPECT_DOUBLE_EQ(LiveCallLook::meterWidth(200, 1.5f), 300);
    EXPECT_EQ(LiveCallLook::startHintText("손님"),
              "[시작]을 누르면 전화가 옵니다.\nAI가 받으면 가이드를 보며 손님처럼 자기 말로 말해 보세요.");
    // 1.25 is exact in binary, so one decimal place is a true tie. The expected 1.2 is the even
    // neighbour; a formatter that rounds halves up would give 1.3 and fail here.
    EXPECT_EQ(LiveCallLook::replyDelayText(1.25), "말 끝 → 답 1.2초");
}

// The arguments run: call started, phase, guide done, step index, step count. The rules are
// ranked, so several cases set more than one condition to show which wins.
TEST(LiveCallLookTest, TheGuideCardsBodyAndCounter) {
    using Body = LiveCallLook::GuideBody;
    EXPECT_EQ(LiveCallLook::guideBody(false, Phase::idle, false, 0, 3), Body::beforeCall);
    // The guide is done here too, yet the ended phase wins; the next case has the same flags while
    // listening and gives guideDone.
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::ended, true, 0, 3), Body::ended);
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::listening, true, 0, 3), Body::guideDone);
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::listening, false, 1, 3), Body::nextLine);
    // The index counts from 0, so 3 of 3 is past the last step and there is no line left to show.
    // A guide without steps, below, ends in the same place at index 0.
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::listening, false, 3, 3), Body::listenToAI);
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::listening, false, 0, 0), Body::listenToAI);
    // Step 1 exists, but its line waits until the phase is listening again.
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::thinking, false, 1, 3), Body::listenToAI);
    EXPECT_EQ(LiveCallLook::guideBody(true, Phase::idle, false, 0, 3), Body::pickingUp);
    // The counter shows index + 1, held at the count: index 5 of 3 gives 3 / 3, not 6 / 3.
    EXPECT_EQ(LiveCallLook::stepCounter(true, Phase::listening, false, 5, 3), "3 / 3");
    // The upper bound also covers an empty guide, which would otherwise read 1 / 0.
    EXPECT_EQ(LiveCallLook::stepCounter(true, Phase::listening, false, 0, 0), "0 / 0");
    EXPECT_EQ(LiveCallLook::stepCounter(true, Phase::ended, false, 0, 3), std::nullopt);
    EXPECT_EQ(LiveCallLook::stepCounter(false, Phase::idle, false, 0, 3), std::nullopt);
    // nextLine is left out because that body shows a line of the guide instead of a hint with a
    // symbol.
    for (auto body : {Body::beforeCall, Body::ended, Body::guideDone, Body::listenToAI, Body::pickingUp})
        EXPECT_TRUE(SymbolIcon::isKnown(LiveCallLook::guideHint(body).first))
            << LiveCallLook::guideHint(body).first;
    for (const char* symbol : {"theatermasks", "speaker.wave.2.fill", "phone.down.fill", "return",
                               "stop.fill", "person.wave.2", "waveform", "mic.fill"})
        EXPECT_TRUE(SymbolIcon::isKnown(symbol)) << symbol;
}

// Fixture for the live tests. It replaces the way tasks are waited for, so that Qt events keep
// running meanwhile, and builds runs that are already in live mode.
class LiveViewTest : public calltest::CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of every test body.
        kittest::application();
        runQueue = &quarn::MainQueue::shared();
    }
    void drive(const quarn::Task<void>& task) override {
        // A failed ASSERT leaves only this function. After a timeout the test is marked as failed,
        // but its body goes on with the task unfinished.
        ASSERT_TRUE(apptest::spinUntil([&] { return task.isReady(); }, std::chrono::seconds(60)));
        // The task's last act may have posted events; this pass handles them before the caller
        // looks at the result.
        QCoreApplication::processEvents();
    }
    // Handling one event can post another, so one pass may stop halfway through a chain. This does
    // not flush the view's binding; tests that read the outcome of a step do that themselves.
    void settle() {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }
    // Leaves the fixture's run replaced by one with a live guide. Call it before making the
    // CallView, which takes the run as it is then, and after setting voiceFails.
    std::shared_ptr<vel::CallRun> makeLive() {
        // The plain run is made first because its context is reused for the live run below.
        make(vel::Pace::fast);
        auto withLive = config();
        vel::LiveCallConfig live;
        live.greeting = "네, 하늘 치과입니다.";
        vel::LiveGuide guide;
        guide.id = "a";
        guide.title = "예약 변경";
        guide.situation = "내일 예약이 있다";
        vel::LiveGuide::Step step;
        step.say = "예약을 바꾸고 싶다고 말한다";
        // The recognizer below reports these same words, so what the customer is heard to say is
        // the example of the guide's only step.
        step.example = "예약 바꾸고 싶어요";
        step.options = std::vector<vel::LiveGuide::Option>{{"요일", {"수요일", "목요일"}}};
        guide.steps = {step};
        live.guides = {guide};
        withLive.live = live;
        vel::CallRunOptions options;
        // A factory, so each call gives a new engine. The live part below shares the factory and
        // not an engine, while the ring has one engine of its own.
        options.listening.engine = [] {
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        };
        options.ringEngine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        options.live.engine = options.listening.engine;
        options.live.recognizers = [](int channel, bool, vel::ChannelRecognizer::UpdateHandler onUpdate) {
            return std::shared_ptr<vel::ChannelRecognizer>(std::make_shared<calltest::SayingRecognizer>(
                channel, std::move(onUpdate), "예약 바꾸고 싶어요"));
        };
        // The flag is copied when the lambda is made, so changing voiceFails after makeLive() has
        // no effect on this run.
        options.live.speak = [voiceFails = voiceFails](const std::string&, const vel::SpeakerVoice&,
                                                       const vel::VoiceRenderer::Piece& piece,
                                                       const quarn::CancelToken&) {
            if (voiceFails) throw quarn::QuarnError("Qwen3-TTS 1.7B를 쓸 수 없다");
            piece(std::vector<float>(441, 0.1f));
        };
        // Returns as many samples as the rate, which is one second of sound at whatever rate is
        // asked for.
        options.live.renderLines = [](const std::vector<vel::VoiceRenderer::Line>&, double rate,
                                      const quarn::CancelToken&) {
            return std::vector<float>(size_t(rate), 0.1f);
        };
        // An empty preload keeps the tests from loading a voice model.
        options.preload = [](vel::VoiceModel) {};
        // The arguments are evaluated before the assignment, so run->context() still reads the
        // plain run that this line replaces.
        run = std::make_shared<vel::CallRun>(std::make_shared<vel::RunState>(scenario()), withLive,
                                             run->context(), options);
        // Having guides does not make a run live: until this is set, the screen offers recordings.
        run->setMode(vel::CallMode::live);
        return run;
    }
    // The AI's voice cannot speak, so the greeting fails.
    bool voiceFails = false;
};

TEST_F(LiveViewTest, BeforeTheCallTheGuideAndTheStartHintShow) {
    makeLive();
    CallView view(run, Qt::blue);
    view.resize(1400, 900);
    view.show();
    settle();
    ASSERT_TRUE(view.livePanel()->isVisible());
    EXPECT_FALSE(view.transcript()->isVisible());
    // The view and the live panel each have a start hint. In live mode the view's own stays hidden
    // and the panel's, checked below, takes its place.
    EXPECT_FALSE(view.startHint()->isVisible());
    auto* panel = view.livePanel();
    ASSERT_TRUE(panel->guideCard());
    // No step is current before the call, so the counter is hidden and does not read 1 / 1.
    EXPECT_FALSE(panel->guideCard()->counterShown());
    EXPECT_TRUE(panel->guideCard()->hintText().startsWith("전화가 연결되면"));
    EXPECT_TRUE(panel->startHint()->isVisible());
    EXPECT_EQ(panel->startHint()->text(),
              "[시작]을 누르면 전화가 옵니다.\nAI가 받으면 가이드를 보며 손님처럼 자기 말로 말해 보세요.");
    EXPECT_FALSE(panel->bar()->isVisible());
}

// The greeting's voice failed: nothing spins or promises the microphone, no greeting stands as if heard;
// the hint's place names the failed step and the bar's button.
TEST_F(LiveViewTest, AFailedGreetingLeavesNothingWaitingForTheMicrophone) {
    // Must come before makeLive(), which copies the flag into the voice function.
    voiceFails = true;
    makeLive();
    CallView view(run, Qt::blue);
    view.resize(1400, 900);
    view.show();
    // Ringing needs no voice, so step 0 still completes and the failure falls on step 1, where the
    // greeting is spoken.
    ASSERT_TRUE(step(0).isDone());
    ASSERT_EQ(step(1).kind, vel::StepStatus::Kind::failed);
    settle();
    // The binding is flushed and the panel refreshed before reading, so the checks below see the
    // state after the failure and not the one first shown.
    view.binding().flush();
    auto* panel = view.livePanel();
    panel->refresh();
    EXPECT_FALSE(panel->bar()->isVisible());
    EXPECT_FALSE(panel->transcript()->isVisible());
    ASSERT_TRUE(panel->startHint()->isVisible());
    // failureText() gives an optional. It is dereferenced only because the failed step was
    // asserted above.
    EXPECT_EQ(panel->startHint()->text().toStdString(), *failureText(run->state()));
    EXPECT_NE(panel->startHint()->text().toStdString().find("[다시: "), std::string::npos);
}

TEST_F(LiveViewTest, AnEndedCallKeepsItsTranscriptAndTakesNoKeys) {
    // The note and the reply are scripted before the run starts, so that they are ready when the
    // steps ask for them.
    answerNote({{"name", "정수빈"}});
    server.update([&](nlohmann::json& script) {
        script["answers"] = nlohmann::json::array(
            {{{"id", "reply"}, {"when", {{"system", "알고 있는 것"}}}, {"content", "네, 바꿔 드릴게요."}}});
    });
    makeLive();
    CallView view(run, Qt::blue);
    view.resize(1400, 900);
    view.show();
    steps(2);
    settle();
    view.binding().flush();
    auto* panel = view.livePanel();
    panel->refresh();
    EXPECT_TRUE(panel->bar()->isVisible());
    EXPECT_TRUE(panel->transcript()->isVisible());
    EXPECT_FALSE(panel->startHint()->isVisible());
    EXPECT_EQ(panel->bar()->text(), "여기서 멈췄습니다 — 지금까지 나눈 말로 정리합니다");
    EXPECT_FALSE(panel->bar()->hangUpButton()->isVisible());
    EXPECT_FALSE(panel->bar()->endTurnButton()->isVisible());
    // A lower bound, so the test does not depend on exactly how many turns the scripted call
    // takes.
    EXPECT_GE(panel->transcript()->rows().size(), 3u);
    EXPECT_TRUE(panel->guideCard()->hintText().startsWith("통화가 끝났습니다"));
    // Two delays are listed; the second has the form of replyDelayText(), from the end of the
    // caller's words to the answer.
    ASSERT_EQ(view.latencyTexts().size(), 2u);
    EXPECT_TRUE(view.latencyTexts()[1].startsWith("말 끝 → 답 "));
    // Escape after the end hangs nothing up.
    int hangUps = 0;
    // A separate bar with its own counter, given the ended call, so that a hang-up caused by the
    // key would be seen directly.
    LiveCallBar bar(
        Qt::blue, [] {}, [&] { ++hangUps; });
    bar.showCall(*run->live().get());
    bar.show();
    QTest::keyClick(&bar, Qt::Key_Escape);
    EXPECT_EQ(hangUps, 0);
}

TEST_F(LiveViewTest, SpaceEndsTheTurnOnlyWhileListeningAndStaysTextInAField) {
    int turns = 0;
    int hangUps = 0;
    QWidget window;
    auto* field = new QLineEdit(&window);
    // The keys below go to the window and to the field, never to the bar itself, so the Escape
    // check passes only if the bar picks up keys from its whole window.
    auto* bar = new LiveCallBar(
        Qt::blue, [&] { ++turns; }, [&] { ++hangUps; }, &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(field);
    column->addWidget(bar);
    makeLive();
    // Made directly and never started, which keeps it in the idle phase for the whole test.
    auto call =
        vel::LiveCall::make(*run->config().live, run->config().live->guides[0], "하늘 치과", run->context());
    // A fresh call is idle: the turn button is not there, hanging up is.
    bar->showCall(*call);
    window.show();
    // Qt gives keyboard focus only within the active window, so the setFocus() calls below depend
    // on this.
    QApplication::setActiveWindow(&window);
    settle();
    EXPECT_FALSE(bar->endTurnButton()->isVisible());
    EXPECT_TRUE(bar->hangUpButton()->isVisible());
    // Takes the focus away from the text field, so that the keys are not treated as typing.
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(turns, 0);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(hangUps, 1);

    field->setFocus();
    // The text proves that the space reached the field and was not swallowed as a shortcut, and
    // the counter that it ended no turn.
    QTest::keyClicks(field, "a b");
    EXPECT_EQ(field->text(), "a b");
    EXPECT_EQ(turns, 0);
}

} // namespace
// A guide of two steps for the card alone.
vel::LiveGuide twoStepGuide() {
    vel::LiveGuide guide;
    guide.id = "g";
    guide.title = "예약 변경";
    guide.situation = "내일 예약이 있다";
    vel::LiveGuide::Step first;
    first.say = "예약을 바꾸고 싶다고 말한다";
    vel::LiveGuide::Step second;
    second.say = "목요일 오후가 되는지 묻는다";
    // Only the second step has options, so chips on the card show that it really moved on from the
    // first.
    second.options = std::vector<vel::LiveGuide::Option>{{"요일", {"수요일", "목요일"}}};
    guide.steps = {first, second};
    return guide;
}

// Turns animations on for one test and off again after it.
struct Animated {
    Animated() { setAnimationsEnabled(true); }
    // Done in the destructor because a failed ASSERT returns early; otherwise animations would
    // stay on for the tests that follow.
    ~Animated() { setAnimationsEnabled(false); }
};

TEST(LiveGuideCardTest, TheNextStepRisesInWhileTheOldLineRisesAwayAndFades) {
    kittest::application();
    Animated animated;
    LiveGuideCard card(twoStepGuide(), Qt::blue);
    card.resize(520, 320);
    card.show();
    card.showState(true, Phase::listening, false, 0);
    QCoreApplication::processEvents();
    // The first line replaces the hint: the hint fades without moving, the line rises from below.
    ASSERT_TRUE(card.transition());
    // Rewinds the clock, since the events just handled may already have moved it. At 0 the new
    // body is in place but invisible, and the old one still looks untouched.
    card.transition()->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.body()), 0.0);
    EXPECT_GT(LiveGuideCard::offsetOf(card.body()), 0.0);
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.leaving()), 1.0);
    EXPECT_DOUBLE_EQ(LiveGuideCard::offsetOf(card.leaving()), 0.0);
    // Setting the time to the full duration finishes the animation; the events after it let the
    // card drop the old piece before that is checked.
    card.transition()->setCurrentTime(card.transition()->duration());
    QCoreApplication::processEvents();
    EXPECT_FALSE(card.transition());
    EXPECT_FALSE(card.leaving());
    ASSERT_TRUE(card.nextLine());
    EXPECT_EQ(card.nextLine()->line(), "예약을 바꾸고 싶다고 말한다");
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.nextLine()), 1.0);
    EXPECT_DOUBLE_EQ(LiveGuideCard::offsetOf(card.nextLine()), 0.0);

    // The next step: both lines are on the card while the change runs.
    auto* old = card.nextLine();
    const QRect oldPlace = old->geometry();
    card.showState(true, Phase::listening, false, 1);
    ASSERT_TRUE(card.transition());
    EXPECT_EQ(card.leaving(), old);
    EXPECT_EQ(card.nextLine()->line(), "목요일 오후가 되는지 묻는다");
    EXPECT_EQ(card.counterText(), "2 / 2");
    auto* transition = card.transition();
    const int duration = transition->duration();
    EXPECT_EQ(duration, static_cast<int>(LiveCallLook::transitionSeconds * 1000));
    EXPECT_EQ(transition->easingCurve().type(), QEasingCurve::InOutQuad);
    // The starting values lie outside the possible range, so the strict comparisons also hold on
    // the first pass: an opacity of 1 is below 2, and an offset of 0 is below 1.
    double lastOld = 2;
    double lastNew = -1;
    double lastOldOffset = 1;
    double lastNewOffset = 1e9;
    // The full duration is left out because reaching it ends the transition and removes the old
    // line that the loop reads.
    for (const int time : {0, duration / 4, duration / 2, 3 * duration / 4}) {
        SCOPED_TRACE(time);
        transition->setCurrentTime(time);
        const double oldOpacity = LiveGuideCard::opacityOf(old);
        const double newOpacity = LiveGuideCard::opacityOf(card.nextLine());
        // The old line fades out and moves up; the new one fades in and comes up from below into place.
        EXPECT_LT(oldOpacity, lastOld);
        EXPECT_GT(newOpacity, lastNew);
        EXPECT_LT(LiveGuideCard::offsetOf(old), lastOldOffset);
        EXPECT_LE(LiveGuideCard::offsetOf(old), 0.0);
        EXPECT_LT(LiveGuideCard::offsetOf(card.nextLine()), lastNewOffset);
        EXPECT_GE(LiveGuideCard::offsetOf(card.nextLine()), 0.0);
        lastOld = oldOpacity;
        lastNew = newOpacity;
        lastOldOffset = LiveGuideCard::offsetOf(old);
        lastNewOffset = LiveGuideCard::offsetOf(card.nextLine());
        // The old line keeps its place in the card while it leaves; the layout holds only the new one.
        EXPECT_EQ(old->geometry(), oldPlace);
        EXPECT_TRUE(old->isVisible());
    }
    // The clock still stands at three quarters, where InOutQuad has reached 1 - 2 * 0.25 * 0.25 =
    // 0.875. The two opacities add up to 1, and the old line has risen by more than half its
    // height.
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(old), 1.0 - LiveGuideCard::opacityOf(card.nextLine()));
    EXPECT_LT(LiveGuideCard::offsetOf(old), -oldPlace.height() / 2.0);
    transition->setCurrentTime(duration);
    QCoreApplication::processEvents();
    EXPECT_FALSE(card.leaving());
    EXPECT_FALSE(card.transition());
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.nextLine()), 1.0);
    EXPECT_DOUBLE_EQ(LiveGuideCard::offsetOf(card.nextLine()), 0.0);
    // One row for each option, with its choices but without its name 요일.
    EXPECT_EQ(card.nextLine()->chips(), (std::vector<std::vector<QString>>{{"수요일", "목요일"}}));
}

TEST(LiveGuideCardTest, APhaseChangeCrossFadesTheBodyAndTheSameStateChangesNothing) {
    kittest::application();
    Animated animated;
    LiveGuideCard card(twoStepGuide(), Qt::blue);
    card.resize(520, 320);
    card.show();
    card.showState(true, Phase::idle, false, 0);
    // The first state may or may not animate. Any transition is run to its end so that the loop
    // starts with a body at rest.
    if (card.transition()) card.transition()->setCurrentTime(card.transition()->duration());
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.hintText().startsWith("AI가 전화를 받습니다"));
    // Phases in the order of a call: each change of body animates; the old piece leaves, a hint only fades.
    struct Change {
        Phase phase;
        bool done;
        int step;
        const char* hint; // null: the next line
        bool oldRises;
    };
    // The rows depend on their order, since each starts from the body the row before it left. Only
    // the second has a guide line leaving, so only there does the old piece rise.
    const std::vector<Change> changes = {
        {Phase::listening, false, 0, nullptr, false},
        {Phase::thinking, false, 1, "AI의 말을 들어 보세요", true},
        {Phase::aiSpeaking, false, 1, nullptr, false},
        {Phase::listening, true, 2, "가이드는 여기까지입니다", false},
        {Phase::ended, true, 2, "통화가 끝났습니다", false},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(static_cast<int>(change.phase));
        // Taken before showState(), because afterwards body() is already the new piece.
        QWidget* before = card.body();
        card.showState(true, change.phase, change.done, change.step);
        // A null hint outside listening marks a row whose body stays the same; here that is the
        // aiSpeaking row.
        if (!change.hint && change.phase != Phase::listening) {
            // Speaking after thinking keeps the same hint: nothing to animate.
            EXPECT_EQ(card.body(), before);
            EXPECT_FALSE(card.transition());
            continue;
        }
        ASSERT_TRUE(card.transition());
        EXPECT_EQ(card.leaving(), before);
        // Half way, the old piece must be partly transparent, which tells a real fade from a
        // sudden swap.
        card.transition()->setCurrentTime(card.transition()->duration() / 2);
        EXPECT_GT(LiveGuideCard::opacityOf(before), 0.0);
        EXPECT_LT(LiveGuideCard::opacityOf(before), 1.0);
        if (change.oldRises) {
            EXPECT_LT(LiveGuideCard::offsetOf(before), 0.0);
        } else {
            EXPECT_DOUBLE_EQ(LiveGuideCard::offsetOf(before), 0.0);
        }
        if (change.hint) {
            EXPECT_TRUE(card.hintText().startsWith(change.hint)) << card.hintText().toStdString();
            EXPECT_DOUBLE_EQ(LiveGuideCard::offsetOf(card.body()), 0.0) << "a hint does not move";
        } else {
            EXPECT_TRUE(card.hintText().isEmpty());
            EXPECT_GT(LiveGuideCard::offsetOf(card.body()), 0.0);
        }
        card.transition()->setCurrentTime(card.transition()->duration());
        QCoreApplication::processEvents();
        EXPECT_FALSE(card.leaving());
        EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.body()), 1.0);
    }
    // The last row ended the call, and an ended call has no step to count.
    EXPECT_FALSE(card.counterShown());
    // Without animations a change is shown at once, with nothing left behind.
    setAnimationsEnabled(false);
    card.showState(true, Phase::listening, false, 0);
    EXPECT_FALSE(card.transition());
    EXPECT_FALSE(card.leaving());
    ASSERT_TRUE(card.nextLine());
    EXPECT_DOUBLE_EQ(LiveGuideCard::opacityOf(card.nextLine()), 1.0);
}

} // namespace dravik
