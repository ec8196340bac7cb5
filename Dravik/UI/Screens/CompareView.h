#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/CompareFlow.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace dravik {

class BrainTitle;
class Pill;
class Spinner;
class StreamText;
class SymbolLabel;

// One engine's column of the comparison: its title, a spinner while it works, the measurement pills once it
// is done, the one-at-a-time note while it waits, the refusal notice, and its text. Main thread.
class AnswerColumn : public QWidget {
  public:
    AnswerColumn(const vel::BrainAnswer& answer, QColor tint, QWidget* parent = nullptr);

    // Shows the answer's present state; its identity (the label) stays the one it was made with.
    // `stepRunning`: whether the asking step still runs; after it failed, an unfinished answer neither
    // spins nor waits its turn.
    // `failed`: what failed and the button that asks again, shown where an answer never came or stopped
    // part-way.
    void showAnswer(const vel::BrainAnswer& answer, bool stepRunning = true,
                    const std::optional<std::string>& failed = std::nullopt);

    BrainTitle* title() const { return title_; }
    Spinner* spinner() const { return spinner_; }
    const std::vector<Pill*>& pills() const { return pills_; }
    QLabel* waitingNote() const { return waiting_; }
    QWidget* refusal() const { return refusal_; }
    StreamText* text() const { return text_; }

  private:
    QColor tint_;
    BrainTitle* title_;
    Spinner* spinner_;
    QHBoxLayout* metrics_;
    QWidget* metricsRow_;
    std::vector<Pill*> pills_;
    std::optional<quarn::Usage> shownUsage_;
    QLabel* waiting_;
    QWidget* refusal_;
    StreamText* text_;
};

// The comparison flow's screen: the question picker and field, the hint before the first answers, and one
// column per engine: placeholders until step 1 runs, then the answers as they are written. Main thread.
class CompareView : public FlowScreenBase<vel::CompareRun> {
  public:
    CompareView(std::shared_ptr<vel::CompareRun> run, QColor tint, QWidget* parent = nullptr);

    QComboBox* questionPicker() const { return picker_; }
    QLineEdit* questionField() const { return field_; }
    SymbolLabel* stepHint() const { return hint_; }
    // The placeholder columns (before the first answers), else none.
    const std::vector<QWidget*>& placeholders() const { return placeholders_; }
    const std::vector<AnswerColumn*>& answerColumns() const { return columns_; }

  protected:
    void refresh() override;

  private:
    void rebuildColumns(const std::vector<vel::BrainAnswer>& answers);

    QComboBox* picker_;
    QLineEdit* field_;
    SymbolLabel* hint_;
    QHBoxLayout* columnsRow_;
    std::vector<QWidget*> placeholders_;
    std::vector<AnswerColumn*> columns_;
    // What the columns were built for: the engines' or the answers' ids.
    std::vector<std::string> columnKeys_;
};

} // namespace dravik
