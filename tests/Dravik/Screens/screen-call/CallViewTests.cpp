/*
 * Checks the call screen for recorded calls: the text and lock rules first, then the ringing card,
 * then the whole CallView on a run built by the fixture. The run holds the state, the view follows
 * it through its binding, and clicks and typing in the view write back to the run. A test
 * therefore prepares recordings, history and config, builds the run, shows the view, changes the
 * run or clicks, and settles before it reads the widgets. Some tests move the step states by hand,
 * others drive the real steps against a scripted server.
 */
#include <gtest/gtest.h>

#include <set>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVariantAnimation>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/CallLook.h"
#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/CallView.h"
#include "Dravik/UI/Screens/RingingCard.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "VelCore/Flows/flow-call/CallFlowSupport.h"

namespace dravik {
namespace {

TEST(CallLook, AccuracyIsNotClampedAndFollowsChannelOrder) {
    // The figure is 100 * (1 - error rate). An error rate can exceed 1, so 1.2 gives -20.0 and is
    // shown as it is.
    EXPECT_EQ(CallLook::accuracyText("치과", 1.2), "치과 받아쓰기 정확도 -20.0%");
    EXPECT_EQ(CallLook::accuracyText("", 0.062), " 받아쓰기 정확도 93.8%");
    EXPECT_EQ(CallLook::accuracyText("환자", 0), "환자 받아쓰기 정확도 100.0%");
    // Given as channel 1, then 0, the texts come out as 0, then 1. Channel 0 has no name here, so
    // its text keeps the leading space in front of the missing name.
    EXPECT_EQ(CallLook::accuracyTexts({{1, 0.1}, {0, 0.0}}, {{1, "환자"}}),
              (std::vector<std::string>{" 받아쓰기 정확도 100.0%", "환자 받아쓰기 정확도 90.0%"}));
    EXPECT_EQ(CallLook::firstSoundText(0.5), "첫 소리까지 0.50초");
    EXPECT_EQ(CallLook::liveModeTitle("손님"), "내가 손님");
    EXPECT_EQ(CallLook::searchPlaceholder({}), "");
    // Only the first example is used; with no examples, above, the placeholder is empty.
    EXPECT_EQ(CallLook::searchPlaceholder({"임플란트", "예약"}), "예: 임플란트");
    EXPECT_EQ(CallLook::hitTitle("오늘", "정수빈"), "오늘 · 정수빈");
}

TEST(CallLook, PickersLockOnceTheFirstStepLeftWaiting) {
    using vel::StepStatus;
    // Default statuses are all waiting, one for each of five steps.
    std::vector<StepStatus> waiting(5);
    EXPECT_FALSE(CallLook::pickersLocked(false, waiting));
    // The flag alone locks the pickers, even while every step is still waiting.
    EXPECT_TRUE(CallLook::pickersLocked(true, waiting));
    // A failed first step locks them as well: what counts is that the step has left waiting, not
    // that it succeeded.
    for (auto first : {StepStatus::running(), StepStatus::done(), StepStatus::failed("x")}) {
        auto statuses = waiting;
        statuses[0] = first;
        EXPECT_TRUE(CallLook::pickersLocked(false, statuses));
    }
    EXPECT_FALSE(CallLook::showsSearch(waiting, false));
    EXPECT_TRUE(CallLook::showsSearch(waiting, true));
    auto done = waiting;
    // Index 4 is the fifth step. Once it is done the search shows even without the second flag,
    // which stands for a history being there.
    done[4] = StepStatus::done();
    EXPECT_TRUE(CallLook::showsSearch(done, false));
    // A scenario of fewer steps never shows it by its steps.
    EXPECT_FALSE(CallLook::showsSearch({StepStatus::done()}, false));
}

// Nothing here switches animations off; the test relies on that being the setting already.
TEST(RingingCardTest, StandsAtItsLargeScaleWithoutAnimations) {
    kittest::application();
    RingingCard card(Qt::blue, CallLook::callerNumber);
    EXPECT_FALSE(card.isOn());
    // Before it is shown the card rests at the low end of the pulse. Showing it turns it on, and
    // without animations it goes straight to the high end with no pulse running.
    EXPECT_DOUBLE_EQ(card.scale(), CallLook::pulseLow);
    card.resize(600, 120);
    card.show();
    EXPECT_TRUE(card.isOn());
    EXPECT_DOUBLE_EQ(card.scale(), CallLook::pulseHigh);
    EXPECT_NE(card.pulse()->state(), QAbstractAnimation::Running);
    auto* number = card.findChild<dravik::EqualDigitsText*>("ringingNumber");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text(), "02-555-****");
    // Every digit as wide as any other: "1111" takes the room of "0000".
    dravik::EqualDigitsText ones(number->font(), Qt::black);
    ones.setText("02-111-1111");
    dravik::EqualDigitsText zeros(number->font(), Qt::black);
    zeros.setText("02-000-0000");
    EXPECT_EQ(ones.sizeHint().width(), zeros.sizeHint().width());
    for (const char* symbol : {"phone.fill", "bolt.fill", "list.clipboard", "checkmark.seal",
                               "magnifyingglass", "phone.arrow.down.left"})
        EXPECT_TRUE(SymbolIcon::isKnown(symbol)) << symbol;
}

// Fixture for the whole screen: it waits for tasks while Qt events run, and gets the view from the
// screen registry instead of constructing it.
class CallViewTest : public calltest::CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        kittest::application();
        runQueue = &quarn::MainQueue::shared();
        // show() finds the view through the registry, so the screens have to be registered before
        // it is called.
        registerFlowScreens();
    }
    void drive(const quarn::Task<void>& task) override {
        // On a timeout only this function returns; the test counts as failed but its body
        // continues.
        ASSERT_TRUE(apptest::spinUntil([&] { return task.isReady(); }, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
    }
    // Events come first, then the flush, so that changes made while handling those events also
    // reach the widgets.
    void settle(CallView& view) {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        view.binding().flush();
    }
    // Builds the view for the run the fixture holds now, so a test that replaces the run must do
    // so before this call. The caller owns the result.
    std::unique_ptr<CallView> show() {
        auto* made = ScreenRegistry::shared().make(run, Qt::blue);
        auto* view = dynamic_cast<CallView*>(made);
        EXPECT_TRUE(view) << "the call run's screen";
        view->resize(1400, 900);
        view->show();
        return std::unique_ptr<CallView>(view);
    }
};

TEST_F(CallViewTest, PickersFollowTheGuidesAndLockOnceTheCallStarted) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    make();
    auto view = show();
    EXPECT_FALSE(view->modePicker()) << "no guides, no mode picker";
    EXPECT_TRUE(view->recordingPicker()->isEnabled());
    EXPECT_TRUE(view->startHint()->isVisible());
    EXPECT_FALSE(view->transcript()->isVisible());
    EXPECT_FALSE(view->ringingCard()->isVisible());
    EXPECT_FALSE(view->searchSection()->isVisible());
    EXPECT_TRUE(view->notePlaceholder()->isVisible());
    EXPECT_EQ(view->searchField()->text(), "임플란트 문의");
    // The placeholder is the first example with 예: in front, while the field itself already holds
    // the question.
    EXPECT_EQ(view->searchField()->placeholderText(), "예: 임플란트 문의");

    // The step states are moved by hand, so no sound plays and nothing is recognized; only the
    // view's answer to each state is tested.
    run->state().begin(0);
    settle(*view);
    EXPECT_FALSE(view->recordingPicker()->isEnabled());
    // The call shows from its start, before any word is heard.
    EXPECT_FALSE(view->startHint()->isVisible());
    EXPECT_TRUE(view->transcript()->isVisible());
    run->state().finish(0);
    settle(*view);
    // Finishing does not unlock: the first step is done, which is still not waiting.
    EXPECT_FALSE(view->recordingPicker()->isEnabled());
    // Rung and not yet answered: never an empty pane under the first step's tick.
    EXPECT_TRUE(view->startHint()->isVisible());
    EXPECT_EQ(view->startHint()->text().toStdString(),
              CallLook::rangHint(pressText(run->state().scenario, 1)));
    EXPECT_FALSE(view->transcript()->isVisible());
    run->state().begin(1);
    settle(*view);
    EXPECT_FALSE(view->startHint()->isVisible());
    // A reset puts the steps back to waiting, which unlocks the picker and brings back the first
    // hint.
    run->state().reset();
    settle(*view);
    EXPECT_TRUE(view->recordingPicker()->isEnabled());
    EXPECT_TRUE(view->startHint()->isVisible());
}

TEST_F(CallViewTest, LongRecordingTitlesShowWholeInTheDemoWindowsTwoSizes) {
    addRecording("booking", 2, truthOf("booking", {said[0], said[1]}));
    addRecording("plain", 1, std::nullopt);
    addRecording("scaling", 1, std::nullopt);
    const std::vector<std::string> titles = {"예약 변경 전화", "갑작스러운 치통 전화",
                                             "스케일링 보험 문의 전화"};
    // The titles are replaced before make(), so the run is built with the long ones.
    catalog->scripts["booking"].title = titles[0];
    catalog->scripts["plain"].title = titles[1];
    catalog->scripts["scaling"].title = titles[2];
    calls = {"booking", "plain", "scaling"};
    make();
    // The screen's room beside the side panel in a 1280 × 800 and a 1440 × 920 window.
    for (const QSize size : {QSize(980, 505), QSize(1140, 600)}) {
        SCOPED_TRACE(size.width());
        auto view = show();
        view->resize(size);
        settle(*view);
        // A second round, because text wrapped to a new width can need a different height and so
        // another layout.
        settle(*view);
        auto* picker = view->recordingPicker();
        ASSERT_EQ(picker->options().size(), 3u);
        // A set, so the check is about every title being whole and not about the order of the
        // segments.
        std::set<std::string> shown;
        for (size_t index = 0; index < 3; ++index) {
            auto* segment = picker->button(index);
            // A title may be broken over lines. Turning each break back into a space must give the
            // exact title, so a break inside a word or a shortened title fails.
            shown.insert(segment->text().replace('\n', ' ').toStdString());
            // Every line of the title within the segment: it needs no more room than it has.
            EXPECT_LE(segment->sizeHint().width(), segment->width()) << segment->text().toStdString();
            EXPECT_LE(segment->sizeHint().height(), segment->height()) << segment->text().toStdString();
            // Mapped into the view's coordinates, since a segment can fit its own text and still
            // lie partly outside the screen.
            const QRect place(segment->mapTo(view.get(), QPoint(0, 0)), segment->size());
            EXPECT_TRUE(view->rect().contains(place)) << segment->text().toStdString();
        }
        EXPECT_EQ(shown, std::set<std::string>(titles.begin(), titles.end()));
    }
}

TEST_F(CallViewTest, TheModePickerNamesTheCallerAndWritesTheRun) {
    addRecording("booking", 2, std::nullopt);
    make();
    auto withGuides = config();
    vel::LiveCallConfig live;
    live.guides = {{"a", "예약 변경", "내일 예약이 있다", std::nullopt, std::nullopt, {}},
                   {"b", "치통", "이가 아프다", std::nullopt, std::nullopt, {}}};
    withGuides.live = live;
    // The context is taken from the run made above, which is then replaced by one that has guides.
    vel::RunContext context = run->context();
    vel::CallRunOptions options;
    options.listening.engine = [] {
        return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
    };
    options.ringEngine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
    run = std::make_shared<vel::CallRun>(std::make_shared<vel::RunState>(scenario()), withGuides, context,
                                         options);
    auto view = show();
    ASSERT_TRUE(view->modePicker());
    EXPECT_EQ(view->modePicker()->options()[1].title, "내가 손님");
    // isVisibleTo() asks whether the picker would show inside the view, apart from whether the
    // window itself is on screen.
    EXPECT_TRUE(view->recordingPicker()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->guidePicker()->isVisibleTo(view.get()));
    // Option 1 is the live mode. The click writes the run at once, so the mode is checked without
    // settling first.
    view->modePicker()->button(1)->click();
    EXPECT_EQ(run->mode(), vel::CallMode::live);
    // Clicked before settling, when the picker may still be hidden; a hidden Qt button still takes
    // click() as long as it is enabled.
    view->guidePicker()->button(1)->click();
    settle(*view);
    EXPECT_EQ(run->guideIndex(), 1);
    EXPECT_FALSE(view->recordingPicker()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->guidePicker()->isVisibleTo(view.get()));
    // In live mode the view's own hint is hidden, although no step has started.
    EXPECT_FALSE(view->startHint()->isVisibleTo(view.get()));
}

TEST_F(CallViewTest, AFinishedCallShowsBubblesRatesNoteAndHits) {
    // The truth for the second channel differs from what is said, so its accuracy must fall below
    // 100.0% while the first channel stays perfect.
    addRecording("booking", 2, truthOf("booking", {said[0], "예약을 바꾸고 싶어"}));
    history = std::vector<vel::CallConfig::Log>{{"10월 13일", "김순자", "임플란트 상담"}};
    answerNote({{"name", "정수빈"}, {"purpose", "예약 변경"}, {"summary", "목요일로 옮김"}});
    make();
    auto view = show();
    // The first batch holds the vectors of the two calls, today's first, and the second holds the
    // question's. Today's scores 0.6 * 1 + 0.8 * 0 = 0.6 and the older call 1, so the older one
    // leads with 100%.
    embeddings({{{0.6f, 0.8f}, {1, 0}}, {{1, 0}}});
    steps(4);
    settle(*view);
    EXPECT_TRUE(view->transcript()->isVisible());
    EXPECT_FALSE(view->startHint()->isVisible());
    EXPECT_EQ(view->transcript()->rows().size(), 2u);
    EXPECT_TRUE(view->playbackBar()->isVisible());
    ASSERT_EQ(view->latencyTexts().size(), 1u);
    EXPECT_TRUE(view->latencyTexts()[0].startsWith("첫 소리까지 0."))
        << view->latencyTexts()[0].toStdString();
    auto accuracy = view->accuracyTexts();
    ASSERT_EQ(accuracy.size(), 2u);
    EXPECT_EQ(accuracy[0], "치과 받아쓰기 정확도 100.0%");
    EXPECT_TRUE(accuracy[1].startsWith("환자 받아쓰기 정확도 ")) << accuracy[1].toStdString();
    EXPECT_NE(accuracy[1], "환자 받아쓰기 정확도 100.0%");
    EXPECT_TRUE(view->noteCards()->isVisible());
    EXPECT_FALSE(view->notePartial()->isVisible());
    EXPECT_FALSE(view->notePlaceholder()->isVisible());
    EXPECT_TRUE(view->searchSection()->isVisible());
    auto hits = view->hitLooks();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].title, "10월 13일 · 김순자") << hits[1].title.toStdString();
    // The score is shown as a whole percentage, so a match of 1 reads 100%.
    EXPECT_EQ(hits[0].score, "유사도 100%");
    EXPECT_FALSE(hits[0].today);
    EXPECT_EQ(hits[1].title, "오늘 · 정수빈");
    EXPECT_TRUE(hits[1].today);
    EXPECT_EQ(hits[1].summary, "목요일로 옮김");
}

TEST_F(CallViewTest, ExamplesSearchAndAFailedSearchShowsNothing) {
    addRecording("booking", 2, std::nullopt);
    history = std::vector<vel::CallConfig::Log>{{"1일", "가", "임플란트"}, {"2일", "나", "사랑니"}};
    examples = {"임플란트 문의", "사랑니"};
    make();
    // Builds the history without a note of today, which makes the search available before any step
    // has run.
    run->buildHistory(std::nullopt);
    auto view = show();
    settle(*view);
    ASSERT_TRUE(view->searchSection()->isVisible()) << "a history shows the search before the last step";
    ASSERT_EQ(view->exampleButtons().size(), 2u);
    // Queued before the click that uses them. The question's vector equals that of the second log,
    // so 사랑니 scores 1, the other 0, and the order of the history is turned round.
    embeddings({{{1, 0}, {0, 1}}, {{0, 1}}});
    view->exampleButtons()[1]->click();
    EXPECT_EQ(run->query().get(), "사랑니");
    // The click only starts the search, so the test waits for the first hits to arrive.
    ASSERT_TRUE(apptest::spinUntil([&] { return !run->hits().get().empty(); }));
    settle(*view);
    EXPECT_EQ(view->searchField()->text(), "사랑니");
    ASSERT_EQ(view->hitLooks().size(), 2u);
    EXPECT_EQ(view->hitLooks()[0].title, "2일 · 나");

    // Typing writes the question; a server error leaves the hits and no message.
    view->searchField()->setFocus();
    view->searchField()->clear();
    QTest::keyClicks(view->searchField(), "x");
    EXPECT_EQ(run->query().get(), "x");
    server.enqueue("/api/embed", {{"status", 500}, {"body", {{"error", "down"}}}});
    // Counted before the click. The hits of the first search are still there, so waiting for hits
    // could not tell when this second search is over.
    const size_t asked = server.requests("/api/embed").size();
    view->searchButton()->click();
    // The search's own end: its request was answered and its task is over.
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return server.requests("/api/embed").size() > asked && run->state().launchedCount() == 0; }));
    settle(*view);
    EXPECT_EQ(view->hitLooks().size(), 2u);
    EXPECT_FALSE(run->state().message().get());
}

} // namespace
} // namespace dravik
