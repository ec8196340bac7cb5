#pragma once

#include <QColor>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/Model/Screens/JudgeLook.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/JudgeFlow.h"

class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace dravik {

class SegmentedPicker;
class StartHint;

// The judging screen: the list of calls (disagreements and marks of the answer sheet), and the shown call:
// its transcript, then the item table with the two engines' labels and the presenter's buttons, or the
// blind comparison of the two summaries in the call's shown order; after the last step the agreement chart.
// Digit keys on the detail area label the current field and move on (blind mode: the choice, then the next
// call). While the judging step waits, "판정 끝" ends it; once it ended the sheet takes no more. Main thread.
class JudgeView : public FlowScreenBase<vel::JudgeRun> {
  public:
    JudgeView(std::shared_ptr<vel::JudgeRun> run, QColor tint, QWidget* parent = nullptr);

    static constexpr int listWidth = 300;
    static constexpr int chartHeight = 170;

    QListWidget* callList() const { return list_; }
    // Shown while there is no current call.
    StartHint* startHint() const { return hint_; }
    // The focusable detail area that takes the digit keys.
    QScrollArea* detailArea() const { return detail_; }
    const JudgeCursor& cursor() const { return cursor_; }
    // Null until a call is shown.
    SegmentedPicker* modePicker() const { return picker_; }
    // "판정 끝", shown while the judging step waits; null otherwise.
    QPushButton* doneButton() const { return done_; }
    // The option buttons of the item table per field, and the blind choice buttons (rebuilt each refresh).
    const std::vector<std::vector<QPushButton*>>& optionButtons() const { return options_; }
    const std::vector<QPushButton*>& blindButtons() const { return blindButtons_; }
    // The summaries shown in positions 1 and 2; empty outside blind mode.
    const std::vector<std::string>& blindSummaries() const { return blindSummaries_; }
    // Null unless the finished run has scores.
    QWidget* summarySection() const { return summary_; }

    // Picks a call as a click in the list does, and the mode as the picker does.
    void pick(const std::string& call);
    void setBlindMode(bool blind);

  protected:
    void refresh() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuildList(const std::vector<vel::JudgeRow>& rows);
    QWidget* buildDetail(const vel::JudgeRow& row);
    QWidget* buildTable(const vel::JudgeRow& row);
    QWidget* buildBlind(const vel::JudgeRow& row);
    QWidget* buildSummary();

    JudgeCursor cursor_;
    QListWidget* list_;
    QStackedLayout* stack_;
    StartHint* hint_;
    QScrollArea* detail_;
    SegmentedPicker* picker_ = nullptr;
    QPushButton* done_ = nullptr;
    QWidget* summary_ = nullptr;
    std::vector<std::vector<QPushButton*>> options_;
    std::vector<QPushButton*> blindButtons_;
    std::vector<std::string> blindSummaries_;
    // What the list was built from, so that a refresh rebuilds it only when an entry changed.
    std::vector<std::string> listShown_;
    bool updatingList_ = false;
    std::string shownCall_;
};

} // namespace dravik
