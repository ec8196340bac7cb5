#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/OCRFlow.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class Pill;
class SegmentedPicker;
class StreamText;

// The scan with one frame per recognised line; files dropped on it go to `onDrop`, in the drop's order.
class ScanPicture : public BoxedImage {
  public:
    explicit ScanPicture(QWidget* parent = nullptr);

    static constexpr double lineWidthOfLines = 1.0;

    std::function<void(const std::vector<std::filesystem::path>& files)> onDrop;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The document recognition screen: the sample picker over the scan (or a dropped picture) with its
// recognised lines outlined, and on the right the paragraphs, the tables with their accuracy, or the
// question with its suggestions and streamed answer. It writes only the sample, the dropped picture and the
// question to the run; the steps start from the demo window.
class OCRView : public FlowScreenBase<vel::OCRRun> {
  public:
    OCRView(std::shared_ptr<vel::OCRRun> run, QColor tint, QWidget* parent = nullptr);

    int tab() const { return tab_; }
    void setTab(int tab);

    SegmentedPicker* samplePicker() const { return samplePicker_; }
    SegmentedPicker* tabPicker() const { return tabPicker_; }
    ScanPicture* picture() const { return picture_; }
    QLabel* hint() const { return hint_; }
    QWidget* paragraphsPane() const { return paragraphsPane_; }
    QWidget* tablesPane() const { return tablesPane_; }
    QWidget* questionPane() const { return questionPane_; }
    QLabel* noTables() const { return noTables_; }
    Pill* accuracyPill() const { return accuracyPill_; }
    QLineEdit* questionField() const { return questionField_; }
    StreamText* answer() const { return answer_; }
    // The suggestion links, in order.
    std::vector<QWidget*> suggestionLinks() const;
    // The texts of every table cell, table by table and row by row.
    std::vector<std::vector<std::vector<QString>>> tableTexts() const;
    std::vector<QString> paragraphTexts() const;

    static constexpr int sidePaneWidth = 520;
    static constexpr double lineBoxOpacity = 0.6;

  protected:
    void refresh() override;

  private:
    void showSamples();
    void showPicture(const std::optional<quarn::OCRDocument>& document);
    void showDocument(const std::optional<quarn::OCRDocument>& document);
    void showSuggestions(const std::vector<std::string>& suggestions);
    void showPane();
    void drop(const std::vector<std::filesystem::path>& files);

    int tab_ = 0;
    SegmentedPicker* samplePicker_ = nullptr;
    QVBoxLayout* left_;
    ScanPicture* picture_;
    SegmentedPicker* tabPicker_;
    QScrollArea* scroll_;
    QLabel* hint_;
    QWidget* paragraphsPane_;
    QVBoxLayout* paragraphList_;
    QWidget* tablesPane_;
    QVBoxLayout* tableList_;
    QLabel* noTables_;
    Pill* accuracyPill_;
    QWidget* questionPane_;
    QLineEdit* questionField_;
    QWidget* suggestionRow_;
    StreamText* answer_;

    // What is drawn now, so that a streamed answer rebuilds nothing else.
    std::vector<std::string> shownTitles_;
    std::shared_ptr<const quarn::Image> shownCustom_;
    std::optional<std::filesystem::path> shownURL_;
    bool pictureDrawn_ = false;
    std::optional<quarn::OCRDocument> shownDocument_;
    bool documentDrawn_ = false;
    std::vector<std::string> shownSuggestions_;
    bool suggestionsDrawn_ = false;

    OnChange<vel::StepStatus::Kind> recognition_;
    OnChange<vel::StepStatus::Kind> answering_;
    // Step 2's status at the last look, to tell a start that was never seen running.
    vel::StepStatus::Kind answerBefore_ = vel::StepStatus::Kind::waiting;
};

} // namespace dravik
