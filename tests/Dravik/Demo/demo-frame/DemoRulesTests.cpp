/*
 * Drives a real RunState by hand with begin, finish and fail, and checks what the dravik rule
 * functions make of it for the bar, the step marks, the notes and the hints. The state is the one
 * thing the steps of a test share, so each expectation depends on the calls above it, and their
 * order matters. No step does real work here, and no window is opened. The last tests need no run:
 * they check button titles and the offer beside a failure from plain values.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "Dravik/Model/Demo/DemoRules.h"

using dravik::PrimaryControl;
using dravik::StepMark;

namespace {

// Titles and notes count from 1 while step indexes count from 0, so index 1 is "t2" with "note 2".
// A count of 0 gives a scenario without steps.
vel::Scenario threeSteps(int count = 3) {
    vel::Scenario scenario;
    scenario.id = "s";
    for (int i = 0; i < count; ++i)
        scenario.steps.push_back({"t" + std::to_string(i + 1), "note " + std::to_string(i + 1)});
    return scenario;
}

class DemoRulesTest : public ::testing::Test {
  protected:
    // Declared before the state, which takes it in its constructor: members are made in this order
    // and destroyed in reverse, so the queue outlives the state.
    quarn::ManualMainQueue queue;
    vel::RunState state{threeSteps(), queue};
};

TEST_F(DemoRulesTest, PrimaryControlFollowsTheRun) {
    using Kind = PrimaryControl::Kind;
    // Fresh.
    EXPECT_EQ(dravik::primaryControl(state, false, false),
              (PrimaryControl{Kind::step, 0, "시작", "play.fill", true, false}));
    // Step 1 running: the next step's button, off while busy.
    state.begin(0);
    // The first flag says the run is busy, the second that a next scenario exists. Step 0 is
    // running, so the button already names index 1, though disabled.
    EXPECT_EQ(dravik::primaryControl(state, true, true),
              (PrimaryControl{Kind::step, 1, "다음: t2", "arrow.right", false, false}));
    state.finish(0);
    state.fail(1, std::runtime_error("망가짐"));
    // After a failure the index stays at 1. The prefix changes from "다음" to "다시" and the button is
    // enabled again.
    EXPECT_EQ(dravik::primaryControl(state, false, false),
              (PrimaryControl{Kind::step, 1, "다시: t2", "arrow.right", true, false}));
    state.begin(1);
    state.finish(1);
    // Last running: next scenario off, or "끝" secondary.
    state.begin(2);
    EXPECT_EQ(dravik::primaryControl(state, true, true),
              (PrimaryControl{Kind::nextScenario, -1, "다음 시나리오", "forward.end.fill", false, false}));
    // The last two fields are whether the button is enabled and whether the run is finished. Both
    // are false while step 2 still runs; finishing it turns the second one true below.
    EXPECT_EQ(dravik::primaryControl(state, true, false),
              (PrimaryControl{Kind::end, -1, "끝", "flag.checkered", false, false}));
    // Last done: next scenario on, or "끝" green.
    state.finish(2);
    EXPECT_EQ(dravik::primaryControl(state, false, true),
              (PrimaryControl{Kind::nextScenario, -1, "다음 시나리오", "forward.end.fill", true, false}));
    EXPECT_EQ(dravik::primaryControl(state, false, false),
              (PrimaryControl{Kind::end, -1, "끝", "flag.checkered", false, true}));
}

// A scenario that cannot run here offers no step: the next scenario when there is one, else "끝".
TEST_F(DemoRulesTest, AScenarioThatCannotRunHereOffersNoStep) {
    using Kind = PrimaryControl::Kind;
    // The fourth argument marks the scenario as blocked. The state is fresh, so without it this
    // call would give "시작" for step 0.
    EXPECT_EQ(dravik::primaryControl(state, false, true, true),
              (PrimaryControl{Kind::nextScenario, -1, "다음 시나리오", "forward.end.fill", true, false}));
    EXPECT_EQ(dravik::primaryControl(state, false, false, true),
              (PrimaryControl{Kind::end, -1, "끝", "flag.checkered", false, false}));
    // Being blocked wins over a retry: the failed step 0 would otherwise be offered as "다시: t1".
    state.fail(0, std::runtime_error("불가"));
    EXPECT_EQ(dravik::primaryControl(state, false, false, true).kind, Kind::end);
    EXPECT_EQ(dravik::blockedReason(vel::ScenarioReadiness::blocked("이유")), "이유");
    EXPECT_EQ(dravik::blockedReason(vel::ScenarioReadiness::needsPreparation({})), std::nullopt);
    // What to do instead names only a button the bar shows.
    EXPECT_NE(dravik::BlockedLook::barText("이유", true).find("[다음 시나리오]"), std::string::npos);
    // These texts put a button's name in square brackets, so the absence of '[' shows that no
    // button is named when there is no next scenario.
    EXPECT_EQ(dravik::BlockedLook::barText("이유", false).find('['), std::string::npos);
    EXPECT_EQ(dravik::BlockedLook::description("이유", false).find('['), std::string::npos);
}

// After a failure a screen says which step failed and names the bar's button as it shows then.
TEST_F(DemoRulesTest, AFailedStepIsNamedWithTheButtonThatTakesItAgain) {
    EXPECT_EQ(dravik::failedStep(state), std::nullopt);
    state.begin(0);
    // Only a failed step is reported: neither a fresh run nor a running step gives an index.
    EXPECT_EQ(dravik::failedStep(state), std::nullopt) << "running";
    state.finish(0);
    state.begin(1);
    state.fail(1, std::runtime_error("망가짐"));
    ASSERT_EQ(dravik::failedStep(state), 1);
    const std::string text = dravik::failedStepText(state.scenario, 1);
    EXPECT_EQ(text, "‘t2’ 단계가 실패했어요. 이유는 아래 막대에 있고, [다시: t2]를 누르면 다시 합니다");
    // Compared with the text primaryControl gives, so that the sentence and the button cannot
    // drift apart when one of them is reworded.
    EXPECT_NE(text.find("[" + dravik::primaryControl(state, false, false).text + "]"), std::string::npos)
        << "the bar's own button";
    state.begin(1);
    EXPECT_EQ(dravik::failedStep(state), std::nullopt) << "taken again";
}

// A hint names what to press from where the run stands: the start first only while nothing has begun.
TEST_F(DemoRulesTest, HintsNameWhatToPressFromWhereTheRunStands) {
    // The particle follows the sound that ends the last title: "t2" is read with a final vowel and
    // takes 를, while "시작" and "t3" end in a consonant and take 을.
    EXPECT_EQ(dravik::pressTextFrom(state, 1), "[시작] → [다음: t2]를");
    EXPECT_EQ(dravik::pressTextFrom(state, 0), "[시작]을");
    state.begin(0);
    EXPECT_EQ(dravik::pressTextFrom(state, 1), "[다음: t2]를")
        << "the bar shows the next step while one runs";
    state.finish(0);
    EXPECT_EQ(dravik::pressTextFrom(state, 1), "[다음: t2]를");
    EXPECT_EQ(dravik::pressTextFrom(state, 2), "[다음: t3]을");
}

// The symbol goes by the step's index and the text by its status: index 0 keeps "play.fill" even
// when its title becomes "다시: t1".
TEST_F(DemoRulesTest, AFailedFirstStepIsOfferedAgainWithPlay) {
    state.begin(0);
    state.fail(0, std::runtime_error("x"));
    auto control = dravik::primaryControl(state, false, false);
    EXPECT_EQ(control.text, "다시: t1");
    EXPECT_EQ(control.symbol, "play.fill");
}

// A failed step keeps its own note so that it can be told again. After the last step the index
// stays at 2 instead of running on to 3, which would be outside the scenario.
TEST_F(DemoRulesTest, NotesShowTheRunningThenTheNextThenTheLastStep) {
    EXPECT_EQ(dravik::notesStep(state), 0);
    state.begin(0);
    EXPECT_EQ(dravik::notesStep(state), 0);
    state.finish(0);
    EXPECT_EQ(dravik::notesStep(state), 1);
    state.begin(1);
    state.fail(1, std::runtime_error("x"));
    EXPECT_EQ(dravik::notesStep(state), 1);
    state.begin(1);
    state.finish(1);
    state.begin(2);
    state.finish(2);
    EXPECT_EQ(dravik::notesStep(state), 2);
}

// With no steps, index 0 is already out of range: noteText answers with an empty text, and the bar
// falls through to the end.
TEST(DemoRules, AScenarioWithoutStepsHasNoNoteAndNoIndexOutside) {
    quarn::ManualMainQueue queue;
    vel::RunState empty(threeSteps(0), queue);
    EXPECT_EQ(dravik::notesStep(empty), std::nullopt);
    EXPECT_EQ(dravik::primaryControl(empty, false, false).kind, PrimaryControl::Kind::end);
    EXPECT_EQ(dravik::noteText(empty.scenario, 0, false), "");
}

TEST_F(DemoRulesTest, MarksByStatus) {
    EXPECT_EQ(dravik::stepMark(state, 0), StepMark::next);
    EXPECT_EQ(dravik::stepMark(state, 1), StepMark::waiting);
    state.begin(0);
    EXPECT_EQ(dravik::stepMark(state, 0), StepMark::running);
    // The mark for the next step moves on as soon as step 0 begins, not when it ends.
    EXPECT_EQ(dravik::stepMark(state, 1), StepMark::next);
    // A running step that waits for a person's input is no work under way.
    state.setAwaited("서명을 기다립니다");
    EXPECT_EQ(dravik::stepMark(state, 0), StepMark::awaiting);
    // Clearing the awaited text brings the running mark back, so the wait is a layer over the
    // running status and not a status of its own.
    state.setAwaited(std::nullopt);
    EXPECT_EQ(dravik::stepMark(state, 0), StepMark::running);
    state.finish(0);
    state.fail(1, std::runtime_error("x"));
    EXPECT_EQ(dravik::stepMark(state, 0), StepMark::done);
    EXPECT_EQ(dravik::stepMark(state, 1), StepMark::failed);
}

// Indexes 0 to 3 take the fixed live notes and index 4 is the first to fall back to the catalog's
// "note 5". Comparing rfind(text, 0) with 0 tests how a note starts.
TEST(DemoRules, LiveCallsHaveFourFixedNotesThenTheCatalogs) {
    auto scenario = threeSteps(5);
    EXPECT_EQ(dravik::noteText(scenario, 0, true).rfind("실제 전화가 왔다고", 0), 0u);
    EXPECT_EQ(dravik::noteText(scenario, 3, true).rfind("방금 나눈 대화를", 0), 0u);
    EXPECT_EQ(dravik::noteText(scenario, 4, true), "note 5");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dravik::noteText(scenario, i, false), "note " + std::to_string(i + 1));
}

// Hints name the step button as the bar shows it, with the particle its title takes.
TEST(StepButtonTitles, HintsNameTheStepButtonAsTheBarShowsIt) {
    vel::Scenario scenario;
    scenario.steps = {{"질문 고르기", ""}, {"모델별 답 비교", ""}, {"번역", ""}};
    EXPECT_EQ(dravik::stepButtonTitle(scenario, 0), "시작");
    EXPECT_EQ(dravik::stepButtonTitle(scenario, 1), "다음: 모델별 답 비교");
    // The third argument asks for the title of a step that is taken again.
    EXPECT_EQ(dravik::stepButtonTitle(scenario, 1, true), "다시: 모델별 답 비교");
    // Gives both titles the button can bear for a step, the first-time one and then the retry.
    EXPECT_EQ(dravik::stepButtonTitles(scenario, 2), (std::vector<std::string>{"다음: 번역", "다시: 번역"}));
    EXPECT_EQ(dravik::pressText(scenario, 1), "[다음: 모델별 답 비교]를");
    EXPECT_EQ(dravik::pressText(scenario, 2), "[다음: 번역]을");
    EXPECT_EQ(dravik::pressText(scenario, 0), "[시작]을");
}

} // namespace

// Beside a failure the bar offers preparation only for what is known to be missing, and says why a
// scenario that cannot run here cannot play, once.
TEST(FailureOffer, FollowsTheReadiness) {
    using vel::ResourceID;
    using vel::ScenarioReadiness;
    using Offer = dravik::FailureOffer;
    const std::string reason = "이 컴퓨터에서는 FLUX 그림 도구를 쓸 수 없다 (Apple silicon 전용)";
    const std::set<ResourceID> read{ResourceID::ollama(), ResourceID::model("main:8b")};
    // Tells whether a resource's status has been read. Here that holds for ollama and main:8b but
    // not for the image tool.
    const auto known = [&](const ResourceID& id) { return read.contains(id); };
    struct Case {
        const char* name;
        ScenarioReadiness readiness;
        std::string failure;
        Offer offer;
    };
    // An offer holds whether to show preparation and the text that says why the scenario cannot
    // run. In "not read yet" ollama is known but the image tool is not, and that one gap is enough
    // to offer nothing. A blocked reason is appended after the dash unless the failure text
    // already contains it.
    const Case cases[] = {
        {"ready", ScenarioReadiness::ready(), "망가졌어요", {}},
        {"ready with warnings", ScenarioReadiness::ready({"대체 사용"}), "망가졌어요", {}},
        {"known missing",
         ScenarioReadiness::needsPreparation({ResourceID::model("main:8b")}),
         "망가졌어요",
         {true, std::nullopt}},
        {"not read yet",
         ScenarioReadiness::needsPreparation({ResourceID::ollama(), ResourceID::image()}),
         "망가졌어요",
         {}},
        {"being prepared", ScenarioReadiness::preparing(0.5), "망가졌어요", {true, std::nullopt}},
        {"blocked",
         ScenarioReadiness::blocked(reason),
         "통화가 끊겼다",
         {false, "이 컴퓨터에서 불가 — " + reason}},
        {"blocked, said by the failure",
         ScenarioReadiness::blocked(reason),
         "그림을 그리지 못했다 — " + reason,
         {false, "이 컴퓨터에서 불가"}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(dravik::failureOffer(test.readiness, test.failure, known), test.offer) << test.name;
}
