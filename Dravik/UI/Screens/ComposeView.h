#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/Model/Screens/ComposeLook.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ComposeFlow.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace dravik {

class GrowingTextEdit;
class SegmentedPicker;
class SymbolLabel;
class SectionTitle;

// The compose run's screen: the facts and the editable review list on the left, one tab per document, the
// batch and each translation on the right. The tab follows what the run is writing. Main thread.
class ComposeView : public FlowScreenBase<vel::ComposeRun> {
  public:
    ComposeView(std::shared_ptr<vel::ComposeRun> run, QColor tint, QWidget* parent = nullptr);

    // What the tests look at.
    SegmentedPicker* picker() const { return picker_; }
    // The tab shown.
    std::string currentTab() const;
    SectionTitle* batchTitle() const { return batchTitle_; }
    QPushButton* ownReviewsButton() const { return ownReviews_; }
    QPushButton* samplesButton() const { return samples_; }
    QLabel* hint() const { return hint_; }
    // The review rows in item order (an edit field where a row is edited).
    const std::vector<QWidget*>& reviewRows() const { return rows_; }
    GrowingTextEdit* newReviewField() const { return newReview_; }
    // The open in-place edit field, if any.
    GrowingTextEdit* editField() const { return editField_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QWidget* reviewList() const { return reviewList_; }
    SymbolLabel* translationStatus() const { return translationStatus_; }
    // The current tab's content.
    QWidget* resultContent() const { return content_; }
    const std::optional<int>& selected() const { return selected_; }
    bool isAdding() const { return adding_; }
    const std::optional<int>& editing() const { return editing_; }
    const std::optional<std::string>& copied() const { return copyMark_.marked(); }

    // Row actions, as a click, a double click and the copy button call them.
    void clickRow(int index);
    void doubleClickRow(int index);
    void copyReply(const vel::BatchResult& row);

  protected:
    void refresh() override;

  private:
    void buildInputs(QVBoxLayout* column);
    void buildResults(QVBoxLayout* column);
    void showReviews(bool running);
    void showResult();
    void showDocument(const vel::ComposeOutput& output);
    void showTranslation(const std::string& tab);
    void showBatch();
    void replaceContent(QWidget* content, std::string key);
    void openNewReview();

    QLabel* reviewRow(int index, const std::string& text);

    SegmentedPicker* picker_ = nullptr;
    SymbolLabel* translationStatus_ = nullptr;
    QVBoxLayout* contentColumn_ = nullptr;
    QWidget* content_ = nullptr;
    std::string contentKey_;

    SectionTitle* batchTitle_ = nullptr;
    QPushButton* ownReviews_ = nullptr;
    QPushButton* samples_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* reviewList_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    std::vector<QWidget*> rows_;
    std::string rowsKey_;
    GrowingTextEdit* editField_ = nullptr;
    GrowingTextEdit* newReview_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* remove_ = nullptr;

    // The presenter's choices, kept while the screen is shown.
    std::optional<std::string> tab_;
    std::optional<int> selected_;
    bool adding_ = false;
    std::optional<int> editing_;
    ComposeLook::CopyMark copyMark_;
    OnChange<std::optional<std::string>> followWorking_;
};

} // namespace dravik
