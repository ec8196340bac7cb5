#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <vector>

#include "Dravik/Model/Demo/DemoRules.h"
#include "VelCore/Run/RunState.h"

class QLabel;

namespace dravik {

class Spinner;

// A step's round mark: its number, a white spinner while it runs, a check when done, "!" when failed.
class StepMarkView : public QWidget {
  public:
    static constexpr int diameter = 26;

    StepMarkView(int number, QColor tint, QWidget* parent = nullptr);

    void setMark(StepMark mark);
    StepMark mark() const { return mark_; }
    // The circle's fill for the current mark.
    QColor fill() const;
    // The symbol drawn on the circle; empty when the number (or the spinner) is.
    std::string symbol() const;
    bool showsSpinner() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
    QColor tint_;
    StepMark mark_ = StepMark::waiting;
    Spinner* spinner_;
};

// The row of the scenario's steps under the header: each step's mark and title, joined by short lines.
// Follows the run's state. Main thread.
class StepBar : public QWidget {
  public:
    static constexpr int connectorWidth = 40;

    StepBar(std::shared_ptr<vel::RunState> state, QColor tint, QWidget* parent = nullptr);

    // Draws the state as it is now.
    void refresh();

    int stepCount() const { return static_cast<int>(marks_.size()); }
    StepMarkView* markOf(int step) const { return marks_.at(step); }
    QLabel* titleOf(int step) const { return titles_.at(step); }
    int connectorCount() const { return connectors_; }

  private:
    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    std::vector<StepMarkView*> marks_;
    std::vector<QLabel*> titles_;
    int connectors_ = 0;
};

} // namespace dravik
