/*
 * Drives the writing and comparison screens offscreen, with scripted engines in place of real
 * models. Each fixture builds a run on a temporary data folder and a view on that run; a test then
 * acts on the widgets or the run and reads the other side. Input reaches the run at once, while
 * changes in the run reach the widgets only after the event loop and the view's binding have been
 * flushed, which is what settle does. Views are mostly never shown, so many checks ask isHidden
 * instead of isVisible.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Screens/BrainTitle.h"
#include "Dravik/UI/Screens/CompareView.h"
#include "Dravik/UI/Screens/WritingView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "common/FakeEngine.h"
#include "common/ScriptedBackend.h"
#include "common/TempDir.h"

namespace {

using quarntest::FakeEngine;
using quarntest::ScriptedBackend;

// Adds the main queue to the shared application. Both are function statics: the first call
// installs the queue after the application exists, the queue then stays for the rest of the
// program, and later calls only return the application.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

// Points DRAVIK_HOME at a fresh temporary folder for as long as the object lives. The folder
// member is built before the constructor body reads its path, and the variable is unset before the
// folder member goes.
class DataRoot {
  public:
    DataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~DataRoot() { ::unsetenv("DRAVIK_HOME"); }
    quarntest::TempDir folder;
};

// Two steps, so step 0 is the choosing and step 1, "답", is the one that calls the model. The hints
// and failure texts below quote that title, and the id names the scenario's folder under outputs.
vel::Scenario scenarioOf(vel::FlowConfig config) {
    vel::Scenario scenario;
    scenario.id = "t.screen";
    scenario.steps = {vel::Step{"고르기", {}}, vel::Step{"답", {}}};
    scenario.config = std::move(config);
    return scenario;
}

// A hub that depends on no installed model: the catalog path does not exist and the plan names a
// single main model, which is why the comparison starts with one placeholder. A null backend also
// tells the hub that there is no on-device model.
std::shared_ptr<vel::EngineHub> hubWith(std::shared_ptr<const quarn::LanguageModelBackend> onDevice) {
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "m:4b";
    plan.embed = "embed:1";
    plan.context = 8192;
    // std::move only casts here and make_shared takes references, so the null check reads the
    // pointer before anything is moved out of it, whatever order the arguments are evaluated in.
    return std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient("http://127.0.0.1:1"),
                                            onDevice != nullptr, false, std::move(onDevice));
}

const QColor kTint(0, 122, 255);

// Made first in each screen fixture: the runs' state needs the main queue, which comes with the application.
struct ApplicationReady {
    ApplicationReady() { application(); }
};

// ---- writing ----

vel::WritingConfig writingConfig() {
    vel::WritingConfig config;
    // The tests address these by position: sample 0 fills the editor at the start, and action 0 is
    // the one displayed before any press.
    config.samples = {{"휴무", "월요일 쉽니다"}, {"가격", "4300원 됩니다"}};
    config.actions = {{"정중하게", "text.badge.star", "정중하게 고친다."},
                      {"짧게", "pencil.and.outline", "짧게."}};
    return config;
}

// A writing view on a run whose model plays the given turns. The hub and the test share the
// backend, and the config goes both into the scenario and straight to the run.
struct WritingScreen {
    explicit WritingScreen(std::vector<ScriptedBackend::Turn> turns,
                           vel::WritingConfig config = writingConfig())
        : backend(std::make_shared<ScriptedBackend>(std::move(turns))),
          run(std::make_shared<vel::WritingRun>(
              scenarioOf(config), config, vel::RunContext{.catalog = nullptr, .hub = hubWith(backend)})),
          view(run, kTint) {
        application();
        view.resize(1200, 700);
    }
    ~WritingScreen() {
        // This body runs before any member is destroyed, so background work ends while the run,
        // the backend and the data folder still exist. A turn that waits for its cancel would
        // otherwise never finish.
        run->cancelAll();
        // cancelAll forgets the tasks at once: their end is the pool falling quiet.
        apptest::runUntilQuiet();
    }
    // Events go first so that changes posted to the main queue have arrived; the flush then puts
    // them on the widgets. In the other order a change still queued would miss the flush.
    void settle() {
        QCoreApplication::processEvents();
        view.binding().flush();
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the view goes before the run it displays, and DRAVIK_HOME stays set until both
    // are gone.
    ApplicationReady ready;
    DataRoot root;
    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<vel::WritingRun> run;
    dravik::WritingView view;
};

TEST(WritingView, CaptionPlaceholderAndButtonsBeforeAnyCall) {
    WritingScreen screen({});
    EXPECT_EQ(screen.view.caption()->text().toStdString(), "로컬 모델이 이 컴퓨터 안에서 다듬습니다");
    EXPECT_TRUE(screen.view.result()->showsPlaceholder());
    EXPECT_EQ(screen.view.result()->placeholder().toStdString(), "위의 버튼 하나를 누르세요");
    // The window is never shown in this test, so isVisible would be false for every widget;
    // isHidden tells whether the button itself was hidden.
    EXPECT_TRUE(screen.view.applyButton()->isHidden());
    ASSERT_EQ(screen.view.actionButtons().size(), 2u);
    EXPECT_EQ(screen.view.actionButtons()[0]->text().toStdString(), "정중하게");
    EXPECT_TRUE(screen.view.actionButtons()[0]->property("selected").toBool());
    EXPECT_FALSE(screen.view.actionButtons()[1]->property("selected").toBool());
    EXPECT_EQ(screen.view.editor()->toPlainText().toStdString(), "월요일 쉽니다");

    // Writes a finished call straight into the run's state, so the caption can be checked without
    // any engine running.
    screen.run->state().record({"e", "Qwen 3.5", "Ollama · 로컬", quarn::EngineLabel::Kind::ollama},
                               "정중하게", {});
    screen.settle();
    EXPECT_EQ(screen.view.caption()->text().toStdString(), "Qwen 3.5 · Ollama · 로컬");
}

TEST(WritingView, PressSelectsShowsAndStreamsThenApplies) {
    ScriptedBackend::Turn held = ScriptedBackend::growing({"짧게 쓴 글"});
    // The turn delivers its text and then stays open until it is cancelled, so the run is still
    // streaming at each check below. The fixture's destructor ends it.
    held.waitForCancel = true;
    WritingScreen screen({held});
    screen.view.actionButtons()[1]->click();
    // The click sets the selection in the run at once, so this needs no settle; the buttons'
    // "selected" property follows only after one.
    EXPECT_EQ(screen.run->selectedAction().get(), 1);
    EXPECT_EQ(screen.view.shown(), "짧게");
    screen.settle();
    EXPECT_TRUE(screen.view.actionButtons()[1]->property("selected").toBool());
    EXPECT_FALSE(screen.view.actionButtons()[0]->property("selected").toBool());

    ASSERT_TRUE(apptest::spinUntil([&] {
        screen.view.binding().flush();
        return screen.view.result()->text() == "짧게 쓴 글";
    }));
    // A result can be applied while it still streams.
    EXPECT_FALSE(screen.view.applyButton()->isHidden());
    // Applying copies the result into the run's text. The editor picks that up after the settle,
    // and the pane keeps its result.
    screen.view.applyButton()->click();
    EXPECT_EQ(screen.run->text().get(), "짧게 쓴 글");
    screen.settle();
    EXPECT_EQ(screen.view.editor()->toPlainText().toStdString(), "짧게 쓴 글");
    EXPECT_EQ(screen.view.result()->text(), "짧게 쓴 글");
}

// The result pane shows a scroll bar only for a text longer than the pane.
TEST(WritingView, AResultThatFitsShowsNoScrollBar) {
    // Lines that differ: one line said over and over is a loop, no answer.
    std::string longText = "월요일은 쉽니다.";
    // Sixty numbered paragraphs with blank lines between them, far taller than a view 700 pixels
    // high.
    for (int line = 0; line < 60; ++line)
        longText += "\n\n" + std::to_string(line + 1) + "번 안내: 화요일부터 다시 문을 엽니다.";
    struct Case {
        std::string text;
        bool bar;
    };
    for (const auto& each :
         std::vector<Case>{{"안녕하세요.\n\n월요일은 쉽니다.\n\n감사합니다.", false}, {longText, true}}) {
        SCOPED_TRACE(each.text.size());
        WritingScreen screen({ScriptedBackend::growing({each.text})});
        // The scroll bar check below uses isVisible, which can only be true inside a shown window.
        screen.view.show();
        // The test counts on run coming back with the answer already in: a single settle, with no
        // waiting, must be enough to show it.
        screen.run->run(screen.run->config().actions[0]);
        screen.settle();
        ASSERT_EQ(screen.view.result()->text(), each.text);
        screen.view.result()->flush();
        // Laid out at the pane's width: the text's own height decides.
        ASSERT_TRUE(apptest::spinUntil([&] {
            // Delivers the pending layout requests directly, so that the pane's height catches up
            // with its new text. The wait ends once the height equals what the text needs at the
            // current width.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return screen.view.result()->height() ==
                   screen.view.result()->heightForWidth(screen.view.result()->width());
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(screen.view.resultScroll()->verticalScrollBar()->isVisible(), each.bar);
    }
}

TEST(WritingView, PickingAnotherSampleReplacesTheTextAndKeepsResults) {
    WritingScreen screen({ScriptedBackend::growing({"정중한 글"})});
    // Starts the action through the run and not through its button, so a result exists while no
    // action counts as pressed.
    screen.run->run(screen.run->config().actions[0]);
    // An edit reaches the run directly through the editor's change signal. The opposite direction,
    // from the run to the editor, needs the settle further down.
    screen.view.editor()->setPlainText("고쳐 쓴 글");
    EXPECT_EQ(screen.run->text().get(), "고쳐 쓴 글");
    screen.view.samplePicker()->button(1)->click();
    EXPECT_EQ(screen.run->text().get(), "4300원 됩니다");
    screen.settle();
    EXPECT_EQ(screen.view.editor()->toPlainText().toStdString(), "4300원 됩니다");
    // Before any press the pane shows the first action's result, and nothing can be applied.
    EXPECT_EQ(screen.view.result()->text(), "정중한 글");
    EXPECT_TRUE(screen.view.applyButton()->isHidden());
}

// The sample already chosen, picked again, keeps what the presenter wrote.
TEST(WritingView, PickingTheChosenSampleAgainKeepsTheEdits) {
    WritingScreen screen({});
    screen.view.editor()->setPlainText("고쳐 쓴 글");
    screen.view.samplePicker()->button(0)->click();
    screen.settle();
    EXPECT_EQ(screen.run->text().get(), "고쳐 쓴 글");
    EXPECT_EQ(screen.view.editor()->toPlainText().toStdString(), "고쳐 쓴 글");
    // Sample 1 replaces the text on the first pick because it is a new choice. The second pick of
    // the same button must leave the edit alone, so the rule holds for more than the starting
    // sample.
    screen.view.samplePicker()->button(1)->click();
    screen.view.editor()->setPlainText("다시 고친 글");
    screen.view.samplePicker()->button(1)->click();
    screen.settle();
    EXPECT_EQ(screen.run->text().get(), "다시 고친 글");
}

// Once the writing step failed, the pane says so and names the button that writes again, whatever part of
// the rewrite had arrived: a rewrite that stopped part-way is none, and the words stand in its place; a
// whole one (the step failed after it, saving) stands under them, marked as whole for the screen check.
TEST(WritingView, AFailedStepSaysSoOverItsWholeRewriteOrInItsPlace) {
    struct Case {
        std::string what;
        ScriptedBackend::Turn turn;
        bool saveRefused;
        std::string shown;
    };
    // Both pieces arrive before the error is thrown, so the run has part of a text in hand when
    // the step fails; the pane must still come out empty.
    ScriptedBackend::Turn stopped = ScriptedBackend::growing({"월요일은 ", "내부 공사로"});
    stopped.error = std::make_exception_ptr(quarn::QuarnError("모델 서버가 답 도중에 멈췄다"));
    const std::vector<Case> cases{
        {"stopped part-way", stopped, false, ""},
        {"whole, then its save refused", ScriptedBackend::growing({"월요일은 ", "쉽니다."}), true,
         "월요일은 쉽니다."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        WritingScreen screen({each.turn});
        screen.view.show();
        // A file where the scenario's run folders go: the run folder cannot be made, and the save fails.
        if (each.saveRefused) {
            // The last part of the blocked path has to equal the id given in scenarioOf, or the
            // save would find its folder free and succeed.
            std::filesystem::create_directories(screen.root.folder.path() / "outputs");
            std::ofstream(screen.root.folder.path() / "outputs" / "t.screen") << "no folder";
        }
        // Step 0 goes first, as it would on the screen; the status of step 1 is read right after
        // its run, without spinning.
        screen.run->run(0);
        screen.run->run(1);
        ASSERT_EQ(screen.run->state().statusOf(1).kind, vel::StepStatus::Kind::failed);
        screen.settle();
        const std::string failure = dravik::failedStepText(screen.run->state().scenario, 1);
        // The expected text comes from the program's own failedStepText, so the retry button's
        // name is checked separately. Otherwise a wording without the button could match itself
        // and pass.
        ASSERT_NE(failure.find("[다시: 답]"), std::string::npos) << failure;
        EXPECT_EQ(screen.view.result()->text(), each.shown);
        if (each.shown.empty()) {
            EXPECT_EQ(screen.view.result()->placeholder().toStdString(), failure);
            EXPECT_TRUE(screen.view.failure()->isHidden()) << "said once, in the text's place";
        } else {
            EXPECT_TRUE(screen.view.failure()->isVisible());
            EXPECT_EQ(screen.view.failure()->text().toStdString(), failure);
            EXPECT_TRUE(screen.view.result()->property("finished").toBool());
        }
    }
}

// With empty lists there is no sample 0 to load and no action 0 to display, so the view has to
// start without reaching for either.
TEST(WritingView, NoActionsAndNoSamples) {
    WritingScreen screen({}, vel::WritingConfig{});
    EXPECT_TRUE(screen.view.actionButtons().empty());
    EXPECT_TRUE(screen.view.samplePicker()->options().empty());
    EXPECT_TRUE(screen.view.result()->showsPlaceholder());
    EXPECT_EQ(screen.view.editor()->toPlainText().toStdString(), "");
}

// ---- comparison ----

vel::CompareConfig compareConfig() {
    return {.system = "선생님", .prompts = {"첫 질문", "둘째 질문"}};
}

// Holds one scripted turn, enough for a single run. The id also goes into the visible name, so two
// engines in one comparison can be told apart.
std::shared_ptr<FakeEngine> fakeEngine(const std::string& id, FakeEngine::Turn turn) {
    auto engine = std::make_shared<FakeEngine>(std::vector<FakeEngine::Turn>{std::move(turn)});
    engine->engineLabel = {id, "엔진 " + id, "대본", quarn::EngineLabel::Kind::apple};
    return engine;
}

// The comparison counterpart of WritingScreen, with no on-device backend in its hub. Its
// placeholders therefore come from the plan until a test hands in its own engines through
// setBrains.
struct CompareScreen {
    explicit CompareScreen(vel::CompareConfig config = compareConfig())
        : run(std::make_shared<vel::CompareRun>(
              scenarioOf(config), config, vel::RunContext{.catalog = nullptr, .hub = hubWith(nullptr)})),
          view(run, kTint) {
        application();
        view.resize(1400, 800);
    }
    void settle() {
        QCoreApplication::processEvents();
        view.binding().flush();
    }

    ApplicationReady ready;
    DataRoot root;
    std::shared_ptr<vel::CompareRun> run;
    dravik::CompareView view;
};

// Keeps the order of the column, so comparing the whole list checks the number and order of the
// pills along with their wording.
std::vector<std::string> pillTexts(const dravik::AnswerColumn& column) {
    std::vector<std::string> texts;
    for (auto* pill : column.pills())
        texts.push_back(pill->text().toStdString());
    return texts;
}

TEST(CompareView, PlaceholdersAndHintBeforeTheAnswers) {
    CompareScreen screen;
    ASSERT_EQ(screen.view.placeholders().size(), 1u);
    EXPECT_TRUE(screen.view.answerColumns().empty());
    // The particle follows the step's title: "답" ends in a consonant and takes 을, where a title
    // ending in a vowel, such as "비교", takes 를.
    EXPECT_EQ(screen.view.stepHint()->text().toStdString(),
              "[시작] → [다음: 답]을 누르면 아래 모델이 이 질문에 답합니다")
        << "one model on the plan, and the button as the bar shows it";
    // The widgets have no meta-object of their own, so they are told apart by their C++ type.
    std::vector<dravik::BrainTitle*> titles;
    for (auto* child : screen.view.placeholders()[0]->findChildren<QWidget*>())
        if (auto* title = dynamic_cast<dravik::BrainTitle*>(child)) titles.push_back(title);
    ASSERT_EQ(titles.size(), 1u);
    // A placeholder never shows a size.
    EXPECT_EQ(titles[0]->detail()->text().indexOf("GB"), -1);

    // Moves the step's status by hand, with no engine at work, to see what is locked while it
    // runs: the picker is disabled, and the field stays open for typing.
    screen.run->state().begin(0);
    screen.settle();
    EXPECT_EQ(screen.view.stepHint()->text().toStdString(),
              "[다음: 답]을 누르면 아래 모델이 이 질문에 답합니다");
    EXPECT_FALSE(screen.view.questionPicker()->isEnabled());
    EXPECT_TRUE(screen.view.questionField()->isEnabled());
    screen.run->state().finish(0);
    screen.settle();
    EXPECT_TRUE(screen.view.questionPicker()->isEnabled());
}

TEST(CompareView, PickerAndFieldShareThePrompt) {
    CompareScreen screen;
    EXPECT_EQ(screen.view.questionPicker()->currentIndex(), 0);
    EXPECT_EQ(screen.view.questionField()->text().toStdString(), "첫 질문");
    // Cleared first, because the typed keys would otherwise be added to the first prompt.
    screen.view.questionField()->setText("");
    QTest::keyClicks(screen.view.questionField(), "x^2 = 4?");
    EXPECT_EQ(screen.run->prompt().get(), "x^2 = 4?");
    screen.settle();
    // Typed text that equals none of the prepared prompts leaves the picker with no choice, index
    // -1.
    EXPECT_EQ(screen.view.questionPicker()->currentIndex(), -1);
    // Qt sends activated only for a choice made by the user, not for an index set by code, so the
    // test emits it in the user's place.
    emit screen.view.questionPicker()->activated(1);
    EXPECT_EQ(screen.run->prompt().get(), "둘째 질문");
    screen.settle();
    EXPECT_EQ(screen.view.questionField()->text().toStdString(), "둘째 질문");
    EXPECT_EQ(screen.view.questionPicker()->currentIndex(), 1);
}

TEST(CompareView, FinishedAndRefusedColumns) {
    CompareScreen screen;
    FakeEngine::Turn refusal;
    // With the flag set the error counts as a refusal, so this column shows its refusal note while
    // the other brain's answer stands beside it.
    refusal.error = std::make_exception_ptr(quarn::QuarnError("안전 기준", true));
    screen.run->setBrains(vel::CompareRun::Brains{
        {vel::EngineRole::fast,
         fakeEngine("a", FakeEngine::answer(
                             {"답: ", "x = 2"},
                             {.firstTokenSeconds = 0.84, .totalSeconds = 75.9, .tokensPerSecond = 41.6}))},
        {vel::EngineRole::main, fakeEngine("b", refusal)}});
    screen.settle();
    EXPECT_EQ(screen.view.placeholders().size(), 2u);

    screen.run->run(1);
    ASSERT_TRUE(apptest::spinUntil([&] {
        // Flushed on each pass, since the columns appear and change only when the binding applies
        // the run's state.
        screen.view.binding().flush();
        // The view is never shown, so plain isVisible would be false from the start and end the
        // wait too early. isVisibleTo asks whether the spinner would show if the view did.
        return screen.view.answerColumns().size() == 2 &&
               !screen.view.answerColumns()[0]->spinner()->isVisibleTo(&screen.view);
    }));
    EXPECT_TRUE(screen.view.placeholders().empty());
    EXPECT_TRUE(screen.view.stepHint()->isHidden());
    const auto& answered = *screen.view.answerColumns()[0];
    EXPECT_EQ(pillTexts(answered), (std::vector<std::string>{"첫 응답 0.8초", "42 토큰/초", "1분 15초"}));
    EXPECT_EQ(answered.text()->text(), "답: x = 2");
    EXPECT_TRUE(answered.refusal()->isHidden());
    EXPECT_TRUE(answered.waitingNote()->isHidden());

    const auto& refused = *screen.view.answerColumns()[1];
    EXPECT_FALSE(refused.refusal()->isHidden());
    EXPECT_TRUE(refused.spinner()->isHidden());
    EXPECT_TRUE(refused.pills().empty());
    EXPECT_TRUE(refused.text()->showsPlaceholder());
    EXPECT_EQ(refused.text()->placeholder().toStdString(), "…");
}

// Takes one column through its states without a run: waiting its turn, finished, and cut off by a
// failed step. The same widget is reused, so each showAnswer must also clear what the previous
// state left behind.
TEST(AnswerColumn, WaitingShowsTheNoteAndTheSpinner) {
    application();
    vel::BrainAnswer answer;
    answer.label = {"ollama.big", "큰 모델", "Ollama", quarn::EngineLabel::Kind::ollama};
    answer.size = 19'000'000'000;
    answer.waiting = true;
    dravik::AnswerColumn column(answer, kTint);
    EXPECT_FALSE(column.waitingNote()->isHidden());
    EXPECT_EQ(column.waitingNote()->text().toStdString(), std::string(vel::EngineHub::oneAtATimeNote));
    EXPECT_FALSE(column.spinner()->isHidden());
    EXPECT_TRUE(column.pills().empty());
    EXPECT_EQ(column.title()->detail()->text().toStdString(), "Ollama · 19 GB");

    answer.waiting = false;
    answer.text = "다 썼다";
    answer.usage = quarn::Usage{.totalSeconds = 2, .charsPerSecond = 88.2};
    column.showAnswer(answer);
    EXPECT_TRUE(column.waitingNote()->isHidden());
    EXPECT_TRUE(column.spinner()->isHidden());
    // 88.2 characters a second round to 88, and a total under a minute keeps its tenth, so 2 reads
    // 2.0초.
    EXPECT_EQ(pillTexts(column), (std::vector<std::string>{"88 글자/초", "2.0초"}));

    // The step failed before this answer finished or started: nothing spins, nothing waits its turn.
    vel::BrainAnswer unfinished;
    unfinished.label = answer.label;
    unfinished.text = "쓰다 만";
    column.showAnswer(unfinished, false);
    EXPECT_TRUE(column.spinner()->isHidden());
    // Waiting is still set in the answer, yet the false passed below says that the step no longer
    // runs, and that wins: neither the note nor the spinner may show.
    unfinished.waiting = true;
    unfinished.text.clear();
    column.showAnswer(unfinished, false);
    EXPECT_TRUE(column.spinner()->isHidden());
    EXPECT_TRUE(column.waitingNote()->isHidden());
}

} // namespace
