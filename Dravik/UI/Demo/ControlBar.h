#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Run/DemoRun.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QShortcut;

namespace dravik {

class AppModel;
class PrepareSheet;
class SymbolLabel;

// The presenter's bar at the bottom of the demo window: restart (R), automatic advance, the notes (N) and
// side-panel switches, the current step's failure (with why the scenario cannot play here, or an offer to
// prepare what is missing) or the run's message, and one primary control: the step button (Right Arrow),
// the next scenario, or "끝". Keys act only while their control is shown and enabled, and never while a
// text field has the focus. Main thread.
class ControlBar : public QWidget {
  public:
    // The window's switches and actions.
    struct Bindings {
        std::function<bool()> autoAdvance;
        std::function<void(bool)> setAutoAdvance;
        std::function<bool()> showNotes;
        std::function<void(bool)> setShowNotes;
        std::function<bool()> showSide;
        std::function<void(bool)> setShowSide;
        std::function<void()> onRestart;
        // Asked on every redraw: the action to the next scenario, or none.
        std::function<std::optional<std::function<void()>>()> onNextScenario;
    };

    ControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<vel::DemoRun> run, QColor tint,
               Bindings bindings, QWidget* parent = nullptr);
    ~ControlBar() override;

    // Draws the run's state and the window's switches as they are now.
    void refresh();

    QPushButton* restartButton() const { return restart_; }
    QCheckBox* autoToggle() const { return auto_; }
    QPushButton* notesButton() const { return notes_; }
    QPushButton* sideButton() const { return side_; }
    // Null when nothing fails.
    SymbolLabel* failure() const { return failure_; }
    // Beside a failure: why the scenario cannot play here, or "준비" when something is missing.
    SymbolLabel* unavailableLabel() const { return unavailable_; }
    QPushButton* prepareButton() const { return prepare_; }
    QLabel* message() const { return message_; }
    // What the running step waits for a person to give; hidden while nothing waits.
    SymbolLabel* awaited() const { return awaited_; }
    QPushButton* stepButton() const { return step_; }
    QPushButton* nextScenarioButton() const { return nextScenario_; }
    SymbolLabel* endLabel() const { return end_; }
    const PrimaryControl& primary() const { return primary_; }
    // The open preparation sheet, if any.
    PrepareSheet* sheet() const;

    // The step button's action: starts the work from the next step.
    void startStep();
    // "준비": the preparation sheet for this scenario.
    void openPreparation();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateKeys();
    void watchStatuses();

    std::weak_ptr<AppModel> model_;
    std::shared_ptr<vel::DemoRun> run_;
    QColor tint_;
    Bindings bindings_;
    PrimaryControl primary_;
    std::optional<std::function<void()>> nextAction_;

    QPushButton* restart_;
    QCheckBox* auto_;
    QPushButton* notes_;
    QPushButton* side_;
    SymbolLabel* failure_;
    SymbolLabel* unavailable_;
    QPushButton* prepare_;
    QLabel* message_;
    SymbolLabel* awaited_;
    QPushButton* step_;
    QPushButton* nextScenario_;
    SymbolLabel* end_;
    QShortcut* restartKey_;
    QShortcut* notesKey_;
    QShortcut* stepKey_;
    QPointer<QWidget> sheet_;
    quarn::Subscription statusesWatch_;
};

} // namespace dravik
