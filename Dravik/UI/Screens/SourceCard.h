#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Rag/DocumentDrop.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace dravik {

class Card;
class FilePicker;
class PageButton;
class Spinner;
class SymbolLabel;

// What the document question-answering screen asks: the sample row, or the grid of the presenter's
// documents with a way back to the sample; and where new ones come in: files and folders dropped anywhere
// on the card, or picked with the file manager. The card reads no file: it hands the paths on. Main thread.
class SourceCard : public QWidget {
  public:
    SourceCard(QColor tint, FilePicker& picker, QWidget* parent = nullptr);

    // The inputs, from the screen's run.
    // `problem`: why the last drop added nothing, shown in the drop zone in red; empty when none.
    // `leftOut`: the files the last drop did not read, each on a line of the drop zone with its reason.
    void display(const std::string& sample, size_t sampleCount, const std::vector<vel::Corpus::Doc>& docs,
                 bool indexing, bool busy, const std::string& problem = {},
                 const std::vector<vel::LeftOutFile>& leftOut = {});

    // A drop's or a pick's paths, in the order given.
    std::function<void(std::vector<std::filesystem::path>)> onDocs;
    std::function<void()> onSample;

    // The file-manager button's action.
    void pickInFileManager();

    bool isTargeted() const { return targeted_; }
    QString dropLabel() const;
    // The drop zone's lines of the files left out, in order; empty while hidden.
    std::vector<QString> leftOutLines() const;
    PageButton* pickerButton() const { return picker_; }
    PageButton* backButton() const { return back_; }
    Spinner* spinner() const { return spinner_; }
    QLabel* moreLabel() const { return more_; }
    // The rows shown: the sample row, or one per document of the grid.
    std::vector<QString> rowTitles() const;
    std::vector<QString> rowSubtitles() const;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void showTargeted(bool targeted);
    void showRows();

    QColor tint_;
    FilePicker& filePicker_;
    std::string sample_;
    size_t sampleCount_ = 0;
    std::vector<vel::Corpus::Doc> docs_;
    bool shownOnce_ = false;
    bool indexing_ = false;
    bool busy_ = false;
    bool targeted_ = false;
    std::string problem_;
    std::vector<vel::LeftOutFile> leftOut_;

    PageButton* back_;
    QWidget* rows_;
    QLabel* more_;
    QWidget* dropZone_;
    QLabel* tray_;
    Spinner* spinner_;
    QLabel* hint_;
    PageButton* picker_;
    QScrollArea* leftOutArea_;
    QLabel* leftOutText_;
};

} // namespace dravik
