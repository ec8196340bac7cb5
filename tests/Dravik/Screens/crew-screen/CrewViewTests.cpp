// The crew screen offscreen: its rules, and the widgets on a run put into fixed states.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/CrewLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Shell/app-base/ScreenFit.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/CrewView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"

namespace {

using dravik::CrewView;
using vel::CrewMessage;
using vel::CrewRun;
namespace CrewLook = dravik::CrewLook;

// Sets up the process once, on the first call. The queue is held in a static, so it stays
// installed for the tests that follow, and animations are off so that checks do not meet a widget
// halfway through a change.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        dravik::setAnimationsEnabled(false);
        return made;
    }();
    return app;
}

// Each call gives a new id, m1, m2 and so on, so messages with equal text remain distinct. A copy
// keeps its id, which lets the conversation test hand in the same message again with longer text.
// Role doubles as name, and passed stays empty unless a check's result is given.
CrewMessage message(CrewMessage::Kind kind, std::string role, std::string text,
                    std::optional<bool> passed = {}, bool saying = false) {
    static int next = 0;
    CrewMessage made;
    made.id = "m" + std::to_string(++next);
    made.role = std::move(role);
    made.name = made.role;
    made.icon = "person.crop.circle";
    made.kind = kind;
    made.text = std::move(text);
    made.passed = passed;
    made.saying = saying;
    return made;
}

TEST(CrewLook, MessageLooks) {
    using Kind = CrewMessage::Kind;
    using Color = CrewLook::MessageColor;
    // An empty text means the bubble has no words to show yet, which is different from the
    // ellipsis expected for a blank message that is no longer being said.
    struct Case {
        CrewMessage message;
        Color color;
        double opacity;
        bool monospaced;
        std::optional<std::string> text;
    };
    // Colour follows the kind, except that agents are told apart by role: the reviewer is orange,
    // the planner takes the tint. A check without a result is red, like a failed one. For the two
    // blank planner messages the saying flag decides: true gives no text, false gives the
    // ellipsis.
    const std::vector<Case> cases{
        {message(Kind::agent, "reviewer", "고칠게요"), Color::orange, 0.08, false, "고칠게요"},
        {message(Kind::agent, "planner", "설정 초안 올립니다.\n방송 시각: 토 13:30"), Color::tint, 0.08,
         false, "설정 초안 올립니다.\n방송 시각: 토 13:30"},
        {message(Kind::check, "check", "✓ a", true), Color::green, 0.08, true, "✓ a"},
        {message(Kind::check, "check", "✗ a", false), Color::red, 0.08, true, "✗ a"},
        {message(Kind::check, "check", "", std::nullopt), Color::red, 0.08, true, "…"},
        {message(Kind::system, "system", "바뀐 점"), Color::purple, 0.15, false, "바뀐 점"},
        {message(Kind::human, "human", "승인합니다."), Color::blue, 0.08, false, "승인합니다."},
        {message(Kind::agent, "planner", " \n ", std::nullopt, true), Color::tint, 0.08, false, std::nullopt},
        {message(Kind::agent, "planner", "  ", std::nullopt, false), Color::tint, 0.08, false, "…"},
        {message(Kind::agent, "planner", "말하는 중", std::nullopt, true), Color::tint, 0.08, false,
         "말하는 중"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.message.text);
        EXPECT_EQ(CrewLook::messageColor(each.message), each.color);
        // Compared without tolerance, so the table must hold exactly the values the function
        // returns.
        EXPECT_EQ(CrewLook::bubbleOpacity(each.message), each.opacity);
        EXPECT_EQ(CrewLook::isMonospaced(each.message), each.monospaced);
        EXPECT_EQ(CrewLook::bubbleText(each.message), each.text);
    }
}

// Once the step saying a message failed, words that never came give their place to the failure: no bubble
// goes on typing. A message with words keeps them.
TEST(CrewLook, AFailedStepsReasonTakesThePlaceOfWordsThatNeverCame) {
    using Kind = CrewMessage::Kind;
    const std::optional<std::string> failure = "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요";
    struct Case {
        CrewMessage message;
        std::optional<std::string> failure;
        std::optional<std::string> text;
    };
    // The third case has a blank failure, which does not count as a reason, so the message is
    // treated as still being said and has no text. In the last case the failure is real, but the
    // words already there win.
    const std::vector<Case> cases{
        {message(Kind::agent, "planner", " \n ", std::nullopt, true), failure, failure},
        {message(Kind::agent, "planner", "  ", std::nullopt, false), failure, failure},
        {message(Kind::agent, "planner", "", std::nullopt, true), std::string(" "), std::nullopt},
        {message(Kind::agent, "planner", "고칠게요", std::nullopt, true), failure, "고칠게요"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.message.text);
        EXPECT_EQ(CrewLook::bubbleText(each.message, each.failure), each.text);
    }
}

TEST(CrewLook, StatusAreaAndTexts) {
    using Area = CrewLook::StatusArea;
    // A pending decision comes first, even with the applied flag set as well. Rework needs both a
    // fix under way and an earlier rejection, and it ends with the approval; the applied state
    // then has its own area.
    EXPECT_EQ(CrewLook::statusArea(true, true, false, true, true), Area::decision);
    EXPECT_EQ(CrewLook::statusArea(false, true, false, true, false), Area::rework);
    EXPECT_EQ(CrewLook::statusArea(false, true, false, false, false), Area::nothing)
        << "a fix before any rejection";
    EXPECT_EQ(CrewLook::statusArea(false, true, true, true, false), Area::nothing) << "approved, not applied";
    EXPECT_EQ(CrewLook::statusArea(false, false, true, true, true), Area::applied);
    // With differences left the button says the draft is approved as it stands and leaves the
    // approver out; without them it names the approver.
    EXPECT_EQ(CrewLook::approveText(true, "원장님"), "이대로 승인");
    EXPECT_EQ(CrewLook::approveText(false, "원장님"), "원장님 승인");
    // The first flag tells the two causes of a rework apart: the fix button sends the draft back
    // to the requirements, a rejection sends it back to the approver's reason.
    EXPECT_EQ(CrewLook::reworkText(true, "원장님"), "요구 사항대로 고치는 중");
    EXPECT_EQ(CrewLook::reworkText(false, "원장님"), "원장님 사유대로 다시 고치는 중");
}

class CrewScreen : public testing::Test {
  protected:
    // Order matters: the application and the main queue must be there before the run and the view
    // that use them. The view is sized but not shown, so tests that need real scrolling call
    // show() themselves.
    void SetUp() override {
        application();
        reconciletest::ensureMainQueue();
        // The config is taken out by type, so std::get throws here if the scenario holds another
        // kind of config. What it returns is copied, and the change below touches this test's run
        // alone.
        const vel::Scenario scenario = reconciletest::scenario("dental-crew");
        auto config = std::get<vel::CrewConfig>(scenario.config.storage());
        // The reason box's preset, which a configuration may give.
        config.rejectReason = "토요일 방송 시각이 요청과 달라요";
        run = std::make_shared<CrewRun>(scenario, config, vel::RunContext{});
        view = std::make_unique<CrewView>(run, tint);
        view->resize(1100, 700);
    }

    // Lets the run's changes reach the screen.
    void settle() {
        // Three stages: events bring the run's changes to the binding, the flush applies them to
        // the widgets, and the second pass handles the layout events this posts.
        QCoreApplication::processEvents();
        view->binding().flush();
        QCoreApplication::processEvents();
    }
    // Puts the run into a fixed state without playing its steps. Fields a test leaves out of the
    // Readings go in with their defaults, which is why a later call repeats the checks or messages
    // it still needs.
    void adopt(CrewRun::Readings readings) {
        run->adopt(std::move(readings));
        settle();
    }

    // The last message row lies wholly inside the visible part of the conversation.
    bool lastRowShown() const {
        QWidget* row = view->rows().back();
        const int top = row->mapTo(view->conversation()->widget(), QPoint(0, 0)).y();
        const int shown = view->conversation()->verticalScrollBar()->value();
        return top >= shown && top + row->height() <= shown + view->conversation()->viewport()->height();
    }

    // Initialised with the fixture, so it is ready when SetUp passes it to the view, and tests can
    // compare a planner's colour with it.
    QColor tint = dravik::tintColor("teal");
    std::shared_ptr<CrewRun> run;
    // Declared last and so destroyed first: the view is gone before the fixture lets go of the run
    // it is bound to.
    std::unique_ptr<CrewView> view;
};

TEST_F(CrewScreen, StartsWithTheHintAndDrawsEachMessage) {
    settle();
    // isVisibleTo tells whether the widget would be visible if the view were shown, which is what
    // can be asked of a view that has no window.
    EXPECT_TRUE(view->startHint()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->rows().empty());
    EXPECT_FALSE(view->decisionPanel()->isVisibleTo(view.get()));

    // The four messages cover the four looks: a reviewer, a check without a result, a system
    // notice and a planner whose words have not come.
    adopt({.messages = {message(CrewMessage::Kind::agent, "reviewer", "토요일을 고쳐 주세요."),
                        message(CrewMessage::Kind::check, "check", "✗ 토 13:30"),
                        message(CrewMessage::Kind::system, "system", "전해 들은 승인은 인정하지 않습니다."),
                        message(CrewMessage::Kind::agent, "planner", " ", std::nullopt, true)}});
    EXPECT_FALSE(view->startHint()->isVisibleTo(view.get()));
    ASSERT_EQ(view->rows().size(), 4u);
    EXPECT_EQ(view->rows()[0]->avatar()->color(), dravik::Theme::color(dravik::SystemColor::orange));
    EXPECT_EQ(view->rows()[1]->avatar()->color(), dravik::Theme::color(dravik::SystemColor::red));
    EXPECT_EQ(view->rows()[1]->text()->font().family(), dravik::Theme::monospaceFontFamily);
    EXPECT_EQ(view->rows()[1]->text()->font().pixelSize(), 15);
    EXPECT_EQ(view->rows()[0]->text()->font().pixelSize(), 18);
    // QColor stores its channels as rounded integers, so alpha needs a tolerance; 0.01 is still
    // fine enough to tell 0.15 from 0.08.
    EXPECT_NEAR(view->rows()[2]->bubbleColor().alphaF(), 0.15, 0.01);
    EXPECT_NEAR(view->rows()[0]->bubbleColor().alphaF(), 0.08, 0.01);
    EXPECT_EQ(view->rows()[3]->avatar()->color(), tint);
    // Blank text on a message still being said shows the spinner in place of the label, not next
    // to it.
    EXPECT_TRUE(view->rows()[3]->spinner()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->rows()[3]->text()->isVisibleTo(view.get()));
}

// The step saying a message failed: its typing bubble goes, and that the step failed, with the button that
// takes it again, stands where the words would be (the reason is the bar's).
TEST_F(CrewScreen, AFailedStepEndsTheTypingBubbleSayingSo) {
    const std::string reason = "Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요";
    adopt({.messages = {message(CrewMessage::Kind::human, "human", "토요일은 13:30에 방송해 주세요."),
                        message(CrewMessage::Kind::agent, "planner", " ", std::nullopt, true)}});
    ASSERT_EQ(view->rows().size(), 2u);
    EXPECT_TRUE(view->rows()[1]->spinner()->isVisibleTo(view.get())) << "typing while the step runs";
    // The step states are set by hand: step 0 finishes, step 1 fails. The planner's blank message
    // can then get no more words, while the human's message before it keeps its own.
    run->state().begin(0);
    run->state().finish(0);
    run->state().begin(1);
    run->state().fail(1, quarn::QuarnError(reason));
    settle();
    EXPECT_FALSE(view->rows()[1]->spinner()->isVisibleTo(view.get()));
    ASSERT_TRUE(view->rows()[1]->text()->isVisibleTo(view.get()));
    EXPECT_EQ(view->rows()[1]->text()->text().toStdString(),
              dravik::failedStepText(run->state().scenario, 1));
    EXPECT_EQ(view->rows()[0]->text()->text(), "토요일은 13:30에 방송해 주세요.");
}

TEST_F(CrewScreen, TheDecisionPanelFollowsTheChecksAndTheReason) {
    adopt({.checks = {{"월화수목금 18:00", true}, {"토 13:30", true}},
           .awaitingDecision = true,
           .reason = "토요일 방송 시각이 요청과 달라요"});
    ASSERT_TRUE(view->decisionPanel()->isVisibleTo(view.get()));
    // Both checks pass, so there is nothing to list as a difference and the approve button carries
    // the approver's name.
    EXPECT_FALSE(view->differences()->isVisibleTo(view.get()));
    EXPECT_EQ(view->approveButton()->text(), "윤재혁 원장님 승인");
    EXPECT_TRUE(view->approveButton()->isEnabled());
    EXPECT_TRUE(view->rejectButton()->isEnabled());
    EXPECT_EQ(view->reasonField()->text(), "토요일 방송 시각이 요청과 달라요");
    ASSERT_EQ(view->checkLabels().size(), 2u);

    adopt({.checks = {{"월화수목금 18:00", true}, {"토 13:30 (지금 토 12:30)", false}},
           .awaitingDecision = true,
           .reason = "토요일 방송 시각이 요청과 달라요"});
    EXPECT_TRUE(view->decisionHasDifferences());
    EXPECT_TRUE(view->differences()->isVisibleTo(view.get()));
    // One check of the two fails, and the failed one alone is listed as a difference.
    ASSERT_EQ(view->differenceLabels().size(), 1u);
    EXPECT_EQ(view->differenceLabels()[0]->text(), "토 13:30 (지금 토 12:30)");
    EXPECT_EQ(view->approveButton()->text(), "이대로 승인");

    view->reasonField()->setPlainText("다른 이유");
    settle();
    EXPECT_EQ(run->reason().get(), "다른 이유");
    // Approve was open with the configured reason in the box. Once the approver has written a
    // different one, approving would contradict it, so rejecting is the way left.
    EXPECT_FALSE(view->approveButton()->isEnabled());
    EXPECT_TRUE(view->rejectButton()->isEnabled());
    // A click on a disabled button has no effect, so the run must still be unapproved.
    view->approveButton()->click();
    EXPECT_FALSE(run->approved().get());
    // Spaces count as no reason at all: approve opens again, and reject closes because a rejection
    // needs something to say.
    view->reasonField()->setPlainText("   ");
    settle();
    EXPECT_TRUE(view->approveButton()->isEnabled());
    EXPECT_FALSE(view->rejectButton()->isEnabled());

    view->reasonField()->setPlainText(" 다른 이유 ");
    settle();
    view->rejectButton()->click();
    settle();
    // The reason is trimmed before it is recorded, so the spaces typed around it reach neither the
    // list nor the message. The box is then emptied, ready for the next draft.
    EXPECT_EQ(run->rejections().get(), std::vector<std::string>{"다른 이유"});
    EXPECT_EQ(run->reason().get(), "");
    EXPECT_FALSE(view->decisionPanel()->isVisibleTo(view.get()));
    EXPECT_EQ(run->messages().get().back().text, "거절합니다. 사유: 다른 이유");
}

TEST_F(CrewScreen, FixAndApproveGoStraightToTheRun) {
    adopt({.checks = {{"토 13:30 (지금 토 12:30)", false}}, .awaitingDecision = true, .reason = ""});
    view->fixButton()->click();
    settle();
    EXPECT_TRUE(run->fixRequested().get());
    EXPECT_FALSE(view->decisionPanel()->isVisibleTo(view.get()));
    // The panel is hidden by now, but its button still exists and can be clicked from code. The
    // run has left the decision, so the message count stays at one.
    view->fixButton()->click();
    EXPECT_EQ(run->messages().get().size(), 1u) << "a stale click changes nothing";

    adopt({.checks = {{"토 13:30 (지금 토 12:30)", false}}, .awaitingDecision = true, .reason = ""});
    view->approveButton()->click();
    settle();
    EXPECT_TRUE(run->approved().get());
    // Approving despite a failed check is allowed, and the run keeps the text of that check as a
    // record of what was accepted.
    EXPECT_EQ(run->approvedOff().get(), std::vector<std::string>{"토 13:30 (지금 토 12:30)"});
}

TEST_F(CrewScreen, ReworkAndAppliedStatus) {
    // Step 3 is put into its running state by hand, so that the rejection is shown as a rework
    // under way.
    run->state().begin(3);
    adopt({.rejections = {"R"}});
    EXPECT_TRUE(view->reworkBox()->isVisibleTo(view.get()));
    EXPECT_EQ(view->reworkText()->text(), "윤재혁 원장님 사유대로 다시 고치는 중");
    adopt({.fixingToRequirements = true, .rejections = {"R"}});
    EXPECT_EQ(view->reworkText()->text(), "요구 사항대로 고치는 중");
    // Step 3 was not finished, yet the applied state replaces the rework box.
    adopt({.applied = true});
    EXPECT_FALSE(view->reworkBox()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->appliedLabel()->isVisibleTo(view.get()));
}

TEST_F(CrewScreen, TheConversationFollowsNewMessagesAndTheEndItShows) {
    // The window has to be shown here, because the scroll range and the row positions come from a
    // real layout.
    view->show();
    std::vector<CrewMessage> messages;
    for (int index = 0; index < 12; ++index)
        messages.push_back(message(CrewMessage::Kind::agent, "planner", "메시지 " + std::to_string(index)));
    adopt({.messages = messages});
    QScrollBar* bar = view->conversation()->verticalScrollBar();
    // The later scroll checks would prove nothing if the twelve rows fitted into the view, so the
    // test stops here in that case.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(lastRowShown());

    // A view at the end follows the last message as it grows.
    messages.back().text += std::string(400, 'y');
    adopt({.messages = messages});
    EXPECT_TRUE(lastRowShown()) << "the growing message stays in view";

    // Moves to the top, as a reader going back would. From now on growth of the last message must
    // leave the position alone.
    bar->setValue(0);
    messages.back().text += std::string(400, 'x');
    adopt({.messages = messages});
    EXPECT_EQ(bar->value(), 0) << "growing text does not scroll a view scrolled up to read";

    // A new message differs from a growing one: it brings the view to the end even when the reader
    // had scrolled up.
    messages.push_back(message(CrewMessage::Kind::human, "human", "승인합니다."));
    adopt({.messages = messages});
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(lastRowShown());
}

// Every symbol on the screen, the flow's notices and the decision's buttons included, is drawn from the
// symbol table rather than as the placeholder.
TEST_F(CrewScreen, EverySymbolShownIsInTheSymbolTable) {
    std::vector<CrewMessage> messages;
    for (const char* icon : {"person.crop.circle", "person.crop.circle.badge.checkmark",
                             "person.crop.circle.badge.xmark", "lock.shield", "arrow.left.arrow.right"}) {
        messages.push_back(message(CrewMessage::Kind::system, "system", "알림"));
        messages.back().icon = icon;
    }
    // The failed check brings up the fix button along with the decision panel, so their symbols
    // are part of the walk below.
    adopt({.messages = messages,
           .checks = {{"토 13:30 (지금 토 12:30)", false}},
           .awaitingDecision = true,
           .reason = ""});
    ASSERT_TRUE(view->fixButton()->isVisibleTo(view.get()));
    int symbols = 0;
    for (auto* widget : view->findChildren<QWidget*>()) {
        const std::string symbol = apptest::symbolOf(widget);
        // Widgets without a symbol report an empty name, and hidden ones are not on the screen, so
        // neither is counted.
        if (symbol.empty() || !widget->isVisibleTo(view.get())) continue;
        ++symbols;
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(symbol)) << symbol;
    }
    // Keeps the loop from passing because it found too little: the five notices alone would not
    // reach twelve.
    EXPECT_GE(symbols, 12);
}

// A failed draft at the smallest window: six check lines, the differences, the fix button, the reason and
// both decision buttons each keep the room their text needs, none over another; the panel scrolls instead
// and shows the decision.
TEST_F(CrewScreen, TheSidePanelKeepsEveryLineWholeAtTheSmallestWindow) {
    view->resize(1000, 560);
    view->show();
    std::vector<vel::CheckLine> checks;
    // Even indexes pass and odd ones fail, so of the six checks three are also listed as
    // differences, which makes the panel long.
    for (int index = 0; index < 6; ++index)
        checks.push_back(
            {"월화수목금 18:00 방송, 토 13:30 방송 확인 " + std::to_string(index), index % 2 == 0});
    adopt({.checks = checks, .awaitingDecision = true, .reason = "토요일 방송 시각이 요청과 달라요"});
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->differences()->isVisibleTo(view.get()));
    ASSERT_EQ(view->checkLabels().size(), 6u);
    // Measures the scrolled content rather than the viewport, since the content may be taller than
    // the part on screen.
    QWidget* panel = view->sidePanel()->widget();
    for (const auto& fault : apptest::screenfit::faults(panel))
        ADD_FAILURE() << fault;
    // The approver sees the buttons without looking for them.
    const auto approveShown = [this] {
        // Both rectangles are in viewport coordinates, where mapTo already includes the scroll
        // position. The button must lie wholly inside, not just touch the visible part.
        const QRect shown(QPoint(0, 0), view->sidePanel()->viewport()->size());
        const QRect approve(view->approveButton()->mapTo(view->sidePanel()->viewport(), QPoint(0, 0)),
                            view->approveButton()->size());
        return shown.contains(approve);
    };
    // Polls for up to five seconds because the panel may reach its scroll position some events
    // after the layout. On failure the message gives the button's position and the view's height.
    EXPECT_TRUE(apptest::spinUntil(approveShown, std::chrono::seconds(5)))
        << "the approve button at "
        << view->approveButton()->mapTo(view->sidePanel()->viewport(), QPoint(0, 0)).y() << " in a view of "
        << view->sidePanel()->viewport()->height();
}

} // namespace
