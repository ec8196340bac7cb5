#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/RagFlow.h"

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace dravik {

class ClampedText;
class Pill;
class RagExamPanel;
class SectionTitle;
class Spinner;
class StartHint;
class StreamText;

// One retrieved passage: "[n] title", its kind, a bar of the score and the score with two decimals, then
// up to three lines of its text, on the window's secondary background. Main thread.
class PassageRow : public QWidget {
  public:
    PassageRow(size_t position, const vel::RagHit& hit, QColor tint, QWidget* parent = nullptr);

    QString title() const;
    QString scoreText() const;
    // The bar's fill out of 1.
    double fill() const { return fill_; }

    static constexpr int barWidth = 80;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* title_;
    QLabel* score_;
    double fill_;
};

// The progress text of an answer being written with the seconds since it last changed, counted up once a
// second while shown. Main thread.
class WritingRow : public QWidget {
  public:
    explicit WritingRow(QWidget* parent = nullptr);

    // A new text starts the count again; the same text keeps it.
    void setWriting(const std::string& writing);
    // The answer is written: the next text, even the same one, counts from 0.
    void clear();
    QString text() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void showSeconds();

    std::string writing_;
    QElapsedTimer started_;
    QLabel* label_;
    QTimer* tick_;
};

// The screen of the document question-answering flow: the question, the example questions, the answer as
// it streams in with the passages it was written from, and beside them the retrieval test once it is
// offered. The ask action (Return, an example then Return, a test row) runs step 0 and, when that ended
// done, step 1, as one task of the run. Main thread.
class RagView : public FlowScreenBase<vel::RagRun> {
  public:
    RagView(std::shared_ptr<vel::RagRun> run, QColor tint, QWidget* parent = nullptr);

    QLineEdit* questionField() const { return question_; }
    // The example buttons, in order.
    std::vector<QWidget*> exampleButtons() const;
    QWidget* answerCard() const { return answerCard_; }
    StreamText* answerText() const { return answerText_; }
    WritingRow* writingRow() const { return writingRow_; }
    Spinner* answerSpinner() const { return answerSpinner_; }
    std::vector<PassageRow*> passageRows() const;
    QWidget* passages() const { return passages_; }
    StartHint* hint() const { return hint_; }
    RagExamPanel* examPanel() const { return examPanel_; }

    // The ask action.
    void ask();

  protected:
    void refresh() override;

  private:
    void showExamples(const std::vector<std::string>& examples);
    void showPassages(const std::vector<vel::RagHit>& hits);

    QLineEdit* question_;
    QWidget* exampleRow_;
    std::vector<std::string> shownExamples_;
    QWidget* answerCard_;
    Spinner* answerSpinner_;
    WritingRow* writingRow_;
    StreamText* answerText_;
    QWidget* passages_;
    QVBoxLayout* passageList_;
    std::optional<std::vector<vel::RagHit>> shownHits_;
    StartHint* hint_;
    QFrame* examDivider_;
    RagExamPanel* examPanel_;
};

} // namespace dravik
