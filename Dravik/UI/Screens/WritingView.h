#pragma once

#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FailureLine.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/WritingFlow.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace dravik {

class SegmentedPicker;
class StreamText;
class SymbolLabel;

// The writing flow's screen: the sample picker and the editor on the left; on the right the rewrite
// buttons, the engine caption, the streamed result and the button that copies it back. Main thread.
class WritingView : public FlowScreenBase<vel::WritingRun> {
  public:
    WritingView(std::shared_ptr<vel::WritingRun> run, QColor tint, QWidget* parent = nullptr);

    static constexpr int sideWidth = 560;

    SegmentedPicker* samplePicker() const { return samples_; }
    QPlainTextEdit* editor() const { return editor_; }
    const std::vector<QPushButton*>& actionButtons() const { return actions_; }
    SymbolLabel* caption() const { return caption_; }
    StreamText* result() const { return result_; }
    // Over a whole rewrite once the writing step failed after it: that the step failed, and its button.
    QLabel* failure() const { return failure_; }
    QScrollArea* resultScroll() const { return resultScroll_; }
    QPushButton* applyButton() const { return apply_; }
    // The title of the action whose result the pane shows, once a button was pressed.
    const std::optional<std::string>& shown() const { return shown_; }

  protected:
    void refresh() override;

  private:
    void press(size_t index);
    void styleAction(QPushButton* button, bool selected) const;

    SegmentedPicker* samples_;
    QPlainTextEdit* editor_;
    std::vector<QPushButton*> actions_;
    SymbolLabel* caption_;
    FailureLine* failure_;
    StreamText* result_;
    QScrollArea* resultScroll_;
    QPushButton* apply_;
    std::optional<std::string> shown_;
};

} // namespace dravik
