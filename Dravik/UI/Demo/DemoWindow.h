#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Demo/ControlBar.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/DemoRun.h"

namespace vel {
class VelSession;
}

class QStackedLayout;
class QVBoxLayout;
class QHBoxLayout;

namespace dravik {

class AppModel;
class DemoHeader;
class FlowScreen;
class NotesDrawer;
class ScreenRegistry;
class StepBar;
class UserDefaults;

// The window "demo" of one scenario (1440 × 920, never under 1280 × 800, titled with the scenario): it
// takes the scenario's run from the model when first shown and shows, top to bottom, the header, the step
// bar, the middle row (the flow screen and, while `showSide`, the 300-px side panel), the control bar and,
// while `showNotes`, the presenter notes. Without a run (or session, or scenario) it shows a spinner; a
// scenario without steps gets a notice instead of the layout. It restarts the scenario, hands over to the
// next one of the show, applies the scripted launch options when "demo" names it, and gives the run back
// (`closeDemo`) when it closes. Main thread; the model and the defaults must outlive it.
class DemoWindow : public QWidget {
  public:
    static constexpr QSize defaultSize{1440, 920};
    static constexpr QSize minimumSize{1280, 800};
    static constexpr int sidePanelWidth = 300;
    static constexpr const char* noStepsTitle = "이 시나리오에는 단계가 없어요";
    static constexpr const char* noStepsSymbol = "exclamationmark.triangle";

    struct Actions {
        // Opens (or brings forward) the demo window of a scenario id.
        std::function<void(const std::string& scenarioID)> openDemo;
    };

    DemoWindow(std::shared_ptr<AppModel> model, std::string scenarioID, UserDefaults& defaults,
               Actions actions, const ScreenRegistry& screens, QWidget* parent = nullptr);
    // With the shared screen registry.
    DemoWindow(std::shared_ptr<AppModel> model, std::string scenarioID, UserDefaults& defaults,
               Actions actions, QWidget* parent = nullptr);
    ~DemoWindow() override;

    const std::string& scenarioID() const { return scenarioID_; }
    // The run shown; none while waiting for one.
    const std::shared_ptr<vel::DemoRun>& run() const { return run_; }
    // The package's colour, or that of the empty name without a package.
    QColor tint() const;
    // The presenter zoom of this window alone.
    DemoZoom& zoom() { return *zoom_; }

    // The row of the flow screen and the side panel; the zoom layer lies over it and covers nothing else.
    // The same widget for the window's whole life.
    QWidget* middleRow() const { return middleRow_; }
    // The flow screen and side panel currently shown (null while there are none).
    FlowScreen* flowScreen() const { return flowScreen_; }
    QWidget* sidePanel() const { return sidePanel_; }
    DemoHeader* header() const { return header_; }
    StepBar* stepBar() const { return stepBar_; }
    ControlBar* controlBar() const { return controlBar_; }
    NotesDrawer* notes() const { return notes_; }
    // True while the spinner is shown, false while the layout or the no-steps notice is.
    bool isWaiting() const;
    bool showsNoSteps() const;

    bool showNotes() const { return showNotes_; }
    void setShowNotes(bool shown);
    bool showSide() const { return showSide_; }
    void setShowSide(bool shown);
    // Automatic advance: after a step ends done, the next one starts by itself.
    bool autoAdvance() const { return auto_; }
    void setAutoAdvance(bool on);

    // `listener` runs after every change of what the middle row holds (a new flow screen or side panel,
    // the side panel shown or hidden), until the window goes.
    void onContentChanged(std::function<void()> listener);

    // The start task: the run, the call options, the warm-up, the zoom times and autoplay. Runs once,
    // when the window is first shown.
    void start();
    // Discards the run and shows a fresh one, keeping a call run's mode and guide position.
    void restart();
    // The scenario after this one in the show, if any.
    std::optional<std::string> nextScenarioID() const;
    // Opens the next scenario's window, then closes this one.
    void openNext(const std::string& scenarioID);
    // After `seconds`, shows the default zoom target, or closes the zoom when something is shown.
    void toggleDefaultZoom(double seconds);
    // Whether the window shows what its run holds: no screen waits to redraw, no scroll is under way, no
    // widget shown waits for its picture ("pictureLoading") and every shown PDF preview has opened its file
    // and drawn a page. The end of autoplay is reported once it does (its picture follows).
    bool showsSettled() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Runs `then` once the window has settled on two checks in a row, or after `turnsLeft` checks at the
    // latest; `settledBefore`: the last check found it settled.
    void whenSettled(std::function<void()> then, int turnsLeft, bool settledBefore);
    // Says that autoplay has ended, with each failed step's reason and what the step button offers.
    void reportAutoplayEnd(const std::string& id);
    // Says that autoplay rests at a step that waits for a person or the approver.
    static void reportWait(const std::string& line);
    // What autoplay does after each step: nothing, or wait for the launch automation's test hook.
    std::function<void(int)> autoplayPause();
    std::optional<vel::Scenario> scenario() const;
    std::optional<vel::VelPackage> package() const;
    void setRun(std::shared_ptr<vel::DemoRun> run);
    // Follows the session's statuses, by which the scenario may turn out unable to run here.
    void watchStatuses(const std::shared_ptr<vel::VelSession>& session);
    // Chooses spinner, notice or layout, and builds the pieces for the run when it changed.
    void present();
    void buildPieces(const vel::Scenario& scenario);
    void clearPieces();
    // Replaces the notes with ones for the call's mode.
    void rebuildNotes(const vel::Scenario& scenario, bool live);
    ControlBar::Bindings bindings();
    void applyShowSide();
    void contentChanged();
    void applyDefaultZoom();

    std::weak_ptr<AppModel> model_;
    std::string scenarioID_;
    UserDefaults& defaults_;
    Actions actions_;
    const ScreenRegistry& screens_;

    std::shared_ptr<vel::DemoRun> run_;
    bool showNotes_ = true;
    bool showSide_ = true;
    bool auto_ = false;
    std::unique_ptr<DemoZoom> zoom_;

    QStackedLayout* pages_ = nullptr;
    QWidget* spinnerPage_ = nullptr;
    QWidget* noStepsPage_ = nullptr;
    QWidget* layoutPage_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* middleRow_ = nullptr;
    QHBoxLayout* middleLayout_ = nullptr;
    QWidget* sideDivider_ = nullptr;

    // Made for the run in `builtFor_`, and for whether its scenario could run here then.
    vel::DemoRun* builtFor_ = nullptr;
    std::optional<std::string> builtBlocked_;
    // The preparer's statuses, by which a scenario may turn out unable to run here.
    quarn::Subscription statusesWatch_;
    DemoHeader* header_ = nullptr;
    StepBar* stepBar_ = nullptr;
    FlowScreen* flowScreen_ = nullptr;
    QWidget* sidePanel_ = nullptr;
    ControlBar* controlBar_ = nullptr;
    NotesDrawer* notes_ = nullptr;
    // The call run's mode changes, which the notes follow.
    quarn::Subscription modeWatch_;

    // Everything made for the run, deleted together.
    std::vector<QPointer<QWidget>> pieces_;
    std::vector<std::function<void()>> contentListeners_;
    std::optional<quarn::Task<void>> autoplay_;
    // Shown before the session opened: the start waits for it.
    quarn::Subscription sessionWatch_;
    bool awaitingSession_ = false;
    // A scripted autoplay's crew run waiting for its approver.
    quarn::Subscription approvalWatch_;
    // A scripted autoplay's step waiting for a person's mark, signature or judgement.
    quarn::Subscription personWatch_;
    bool started_ = false;
    bool closed_ = false;
    // Timers and continuations hold this weakly: after the close they do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dravik
