#pragma once

#include <QColor>
#include <QScrollArea>
#include <filesystem>
#include <memory>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace vel {
class RunState;
}

namespace dravik {

class AppModel;
class MachineReadings;
class MeasureList;
class UserDefaults;
class Workspace;

// The demo window's side column: the scenario's quoted case, the measurements of the run's engine calls,
// memory, swap and the loaded models, and the files the run saved. It keeps nothing of its own: every
// figure follows the run's state and the application model. Main thread; the model, `defaults` and the
// workspace must outlive it.
class SidePanel : public QScrollArea {
  public:
    // The width the window gives it.
    static constexpr int width = 300;

    // `workspace` opens saved files and shows the run folder; none: the desktop's own.
    SidePanel(std::shared_ptr<AppModel> model, std::shared_ptr<vel::RunState> state, QColor tint,
              UserDefaults& defaults, Workspace* workspace = nullptr, QWidget* parent = nullptr);
    SidePanel(std::shared_ptr<MachineReadings> machine, std::shared_ptr<vel::RunState> state, QColor tint,
              UserDefaults& defaults, Workspace* workspace = nullptr, QWidget* parent = nullptr);
    ~SidePanel() override;

    MeasureList* measureList() const { return measureList_; }
    // What a click on an output's row does: opens it, or shows it in the file manager when it is not a
    // plain saved file of the run (see SidePanelLook::outputAction).
    void openOutput(const std::filesystem::path& file);

  private:
    void showMemory();
    void showOutputs();

    std::shared_ptr<MachineReadings> machine_;
    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    std::unique_ptr<Workspace> ownedWorkspace_;
    Workspace* workspace_;

    MeasureList* measureList_ = nullptr;
    QLabel* usedLine_ = nullptr;
    QProgressBar* usedBar_ = nullptr;
    QLabel* swapLine_ = nullptr;
    QLabel* swapWarning_ = nullptr;
    QWidget* loaded_ = nullptr;
    QVBoxLayout* loadedColumn_ = nullptr;
    QWidget* outputs_ = nullptr;
    QVBoxLayout* outputRows_ = nullptr;
};

} // namespace dravik
