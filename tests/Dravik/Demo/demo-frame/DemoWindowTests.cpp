/*
 * Opens real demo windows on a test model and checks what the bar, notes, marks, header and screen
 * show as a run goes on. Steps run on workers and stop at a Gate, so a test decides when each one
 * ends and whether it succeeds. A test sets its flags, readiness and gate, calls startModel, then
 * opens a window; key presses and clicks drive the run from there. Changes reach the widgets later
 * through the event loop, so tests wait with until before they look. The zoom times are checked
 * apart, on a queue whose clock the test moves itself.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/RunBinding.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Demo/ControlBar.h"
#include "Dravik/UI/Demo/DemoHeader.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/FlowScreen.h"
#include "Dravik/UI/Demo/NotesDrawer.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Demo/StepBar.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/CallControl.h"
#include "VelCore/Session/PendingRun.h"
#include "VelCore/Session/VelSession.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

using dravik::DemoWindow;

// Which steps may end, and how; the runs' steps wait for it on their workers.
struct Gate {
    // The test thread opens the gate while workers poll it, so the methods below take this lock
    // for each access.
    std::mutex mutex;
    // A step that is not in the map is still held. True lets it end well, false makes it throw.
    std::map<int, bool> released; // step -> succeeds
    std::string failure = "망가졌어요";
    // What only a person gives (a mark, a signature): AwaitingRun's step 1 waits for it.
    bool given = false;
    void give() {
        std::lock_guard lock(mutex);
        given = true;
    }
    bool isGiven() {
        std::lock_guard lock(mutex);
        return given;
    }
    // May be called before the step starts: the entry stays, so the step ends at its first look. A
    // second call for the same step replaces the outcome.
    void release(int step, bool succeeds = true) {
        std::lock_guard lock(mutex);
        released[step] = succeeds;
    }
    // Three answers in one value: empty while the step is held, otherwise whether it succeeds.
    std::optional<bool> outcome(int step) {
        std::lock_guard lock(mutex);
        auto found = released.find(step);
        return found == released.end() ? std::nullopt : std::optional<bool>(found->second);
    }
};

// A run whose steps end when the test says, on a real RunState.
class GatedRun : public vel::DemoRun {
  public:
    // The state is bound to the shared main queue, the one the fixture's model also uses. The
    // steps in passedOver are those for which skips answers true.
    GatedRun(const vel::Scenario& scenario, std::shared_ptr<Gate> gate, std::set<int> passedOver = {})
        : DemoRun(std::make_shared<vel::RunState>(scenario, quarn::MainQueue::shared())),
          gate_(std::move(gate)), passedOver_(std::move(passedOver)) {}
    // Blocks its thread and looks at the gate every 2 ms until the step is released, so a step
    // that is not released stays running.
    void perform(int step) override {
        std::optional<bool> outcome;
        while (!(outcome = gate_->outcome(step)))
            quarn::sleepFor(std::chrono::milliseconds(2));
        if (!*outcome) {
            // outcome has given its lock back by now, so taking the mutex again cannot deadlock.
            // The exception copies the text while the lock is held.
            std::lock_guard lock(gate_->mutex);
            throw std::runtime_error(gate_->failure);
        }
    }
    vel::Verdict verify() const override { return {}; }
    bool skips(int step) const override { return passedOver_.contains(step); }

  private:
    std::shared_ptr<Gate> gate_;
    std::set<int> passedOver_;
};

// A gated run whose step 1 goes on only with a person's input, as a signing step.
class AwaitingRun : public GatedRun {
  public:
    // The base gets a copy of the pointer first and own_ then takes the original by move. The
    // second pointer is needed because the base keeps its own private.
    AwaitingRun(const vel::Scenario& scenario, std::shared_ptr<Gate> gate)
        : GatedRun(scenario, gate), own_(std::move(gate)) {}
    void perform(int step) override {
        // Step 1 does not look at the released map at all: give() ends it, and release(1) has no
        // effect on it.
        if (step != 1) return GatedRun::perform(step);
        awaitPerson(
            vel::Pace::live,
            [this]() -> std::optional<std::string> {
                // An empty result means the input is there and the step may go on; a text means it
                // still waits, and that text is what the bar shows.
                if (own_->isGiven()) return std::nullopt;
                return "서명을 기다립니다";
            },
            "서명할 사람이 없어요");
    }

  private:
    std::shared_ptr<Gate> own_;
};

// Joins a gated run with the call controls, which the tests reach by a dynamic_cast from the
// window's run. It starts in recording mode at guide 0, so another value in a test comes from the
// launch options, a restart or the test itself.
class GatedCallRun : public GatedRun, public vel::CallControl {
  public:
    using GatedRun::GatedRun;
    vel::CallMode mode() const override { return mode_.get(); }
    void setMode(vel::CallMode mode) override { mode_.setIfChanged(mode); }
    int guideIndex() const override { return guide_; }
    void setGuideIndex(int index) override { guide_ = index; }
    quarn::Subscription onModeChange(std::function<void(vel::CallMode)> listener) override {
        return mode_.subscribe(std::move(listener));
    }

  private:
    quarn::Observable<vel::CallMode> mode_{vel::CallMode::recording};
    int guide_ = 0;
};

// Shared ground for the window tests. The flags below are read each time a run is made, since
// makeRun captures the fixture, whereas leftovers is read once in startModel and has to be set
// before it.
class DemoWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The window goes before the fixture's members because it uses the settings and the model.
        // Deleting a null pointer does nothing, so a test that has already lost its window is fine
        // here too.
        delete window.data();
        QApplication::processEvents();
    }

    // With awaitSession false it returns while the session may still be opening. A failed ASSERT
    // in here leaves this method but not the calling test.
    void startModel(const std::function<void(nlohmann::json&)>& editPackages = nullptr,
                    bool awaitSession = true) {
        fixture.install(fixture.fixtureCatalog(editPackages));
        auto services = fixture.services();
        services.makeRun = [this](const vel::Scenario& scenario,
                                  const vel::RunContext&) -> std::shared_ptr<vel::DemoRun> {
            // Counts restarts as well as first runs.
            ++runsMade;
            // The checks are tried in this order: pending wins over withoutSteps, and a call
            // scenario gets its call run even when awaiting or passedOver is set.
            if (pending) return std::make_shared<vel::PendingRun>(std::make_shared<vel::RunState>(scenario));
            if (withoutSteps) {
                // The catalog's scenario is const, so the steps are removed from a copy.
                auto bare = scenario;
                bare.steps.clear();
                return std::make_shared<GatedRun>(bare, gate);
            }
            if (scenario.flow == vel::FlowKind::call) return std::make_shared<GatedCallRun>(scenario, gate);
            if (awaiting) return std::make_shared<AwaitingRun>(scenario, gate);
            return std::make_shared<GatedRun>(scenario, gate, passedOver);
        };
        if (leftovers) services.stopLeftovers = leftovers;
        // Notes which scenario was warmed up and names no models, so tests can count warm-ups
        // without loading anything.
        services.preparer.textModels = [this](vel::VelSession&, const vel::Scenario& scenario) {
            warmed.push_back(scenario.id);
            return std::vector<std::string>{};
        };
        services.preparer.voiceModels = [](vel::VelSession&, const vel::Scenario&) {
            return std::vector<vel::VoiceModel>{};
        };
        fixture.model = dravik::AppModel::create(services, quarn::MainQueue::shared());
        if (!awaitSession) return;
        ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    }

    // The settings are kept in a member because the window uses them for its whole life. A request
    // to open another demo is recorded in opened instead of making a second window.
    DemoWindow* open(const std::string& id, std::vector<std::string> arguments = {}) {
        defaults = std::make_unique<dravik::UserDefaults>(arguments, quarn::KeyValueStore::inMemory());
        window = new DemoWindow(fixture.model, id, *defaults,
                                {.openDemo = [this](const std::string& next) { opened.push_back(next); }},
                                screens);
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        settle();
        return window;
    }

    // Handling one event can post another, so a single pass could stop halfway; five rounds let
    // such chains run out.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // Runs the pending events before each look at the condition, so that changes queued by a
    // worker have reached the widgets.
    bool until(const std::function<bool()>& done) {
        return apptest::spinUntil([&] {
            settle();
            return done();
        });
    }

    // These shortcuts check nothing. The bar is null for a scenario without steps, and the run is
    // null before the session opens or for an unknown scenario, so such tests ask the window
    // directly.
    dravik::ControlBar& bar() { return *window->controlBar(); }
    vel::RunState& state() { return window->run()->state(); }
    void press(Qt::Key key) { QTest::keyClick(window, key); }

    guitest::Model fixture;
    std::unique_ptr<dravik::UserDefaults> defaults;
    // Handed over when the window is made, so a test registers its screens before open.
    dravik::ScreenRegistry screens;
    // Becomes null when the window is destroyed, which is how tests see that a closed window is
    // really gone.
    QPointer<DemoWindow> window;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::set<int> passedOver;
    bool pending = false;
    bool withoutSteps = false;
    bool awaiting = false;
    int runsMade = 0;
    // Ends an earlier run's leftovers before the session opens; empty: the fixture's.
    std::function<void()> leftovers;
    std::vector<std::string> warmed;
    std::vector<std::string> opened;
};

TEST_F(DemoWindowTest, AFreshRunOffersTheFirstStep) {
    startModel();
    open("clinic-manual");
    ASSERT_FALSE(window->isWaiting());
    EXPECT_TRUE(window->showNotes());
    EXPECT_TRUE(window->showSide());
    EXPECT_FALSE(window->autoAdvance());
    EXPECT_EQ(window->windowTitle().toStdString(), state().scenario.title);
    EXPECT_EQ(bar().stepButton()->text(), "시작");
    EXPECT_EQ(bar().stepButton()->property("symbol").toString(), "play.fill");
    auto* mark = window->stepBar()->markOf(0);
    EXPECT_EQ(mark->mark(), dravik::StepMark::next);
    // The colour stores its alpha as an integer, so the value is compared within a tolerance.
    EXPECT_NEAR(mark->fill().alphaF(), 0.85, 0.01);
    EXPECT_EQ(window->stepBar()->markOf(1)->mark(), dravik::StepMark::waiting);
    EXPECT_TRUE(window->notes()->heading()->text().endsWith("1. 색인"));
    EXPECT_EQ(window->sidePanel()->width(), DemoWindow::sidePanelWidth);
}

TEST_F(DemoWindowTest, RightRunsOneStepAndIsIgnoredWhileItRuns) {
    startModel();
    open("clinic-manual");
    press(Qt::Key_Right);
    // The bars hear of the change on the main queue.
    ASSERT_TRUE(until([&] { return window->stepBar()->markOf(0)->showsSpinner(); }));
    EXPECT_TRUE(state().isRunning());
    EXPECT_FALSE(bar().stepButton()->isEnabled());
    // Pressed while step 0 is still held at the gate. Step 1 is released below as well, so a press
    // that was kept for later would let it run to its end; its waiting status shows that the press
    // was dropped.
    press(Qt::Key_Right);
    gate->release(0);
    gate->release(1);
    // The button comes back once step 0 has ended and the bar has heard of it, so the checks below
    // see both the state and the widgets up to date.
    ASSERT_TRUE(until([&] { return bar().stepButton()->isEnabled(); }));
    EXPECT_TRUE(state().statusOf(0).isDone());
    EXPECT_EQ(state().statusOf(1).kind, vel::StepStatus::Kind::waiting);
    EXPECT_EQ(bar().stepButton()->text(), "다음: 질문");
    EXPECT_EQ(bar().stepButton()->property("symbol").toString(), "arrow.right");
    EXPECT_TRUE(window->notes()->heading()->text().endsWith("2. 질문"));
}

TEST_F(DemoWindowTest, AStepTheRunPassesOverGoesOnToTheNext) {
    passedOver = {0};
    startModel();
    open("clinic-manual");
    gate->release(0);
    gate->release(1);
    // One press is enough for two steps: step 0 is passed over and step 1 follows. Step 2 stays
    // waiting, which tells this apart from auto advance.
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return state().statusOf(1).isDone() && !state().isRunning(); }));
    EXPECT_EQ(state().statusOf(2).kind, vel::StepStatus::Kind::waiting);
}

TEST_F(DemoWindowTest, AutoAdvanceSwitchedOffMidStepStopsAfterIt) {
    startModel();
    open("clinic-manual");
    bar().autoToggle()->setChecked(true);
    EXPECT_TRUE(window->autoAdvance());
    press(Qt::Key_Right);
    gate->release(0);
    // Waits until step 1 is really running, so that the switch below falls in the middle of a
    // step. The setting therefore has to be read when a step ends, not when it starts.
    ASSERT_TRUE(until([&] { return state().statusOf(1).kind == vel::StepStatus::Kind::running; }));
    bar().autoToggle()->setChecked(false);
    gate->release(1);
    gate->release(2);
    ASSERT_TRUE(until([&] { return state().statusOf(1).isDone() && !state().isRunning(); }));
    // Step 2's gate is open: a step started after all would have ended by the time the workers are idle.
    ASSERT_TRUE(apptest::runUntilQuiet());
    EXPECT_EQ(state().statusOf(2).kind, vel::StepStatus::Kind::waiting);
}

TEST_F(DemoWindowTest, AutoAdvancePlaysToTheEnd) {
    startModel();
    open("clinic-manual");
    window->setAutoAdvance(true);
    // Every gate is open before the press, so each step ends as soon as it starts and only auto
    // advance carries the run from one to the next.
    for (int i = 0; i < 3; ++i)
        gate->release(i);
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return bar().endLabel()->isVisibleTo(window); }));
    EXPECT_TRUE(state().isFinished());
    EXPECT_TRUE(bar().primary().finished);
}

// Beside a failure: "준비" only when something is known to be missing.
TEST_F(DemoWindowTest, AFailureOffersPreparationOnlyWhenSomethingIsMissing) {
    struct Case {
        const char* name;
        vel::ScenarioReadiness readiness;
        bool prepare;
        std::optional<std::string> unavailable;
    };
    // The empty list in "missing" names no resource that could be unread, so preparation is
    // offered at once. A named resource without a status is covered by a later test.
    const std::vector<Case> cases{
        {"ready", vel::ScenarioReadiness::ready(), false, std::nullopt},
        {"missing", vel::ScenarioReadiness::needsPreparation({}), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.readiness["clinic-manual"] = c.readiness;
        // The model is made in the first round and serves the second one too; the readiness is
        // replaced before each window opens.
        if (!fixture.model) startModel();
        open("clinic-manual");
        gate->release(0, false);
        press(Qt::Key_Right);
        ASSERT_TRUE(until([&] { return bar().failure()->isVisibleTo(window); }));
        EXPECT_EQ(bar().stepButton()->text(), "다시: 색인");
        EXPECT_TRUE(bar().failure()->isVisibleTo(window));
        EXPECT_EQ(bar().failure()->text(), "망가졌어요");
        EXPECT_EQ(window->stepBar()->markOf(0)->mark(), dravik::StepMark::failed);
        EXPECT_EQ(bar().prepareButton()->isVisibleTo(window), c.prepare);
        EXPECT_EQ(bar().unavailableLabel()->isVisibleTo(window), c.unavailable.has_value());
        if (c.unavailable) EXPECT_EQ(bar().unavailableLabel()->text().toStdString(), *c.unavailable);
        if (c.prepare) {
            bar().prepareButton()->click();
            ASSERT_NE(bar().sheet(), nullptr);
            // Closed before its window, so that the next round starts without an open sheet.
            bar().sheet()->close();
        }
        window->close();
        settle();
        // The old gate still holds the failing outcome for step 0. A run takes the gate when it is
        // made, so the next window's run gets this new one.
        gate = std::make_shared<Gate>();
    }
}

// A scenario that cannot run on this computer offers no step, hint or note that asks to run it: the screen,
// the bar and the notes say why and what to show instead, autoplay plays nothing, and the bar offers the
// next scenario where there is one.
TEST_F(DemoWindowTest, AScenarioThatCannotRunHereOffersNoStep) {
    const std::string reason = "이 컴퓨터에서는 FLUX 그림 도구를 쓸 수 없다 (Apple silicon 전용)";
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::blocked(reason);
    startModel();
    for (const bool hasNext : {false, true}) {
        SCOPED_TRACE(hasNext ? "with a next scenario" : "the last of the show");
        // The next scenario comes from the show queue: clinic-call follows clinic-manual in the
        // first list, and nothing follows in an empty one.
        fixture.model->showQueue().set(hasNext ? std::vector<std::string>{"clinic-manual", "clinic-call"}
                                               : std::vector<std::string>{});
        // Autoplay is asked for on purpose: being blocked has to win over it.
        open("clinic-manual", {"-demo", "clinic-manual", "-autoplay", "YES"});
        ASSERT_TRUE(window->flowScreen()->isBlocked());
        auto* said = dynamic_cast<dravik::UnavailableView*>(window->flowScreen()->content());
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(said->title().toStdString(), dravik::BlockedLook::title);
        EXPECT_EQ(said->description().toStdString(), dravik::BlockedLook::description(reason, hasNext));
        EXPECT_FALSE(bar().stepButton()->isVisibleTo(window));
        EXPECT_EQ(bar().nextScenarioButton()->isVisibleTo(window), hasNext);
        EXPECT_EQ(bar().endLabel()->isVisibleTo(window), !hasNext);
        if (hasNext) EXPECT_TRUE(bar().nextScenarioButton()->isEnabled());
        EXPECT_FALSE(bar().prepareButton()->isVisibleTo(window));
        ASSERT_TRUE(bar().unavailableLabel()->isVisibleTo(window));
        EXPECT_EQ(bar().unavailableLabel()->text().toStdString(),
                  dravik::BlockedLook::barText(reason, hasNext));
        EXPECT_EQ(window->notes()->note()->text().toStdString(), dravik::BlockedLook::note(reason));
        press(Qt::Key_Right);
        // A waiting status proves something only after the workers are idle. Before that, a step
        // might just not have started yet.
        ASSERT_TRUE(apptest::runUntilQuiet());
        settle();
        for (int step = 0; step < state().stepCount(); ++step)
            EXPECT_EQ(state().statusOf(step).kind, vel::StepStatus::Kind::waiting) << step;
        window->close();
        settle();
    }

    // Known only once the statuses are read: the window takes the scenario's steps away then.
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::ready();
    open("clinic-manual");
    ASSERT_TRUE(bar().stepButton()->isVisibleTo(window));
    // Put in place before the status changes, so that the window finds the new readiness when it
    // reacts to that change.
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::blocked(reason);
    fixture.model->session().get()->preparer().setStatus(vel::ResourceID::image(),
                                                         vel::ResourceStatus::unavailable(reason));
    ASSERT_TRUE(until([&] { return window->flowScreen() && window->flowScreen()->isBlocked(); }));
    EXPECT_FALSE(bar().stepButton()->isVisibleTo(window));
}

// A failure that comes before the statuses are read offers nothing; once the missing resource is read as
// missing, "준비" appears.
TEST_F(DemoWindowTest, PreparationIsOfferedOnceTheMissingIsKnown) {
    // Nothing has set a status for this model yet, so it counts as unread and not as missing.
    const auto missing = vel::ResourceID::model("ghost:1b");
    fixture.readiness["clinic-manual"] = vel::ScenarioReadiness::needsPreparation({missing});
    startModel();
    open("clinic-manual");
    gate->release(0, false);
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return bar().failure()->isVisibleTo(window); }));
    EXPECT_FALSE(bar().prepareButton()->isVisibleTo(window));
    EXPECT_FALSE(bar().unavailableLabel()->isVisibleTo(window));
    // No step is taken again here: the failure already on the bar gets its button from the status
    // change alone.
    fixture.model->session().get()->preparer().setStatus(missing, vel::ResourceStatus::missing());
    ASSERT_TRUE(until([&] { return bar().prepareButton()->isVisibleTo(window); }));
}

// A step that goes on only with a person's input says so in the bar, beside the step button it keeps
// disabled, and its mark shows a raised hand rather than a spinner: nothing works on it meanwhile. The
// input ends the wait and the step.
TEST_F(DemoWindowTest, AStepWaitingForAPersonSaysSoWithoutASpinner) {
    awaiting = true;
    startModel();
    open("clinic-manual");
    window->setAutoAdvance(true);
    // Step 1 is left out because it waits for give() and not for the gate. With step 2 open, auto
    // advance can finish the run once the input arrives.
    gate->release(0);
    gate->release(2);
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return bar().awaited()->isVisibleTo(window); }));
    EXPECT_EQ(bar().awaited()->text(), "서명을 기다립니다");
    auto* mark = window->stepBar()->markOf(1);
    EXPECT_EQ(mark->mark(), dravik::StepMark::awaiting);
    EXPECT_FALSE(mark->showsSpinner());
    EXPECT_EQ(mark->symbol(), "hand.raised");
    EXPECT_FALSE(bar().stepButton()->isEnabled());
    // To the run the step is still running; the wait shows in the mark and in the bar's text.
    EXPECT_EQ(state().statusOf(1).kind, vel::StepStatus::Kind::running);
    gate->give();
    // Waits for both because the bar hears of the end later than the state has it.
    ASSERT_TRUE(until([&] { return state().isFinished() && !bar().awaited()->isVisibleTo(window); }));
    EXPECT_EQ(mark->mark(), dravik::StepMark::done);
}

// A failure's message is the presenter's only explanation: a long one (a path the file layer names) is
// shown whole at the smallest window, the bar growing with it.
TEST_F(DemoWindowTest, ALongFailureIsShownWhole) {
    startModel();
    // Set before the step is released, since perform reads the text at the moment it fails.
    gate->failure = "/home/presenter/.local/share/Dravik/outputs/cafe-writing/20261216-173514/다듬은-글.md: "
                    "읽기 전용 파일 시스템이다 — 저장할 곳에 쓸 수 있는지 확인하세요";
    open("clinic-manual");
    window->resize(1280, 800);
    gate->release(0, false);
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return bar().failure()->isVisibleTo(window); }));
    ASSERT_TRUE(until([&] {
        QLabel* text = bar().failure()->textLabel();
        // A wrapping label needs heightForWidth pixels at its present width, so a smaller height
        // would cut lines off. This is awaited because the layout follows after the label appears.
        return text->height() >= text->heightForWidth(text->width());
    }));
    QLabel* text = bar().failure()->textLabel();
    EXPECT_EQ(text->text().toStdString(), gate->failure);
    // Makes sure the text really wraps; a message that fitted on one line would pass the check
    // above without testing growth.
    EXPECT_GE(text->height(), 3 * text->fontMetrics().lineSpacing()) << "three lines or more at 420 px";
    EXPECT_LE(bar().failure()->geometry().bottom(), bar().height()) << "inside the bar";
}

TEST_F(DemoWindowTest, TheLastStepRunningAndDoneWithANextScenario) {
    startModel();
    // The shown scenario stands in the middle, so the next one must be clinic-consent and not
    // simply the first of the queue.
    fixture.model->showQueue().set({"clinic-call", "clinic-manual", "clinic-consent"});
    open("clinic-manual");
    gate->release(0);
    gate->release(1);
    // Auto advance carries the run to step 2, whose gate is still shut. That holds the last step
    // running while the next scenario's button is visible but disabled.
    window->setAutoAdvance(true);
    press(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return bar().nextScenarioButton()->isVisibleTo(window); }));
    EXPECT_EQ(state().statusOf(2).kind, vel::StepStatus::Kind::running);
    EXPECT_FALSE(bar().nextScenarioButton()->isEnabled());
    gate->release(2);
    ASSERT_TRUE(until([&] { return bar().nextScenarioButton()->isEnabled(); }));
    bar().nextScenarioButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"clinic-consent"});
    // The click asks for the next demo, closes this window and takes its run out of the model.
    ASSERT_TRUE(until([&] { return window.isNull(); }));
    EXPECT_EQ(fixture.model->runs().get().count("clinic-manual"), 0u);
}

TEST_F(DemoWindowTest, TheNextScenarioComesFromTheShowQueue) {
    startModel();
    fixture.model->showQueue().set({"A", "B", "C"});
    struct Case {
        std::string id;
        std::optional<std::string> next;
    };
    // B has C after it, C is the last one, and D is not in the queue; the last two give no next
    // scenario.
    for (const auto& [id, next] : {Case{"B", "C"}, Case{"C", std::nullopt}, Case{"D", std::nullopt}}) {
        // The window keeps the settings for its life.
        dravik::UserDefaults settings({}, quarn::KeyValueStore::inMemory());
        // Made on the stack and not shown. The settings are declared before it and so outlive it.
        DemoWindow probe(fixture.model, id, settings, {}, screens);
        EXPECT_EQ(probe.nextScenarioID(), next) << id;
    }
}

TEST_F(DemoWindowTest, LiveCallNotesAndOptionsOnlyForTheScriptedScenario) {
    startModel();
    // The -demo option names the scenario this window shows, which is what makes the call options
    // apply to it.
    open("clinic-call", {"-demo", "clinic-call", "-callMode", "live", "-callGuide", "2"});
    auto* call = dynamic_cast<vel::CallControl*>(window->run().get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->mode(), vel::CallMode::live);
    EXPECT_EQ(call->guideIndex(), 2);
    EXPECT_TRUE(window->notes()->note()->text().startsWith("실제 전화가 왔다고"));

    // A restart keeps the mode and guide, closes the zoom and warms nothing up again.
    window->zoom().setTargets({"a"});
    window->zoom().setShown("a");
    // The launch gave guide 2. Moving to 3 before the restart shows that the current value is
    // carried over and not the option read again.
    call->setGuideIndex(3);
    // Holding the old run keeps its memory in use, so the new run cannot get the same address and
    // the comparison below is reliable.
    auto before = window->run();
    auto warmUps = warmed.size();
    press(Qt::Key_R);
    ASSERT_TRUE(until([&] { return window->run() != before; }));
    // A warm-up started by the restart would have been recorded by the time the workers are idle,
    // so the count can be compared after this.
    ASSERT_TRUE(apptest::runUntilQuiet());
    ASSERT_NE(window->run(), before);
    auto* fresh = dynamic_cast<vel::CallControl*>(window->run().get());
    EXPECT_EQ(fresh->mode(), vel::CallMode::live);
    EXPECT_EQ(fresh->guideIndex(), 3);
    EXPECT_EQ(window->zoom().shown().get(), std::nullopt);
    EXPECT_EQ(warmed.size(), warmUps);
    EXPECT_EQ(state().statusOf(0).kind, vel::StepStatus::Kind::waiting);
}

TEST_F(DemoWindowTest, TheNotesFollowAModeChosenOnTheShownWindow) {
    startModel();
    open("clinic-call", {});
    auto* call = dynamic_cast<vel::CallControl*>(window->run().get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(window->notes()->note()->text().toStdString(), state().scenario.steps[0].note);
    call->setMode(vel::CallMode::live);
    // The result is not checked here: if the wait runs out, the expectation below fails and prints
    // the note that was really shown.
    until([&] { return window->notes()->note()->text().startsWith("실제 전화가 왔다고"); });
    EXPECT_TRUE(window->notes()->note()->text().startsWith("실제 전화가 왔다고"));
    call->setMode(vel::CallMode::recording);
    until([&] { return window->notes()->note()->text().toStdString() == state().scenario.steps[0].note; });
    EXPECT_EQ(window->notes()->note()->text().toStdString(), state().scenario.steps[0].note);
}

TEST_F(DemoWindowTest, ScriptedOptionsForAnotherScenarioAreIgnored) {
    startModel();
    // The -demo option names clinic-manual while the window shows clinic-call, so neither the live
    // mode nor autoplay may take effect.
    open("clinic-call", {"-demo", "clinic-manual", "-callMode", "live", "-autoplay", "YES"});
    EXPECT_EQ(dynamic_cast<vel::CallControl*>(window->run().get())->mode(), vel::CallMode::recording);
    // Warming up belongs to opening a window and not to the script, so it still happens for the
    // shown scenario.
    EXPECT_EQ(warmed, std::vector<std::string>{"clinic-call"});
    EXPECT_FALSE(state().isRunning());
    EXPECT_EQ(window->notes()->note()->text().toStdString(), state().scenario.steps[0].note);
}

// A scripted launch can show its window while the session still opens (it first ends what an earlier run
// left behind): the window starts once the session is open instead of waiting for no run.
TEST_F(DemoWindowTest, AWindowShownBeforeTheSessionOpensStartsOnceItIs) {
    // Shared and atomic because the function that reads it may run on another thread, and its own
    // copy of the pointer keeps the flag alive there.
    auto released = std::make_shared<std::atomic<bool>>(false);
    leftovers = [released] { quarntest::eventually([&] { return released->load(); }); };
    // The second argument skips the wait for the session, which cannot open until released turns
    // true.
    startModel(nullptr, false);
    open("clinic-manual", {"-demo", "clinic-manual"});
    ASSERT_EQ(fixture.model->session().get(), nullptr);
    EXPECT_EQ(window->run(), nullptr);
    *released = true;
    ASSERT_TRUE(until([&] { return window->run() != nullptr; }));
    EXPECT_FALSE(window->isWaiting());
    // Exactly one: the window neither made a run too early nor a second one when the session
    // opened.
    EXPECT_EQ(runsMade, 1);
    EXPECT_EQ(warmed, std::vector<std::string>{"clinic-manual"});
}

TEST_F(DemoWindowTest, AnUnknownScenarioWaitsWithoutARun) {
    startModel();
    open("nowhere");
    EXPECT_TRUE(window->isWaiting());
    EXPECT_EQ(window->run(), nullptr);
    EXPECT_EQ(runsMade, 0);
}

TEST_F(DemoWindowTest, EnginePillsAndTheNetworkBadge) {
    startModel();
    open("clinic-manual");
    EXPECT_TRUE(window->header()->enginePills().empty());
    // A pill comes from an engine the run has recorded, not from the catalog, so the header is
    // empty until this call. Title and detail are joined with a middle dot.
    state().record({.id = "e", .title = "엔진", .detail = "로컬"}, "x", {});
    ASSERT_TRUE(until([&] { return window->header()->enginePills().size() == 1; }));
    EXPECT_EQ(window->header()->enginePills()[0]->text(), "엔진 · 로컬");
    // False means there is no network path. The pill is then filled, to stand out as the state
    // worth showing, and goes plain when the path is back.
    fixture.model->handlePathUpdate(false);
    auto* network = window->header()->networkPill();
    ASSERT_TRUE(until([&] { return network->text() == "인터넷 없이 동작 중"; }));
    EXPECT_TRUE(network->filled());
    EXPECT_EQ(network->symbol(), "wifi.slash");
    fixture.model->handlePathUpdate(true);
    ASSERT_TRUE(until([&] { return network->text() == "인터넷 연결됨 · 이 시연은 쓰지 않음"; }));
    EXPECT_FALSE(network->filled());
}

// Four engines in the smallest window's header (the call scenario's): every pill keeps its whole text,
// credit included, and the subtitle wraps for them, never narrower than the title; with room it keeps one
// line.
TEST_F(DemoWindowTest, EnginePillsStayWholeAndTheSubtitleWrapsForThem) {
    startModel();
    vel::Scenario scenario;
    scenario.id = "dental-call";
    scenario.title = "AI가 받는 예약 전화";
    scenario.subtitle = "벨이 울리면 AI가 받고, 통화가 끝나면 접수 메모가 남아요";
    auto state = std::make_shared<vel::RunState>(scenario);
    // The header is built alone, without a window, so the test sets its width itself and gives it
    // the scenario and state directly.
    dravik::DemoHeader header(*fixture.model, scenario, std::nullopt, state, QColor("#0a84ff"));
    header.resize(1280, 120);
    header.show();
    auto* subtitle = header.subtitleLabel();
    // The width the whole subtitle takes on one line. Wide enough at first and narrower once the
    // pills are there is what shows the wrapping.
    const int natural = subtitle->fontMetrics().horizontalAdvance(subtitle->text());
    ASSERT_TRUE(until([&] { return subtitle->width() >= natural; })) << "one line while the pills fit";

    const quarn::EngineLabel engines[] = {
        {.id = "fish.drama3",
         .title = "Fish Audio Drama 3",
         .detail = "MLX · 온디바이스 · Built with Fish Audio"},
        {.id = "asr", .title = "Qwen3-ASR 1.7B", .detail = "MLX · 온디바이스"},
        {.id = "main", .title = "Qwen3.5 9B", .detail = "Ollama"},
        {.id = "embed", .title = "Qwen3 임베딩", .detail = "Ollama"}};
    for (const auto& engine : engines)
        state->record(engine, "x", {});
    // Recorded engines become pills later, through the event loop. A pill at least as wide as its
    // size hint has room for its full text.
    ASSERT_TRUE(until([&] {
        const auto pills = header.enginePills();
        return pills.size() == 4 && std::all_of(pills.begin(), pills.end(), [](dravik::Pill* pill) {
                   return pill->isVisible() && pill->width() >= pill->sizeHint().width();
               });
    }));
    for (auto* pill : header.enginePills())
        EXPECT_LE(pill->mapTo(&header, QPoint(pill->width(), 0)).x(), header.width())
            << pill->text().toStdString();
    EXPECT_LT(subtitle->width(), natural);
    const auto labels = header.findChildren<QLabel*>();
    // The title is found as the label with the largest font, so this search depends on no other
    // label in the header being larger.
    const QLabel* title = *std::max_element(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) {
        return a->font().pixelSize() < b->font().pixelSize();
    });
    EXPECT_GE(subtitle->width(), title->sizeHint().width());
    // The window gives the header the height its layout asks for at its width.
    header.resize(1280, header.layout()->heightForWidth(1280));
    EXPECT_TRUE(until([&] { return subtitle->height() >= subtitle->heightForWidth(subtitle->width()); }))
        << "every line shown";
}

TEST_F(DemoWindowTest, AFocusedTextFieldKeepsItsTyping) {
    startModel();
    open("clinic-manual");
    // Had the window taken the keys, R would have replaced the run and N hidden the notes. Both
    // are checked after typing.
    auto before = window->run();
    auto* field = new QLineEdit(window->flowScreen());
    field->show();
    field->setFocus();
    settle();
    QTest::keyClick(field, Qt::Key_R);
    QTest::keyClick(field, Qt::Key_N);
    settle();
    EXPECT_EQ(field->text(), "rn");
    EXPECT_EQ(window->run(), before);
    EXPECT_TRUE(window->showNotes());
    // With the focus back on the window, the same N now toggles the notes, so the key itself works
    // and the focus made the difference.
    field->clearFocus();
    window->setFocus();
    press(Qt::Key_N);
    EXPECT_FALSE(window->showNotes());
    EXPECT_FALSE(window->notes()->isVisible());
    EXPECT_EQ(bar().notesButton()->property("symbol").toString(), "text.bubble");
}

TEST_F(DemoWindowTest, AScenarioWithoutStepsShowsANoticeInsteadOfTheLayout) {
    withoutSteps = true;
    startModel();
    open("clinic-manual");
    EXPECT_TRUE(window->showsNoSteps());
    EXPECT_EQ(window->controlBar(), nullptr);
    // Its keys are gone with the bar: nothing reads a step that is not there.
    press(Qt::Key_Right);
    press(Qt::Key_R);
    ASSERT_TRUE(apptest::runUntilQuiet());
    EXPECT_TRUE(window->showsNoSteps());
}

TEST_F(DemoWindowTest, TheRouterShowsRegisteredScreensWithTheSameRunAndTint) {
    startModel();
    std::shared_ptr<vel::DemoRun> seen;
    QColor seenTint;
    // Registered for GatedRun itself. The call run derives from it and still gets the placeholder
    // below, so a screen is matched by the run's exact type and not by its base.
    screens.add<GatedRun>([&](const std::shared_ptr<GatedRun>& run, const QColor& tint) -> QWidget* {
        seen = run;
        seenTint = tint;
        return new QLabel("screen");
    });
    open("clinic-manual");
    EXPECT_FALSE(window->flowScreen()->isPlaceholder());
    EXPECT_EQ(seen, window->run());
    EXPECT_EQ(seenTint, window->tint());
    // Another type (the call run) and a pending run get the placeholder.
    open("clinic-call");
    EXPECT_TRUE(window->flowScreen()->isPlaceholder());
    auto* view = dynamic_cast<dravik::UnavailableView*>(window->flowScreen()->content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), "이 시나리오 화면이 아직 없어요");
    EXPECT_EQ(view->property("symbol").toString(), "hammer");
}

TEST_F(DemoWindowTest, TheWindowSettlesOnceItsScreenHasRedrawnAndItsPreviewOpened) {
    startModel();
    // Filled in by the screen's factory during open. The widgets belong to the window, so these
    // pointers are good only while it lives.
    dravik::RunBinding* binding = nullptr;
    dravik::PdfPreview* preview = nullptr;
    screens.add<GatedRun>([&](const std::shared_ptr<GatedRun>&, const QColor&) -> QWidget* {
        auto* screen = new QWidget;
        auto* column = new QVBoxLayout(screen);
        binding = new dravik::RunBinding(screen, [] {});
        preview = new dravik::PdfPreview(screen);
        column->addWidget(preview);
        return screen;
    });
    open("clinic-manual");
    ASSERT_TRUE(binding && preview);
    EXPECT_TRUE(window->showsSettled());
    // A redraw asked for and not yet done: what the run holds is not on the screen yet.
    binding->schedule();
    EXPECT_FALSE(window->showsSettled());
    binding->flush();
    EXPECT_TRUE(window->showsSettled());
    // A preview given a file shows it once it has opened it.
    quarntest::TempDir folder;
    const auto file = folder.path() / "signed.pdf";
    {
        // The painter is declared after the writer and goes first. The inner block ends both, so
        // the file is complete before the preview opens it.
        QPdfWriter writer(QString::fromStdString(file.string()));
        QPainter painter(&writer);
        painter.drawText(100, 100, "서명");
    }
    preview->setPath(file);
    EXPECT_FALSE(window->showsSettled()) << "the pages are drawn on other threads";
    ASSERT_TRUE(until([&] { return window->showsSettled(); }));
    EXPECT_TRUE(preview->hasDocument());
    EXPECT_TRUE(preview->hasDrawnPages());
    // A file that never opens is not waited for by a hidden preview.
    preview->setPath(folder.path() / "missing.pdf");
    // This file does not exist, so the preview would keep the window unsettled for as long as it
    // is visible; hiding it is what ends the wait.
    EXPECT_FALSE(window->showsSettled());
    preview->hide();
    EXPECT_TRUE(window->showsSettled());
    // A view still scrolling to what a step produced has not reached it.
    auto* area = new QScrollArea(preview->parentWidget());
    auto* content = new QWidget;
    // Far taller than the 200 px area, with the target near its end, so that bringing it into view
    // needs a real scroll.
    content->setFixedHeight(2000);
    auto* target = new QWidget(content);
    target->setGeometry(0, 1800, 10, 10);
    area->setWidget(content);
    area->setFixedHeight(200);
    preview->parentWidget()->layout()->addWidget(area);
    area->show();
    settle();
    // Without animations the scroll could be over at once, and there would be no moment in which
    // the window is still unsettled.
    dravik::setAnimationsEnabled(true);
    dravik::scrollIntoView(area, target, dravik::Align::bottom, 400);
    EXPECT_FALSE(window->showsSettled());
    ASSERT_TRUE(until([&] { return window->showsSettled(); }));
    // The target starts at 1800 and is 10 high, so its lower edge is 1810. With a viewport 200
    // high, for example, the bar would stand at 1610.
    EXPECT_EQ(area->verticalScrollBar()->value(), 1810 - area->viewport()->height())
        << "the target at the bottom";
    // A widget in view still waiting for its picture (a page's thumbnail) is not drawn yet.
    target->setProperty("pictureLoading", true);
    EXPECT_FALSE(window->showsSettled());
    target->setProperty("pictureLoading", false);
    EXPECT_TRUE(window->showsSettled());
}

TEST_F(DemoWindowTest, APendingRunGetsThePlaceholder) {
    // Makes makeRun hand out a PendingRun, a type for which no screen is registered here.
    pending = true;
    startModel();
    open("clinic-manual");
    EXPECT_TRUE(window->flowScreen()->isPlaceholder());
}

} // namespace

namespace {

// The window's timers on a queue the test drives, so that the zoom times are checked at their seconds.
TEST(DemoWindowTimes, ZoomAtThreeAndEightShowsTheFirstTargetThenClosesIt) {
    // Made first, gone last: the model uses it to the end.
    quarn::ManualMainQueue queue;
    guitest::Model fixture;
    fixture.install(fixture.fixtureCatalog());
    auto services = fixture.services();
    services.makeRun = [](const vel::Scenario& scenario,
                          const vel::RunContext&) -> std::shared_ptr<vel::DemoRun> {
        // No step is started in this test, so nobody keeps the gate or opens it.
        return std::make_shared<GatedRun>(scenario, std::make_shared<Gate>());
    };
    services.preparer.textModels = [](vel::VelSession&, const vel::Scenario&) {
        return std::vector<std::string>{};
    };
    services.preparer.voiceModels = [](vel::VelSession&, const vel::Scenario&) {
        return std::vector<vel::VoiceModel>{};
    };
    // The model gets the test's queue and not the shared main queue, so its timers move only when
    // the test advances the clock.
    fixture.model = dravik::AppModel::create(services, queue);
    ASSERT_TRUE(apptest::spinUntil([&] {
        // Work posted to this queue waits until someone runs it, so the session could not arrive
        // without this call inside the wait.
        queue.runUntilIdle();
        return fixture.model->session().get() != nullptr;
    }));
    // The first time opens the zoom and the second closes it, both counted in seconds from the
    // window's start.
    dravik::UserDefaults defaults({"-demo", "clinic-manual", "-zoomAt", "3,8"},
                                  quarn::KeyValueStore::inMemory());
    QPointer<DemoWindow> window = new DemoWindow(fixture.model, "clinic-manual", defaults, {});
    window->show();
    window->zoom().setTargets({"a", "b"});
    const double start = queue.now();
    // advance takes a span and not a point in time, so the present time is subtracted: this moves
    // by 2.9, the next call by the remaining 0.1 and the last by 5.
    queue.advance(start + 2.9 - queue.now());
    EXPECT_EQ(window->zoom().shown().get(), std::nullopt);
    queue.advance(start + 3.0 - queue.now());
    EXPECT_EQ(window->zoom().shown().get(), "a");
    queue.advance(start + 8.0 - queue.now());
    EXPECT_EQ(window->zoom().shown().get(), std::nullopt);

    // Without a target nothing is shown.
    window->close();
    dravik::UserDefaults again({"-demo", "clinic-manual", "-zoomAt", "1"}, quarn::KeyValueStore::inMemory());
    // The targets set earlier belonged to the closed window's zoom. This one has none, so its time
    // at 1 finds nothing to show.
    window = new DemoWindow(fixture.model, "clinic-manual", again, {});
    window->show();
    queue.advance(1.0);
    EXPECT_EQ(window->zoom().shown().get(), std::nullopt);

    // After a close the times find nothing to do.
    window->zoom().setTargets({"a"});
    window->close();
    QApplication::processEvents();
    window = new DemoWindow(fixture.model, "clinic-manual", again, {});
    window->show();
    // Closed before its time at 1 has come. Advancing by 2 passes that time, and the timer must
    // cope with a window that no longer exists.
    window->close();
    QApplication::processEvents();
    queue.advance(2.0);
    queue.runUntilIdle();
    EXPECT_TRUE(window.isNull());
    // Shut down first, then run what that left on the queue, and let go of the model last, while
    // the queue it uses is still there.
    fixture.model->shutdown();
    queue.runUntilIdle();
    fixture.model.reset();
}

} // namespace
