/*
 * Plays scripted model replies through a WritingRun and checks the text on screen, the recorded
 * calls, the saved file and the verdict. A Fixture wires the run to a ScriptedBackend given as the
 * hub's on-device engine, so replies come from the turns in the order listed. Tests start work
 * either with run, which has finished when it returns, or with press, which returns a task that
 * must be waited on. Tests that cancel first wait until partial text shows, so the stream is known
 * to be under way.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FlowTestSupport.h"
#include "VelCore/Flows/WritingFlow.h"
#include "common/ScriptedBackend.h"

namespace {

using quarntest::ScriptedBackend;
using vel::WritingConfig;
using vel::WritingRun;

WritingConfig writingConfig() {
    WritingConfig config;
    config.samples = {{"휴무", "월요일 쉽니다"}, {"가격", "4300원 됩니다"}};
    // The titles are deliberately not in code point order, which lets a test tell the run order
    // from the saved order.
    config.actions = {{"짧게", "pencil", "짧게 줄인다."},
                      {"맞춤법", "checkmark", "맞춤법만 고친다."},
                      {"영어로", "translate", "영어로 옮긴다."}};
    return config;
}

struct Fixture {
    explicit Fixture(std::vector<ScriptedBackend::Turn> turns, vel::Pace pace = vel::Pace::fast,
                     WritingConfig config = writingConfig())
        : backend(std::make_shared<ScriptedBackend>(std::move(turns))),
          run(std::make_shared<WritingRun>(
              flowtest::scenarioOf(config), config,
              vel::RunContext{.catalog = nullptr,
                              .hub = flowtest::hubOf(flowtest::catalogOf({}), flowtest::planOf("m:4b"),
                                                     "http://127.0.0.1:1", false, backend),
                              .pace = pace})) {}

    // Reads the newest output file back. The marker for no file at all differs from "", which
    // stands for a file that was written but is empty.
    std::string saved() const {
        auto outputs = run->state().outputs().get();
        if (outputs.empty()) return "(nothing saved)";
        std::ifstream in(outputs.back());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> calledWhat() const {
        std::vector<std::string> what;
        for (const auto& call : run->state().calls().get())
            what.push_back(call.what);
        return what;
    }

    // Members are built in this order: the data folder variable has to be set before the run
    // exists, and the backend has to exist before the hub inside the run takes it.
    flowtest::DataRoot root;
    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<WritingRun> run;
};

TEST(WritingRun, StartsWithTheFirstSampleOrEmpty) {
    Fixture fixture({});
    EXPECT_EQ(fixture.run->text().get(), "월요일 쉽니다");
    EXPECT_EQ(fixture.run->selectedAction().get(), 0);
    EXPECT_TRUE(fixture.run->results().get().empty());

    // Without samples the run must start with empty text rather than reach for a first sample that
    // isn't there.
    WritingConfig bare = writingConfig();
    bare.samples.clear();
    Fixture empty({}, vel::Pace::fast, bare);
    EXPECT_EQ(empty.run->text().get(), "");
}

TEST(WritingRun, FastPaceRunsEveryActionInOrderAndSavesInTitleOrder) {
    // Turns are used in call order, so each reply belongs to the action at the same place in the
    // config.
    Fixture fixture({ScriptedBackend::growing({"짧은 글"}), ScriptedBackend::growing({"고친 글"}),
                     ScriptedBackend::growing({"English"})});
    fixture.run->run(1);
    ASSERT_EQ(fixture.run->state().statusOf(1), vel::StepStatus::done());

    EXPECT_EQ(fixture.calledWhat(), (std::vector<std::string>{"짧게", "맞춤법", "영어로"}));
    auto calls = fixture.backend->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].instructions, "너는 한국어 글을 다듬는 편집자다. 결과 글만 쓴다.");
    // The prompt is the action's instruction, a rule line and the text being edited. The third
    // call carries the original text again, not the result of an earlier action.
    EXPECT_EQ(calls[0].prompt, "짧게 줄인다.\n\n---\n월요일 쉽니다");
    EXPECT_EQ(calls[2].prompt, "영어로 옮긴다.\n\n---\n월요일 쉽니다");
    // "맞춤법" < "영어로" < "짧게" by code point.
    EXPECT_EQ(fixture.saved(), "## 맞춤법\n\n고친 글\n\n## 영어로\n\nEnglish\n\n## 짧게\n\n짧은 글");
    EXPECT_EQ(fixture.run->state().outputs().get().back().filename(), "글쓰기-결과.md");
    auto verdict = fixture.run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines,
              (std::vector<std::string>{"맞춤법: 고친 글", "영어로: English", "짧게: 짧은 글"}));
}

// The partial text shows as it came; the final one trimmed; one stopped part-way is no result, and the pane
// goes back to what the action last finished (here nothing).
TEST(WritingRun, FinalTextIsTrimmedWhileThePartialIsNot) {
    ScriptedBackend::Turn held = ScriptedBackend::growing({"\n\nab", "c\n"});
    // The held turn and the second one stream the same pieces; only the ending differs. That makes
    // the difference in the result come from how the stream ended.
    held.waitForCancel = true;
    Fixture fixture({held, ScriptedBackend::growing({"\n\nab", "c\n"})});
    const auto& action = fixture.run->config().actions[0];

    auto task = fixture.run->press(action);
    // The stream stops after its last piece and waits to be cancelled: the partial text stays untrimmed.
    ASSERT_TRUE(flowtest::eventually([&] {
        auto results = fixture.run->results().get();
        return results.contains("짧게") && results.at("짧게") == "\n\nabc\n";
    }));
    fixture.run->cancelAll();
    // Waits under a token that never cancels, so the check below runs after the task has cleared
    // its partial text.
    task.wait(quarn::CancelToken::never());
    EXPECT_FALSE(fixture.run->results().get().contains("짧게"));

    // Runs to its natural end: "\n\nab" and "c\n" join to "\n\nabc\n", which is trimmed to "abc".
    fixture.run->run(action);
    EXPECT_EQ(fixture.run->results().get().at("짧게"), "abc");
}

TEST(WritingRun, PressingTheSameButtonAgainCancelsTheEarlierStream) {
    ScriptedBackend::Turn held = ScriptedBackend::growing({"먼저 쓴 "});
    held.waitForCancel = true;
    Fixture fixture({held, ScriptedBackend::growing({"나중 글"})});
    const auto& action = fixture.run->config().actions[1];

    auto first = fixture.run->press(action);
    // Partial text proves the first press has taken the held turn. Without this wait the second
    // press could come first to the script, and the two calls would be mixed up.
    ASSERT_TRUE(flowtest::eventually([&] { return fixture.run->results().get().contains("맞춤법"); }));
    auto second = fixture.run->press(action);
    first.wait(quarn::CancelToken::never());
    second.wait(quarn::CancelToken::never());

    auto calls = fixture.backend->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].cancelled);
    EXPECT_FALSE(calls[1].cancelled);
    EXPECT_EQ(fixture.run->results().get().at("맞춤법"), "나중 글");
    // The backend saw two calls, but the run records just the one that finished.
    EXPECT_EQ(fixture.calledWhat(), (std::vector<std::string>{"맞춤법"}));
}

TEST(WritingRun, LivePaceRunsOnlyTheSelectedActionAndSavesEarlierResults) {
    struct Case {
        std::string name;
        int selected;
        std::vector<std::string> calls;
        std::string saved;
    };
    // With 1 selected the second action runs and joins the earlier result in the file. An index
    // outside 0 to 2 runs nothing new, yet the step still finishes and saves what was there.
    const std::vector<Case> cases{
        {"second action", 1, {"짧게", "맞춤법"}, "## 맞춤법\n\n둘째\n\n## 짧게\n\n첫째"},
        {"out of range", 7, {"짧게"}, "## 짧게\n\n첫째"},
        {"negative", -1, {"짧게"}, "## 짧게\n\n첫째"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture fixture({ScriptedBackend::growing({"첫째"}), ScriptedBackend::growing({"둘째"})},
                        vel::Pace::live);
        // A result the screen made earlier.
        fixture.run->run(fixture.run->config().actions[0]);
        fixture.run->setSelectedAction(test.selected);
        fixture.run->run(1);
        EXPECT_EQ(fixture.run->state().statusOf(1), vel::StepStatus::done());
        EXPECT_EQ(fixture.calledWhat(), test.calls);
        EXPECT_EQ(fixture.saved(), test.saved);
        EXPECT_TRUE(fixture.run->verify().passed);
    }
}

TEST(WritingRun, NoActionsOrAFailureAreReported) {
    // An empty config has no actions, so the step finishes, saves an empty file and passes with no
    // lines.
    WritingConfig bare;
    Fixture empty({}, vel::Pace::fast, bare);
    empty.run->run(1);
    EXPECT_EQ(empty.run->state().statusOf(1), vel::StepStatus::done());
    EXPECT_EQ(empty.saved(), "");
    EXPECT_TRUE(empty.run->verify().passed);
    EXPECT_TRUE(empty.run->verify().lines.empty());

    // The second action fails, so the third is never asked and needs no turn. The finished first
    // call stays recorded, but no file is written.
    Fixture failing(
        {ScriptedBackend::growing({"첫째"}), ScriptedBackend::failing(quarn::QuarnError("모델이 멈췄다"))});
    failing.run->run(1);
    EXPECT_EQ(failing.run->state().statusOf(1), vel::StepStatus::failed("모델이 멈췄다"));
    EXPECT_EQ(failing.calledWhat(), (std::vector<std::string>{"짧게"}));
    EXPECT_TRUE(failing.run->state().outputs().get().empty());
    EXPECT_FALSE(failing.run->verify().passed);
}

TEST(WritingRun, VerifyLineIsCutAndKeepsNoLineBreaks) {
    // Four characters, the last a line break, then 80 more: long enough to be cut.
    std::string longText = "첫 줄\n";
    for (int index = 0; index < 80; ++index)
        longText += "가";
    Fixture fixture({ScriptedBackend::growing({longText})}, vel::Pace::live);
    fixture.run->run(fixture.run->config().actions[0]);
    auto line = fixture.run->verify().lines.at(0);
    std::string expected = "짧게: 첫 줄 ";
    // The break becomes a space, so 4 characters plus these 66 make 70 after the title. The cut
    // counts characters, not bytes: each of these syllables takes three bytes in UTF-8.
    for (int index = 0; index < 66; ++index)
        expected += "가";
    EXPECT_EQ(line, expected);
}

} // namespace
