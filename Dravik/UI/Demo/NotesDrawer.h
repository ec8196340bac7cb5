#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/RunState.h"

class QLabel;
class QVBoxLayout;

namespace dravik {

class SymbolLabel;

// The presenter notes under the control bar: the note of the step the presenter is at (a live call's
// first four steps have fixed texts), the scenario's disclaimer and the run's alerts for the presenter. Of
// a scenario that cannot run on this computer (`blocked`, the reason) it says that instead of a step's note.
// Follows the run's state. Main thread.
class NotesDrawer : public QWidget {
  public:
    NotesDrawer(vel::Scenario scenario, std::shared_ptr<vel::RunState> state, QColor tint, bool live,
                QWidget* parent = nullptr, std::optional<std::string> blocked = std::nullopt);

    // Draws the state as it is now.
    void refresh();

    QLabel* heading() const { return heading_; }
    QLabel* note() const { return note_; }
    // Null without a disclaimer.
    QLabel* disclaimer() const { return disclaimer_; }
    int alertCount() const;
    QString alertText(int index) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    vel::Scenario scenario_;
    std::optional<std::string> blocked_;
    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    bool live_;
    QLabel* heading_;
    QLabel* note_;
    QLabel* disclaimer_ = nullptr;
    QVBoxLayout* alerts_;
};

} // namespace dravik
