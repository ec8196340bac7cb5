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
class DisclosureGroup;
class FilePicker;
class PageButton;
class SourceCard;
class RagTurnCard;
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

// One answered question of the conversation: the question, the answer and its passages, drawn large with
// the passages open while it is the latest, compact with them folded away otherwise. Main thread.
class RagTurnCard : public QWidget {
  public:
    RagTurnCard(const vel::RagTurn& turn, bool latest, QColor tint, QWidget* parent = nullptr);

    bool isLatest() const { return latest_; }
    // The folded passages of an earlier turn; null for the latest.
    DisclosureGroup* closedSources() const { return closed_; }
    std::vector<PassageRow*> passageRows() const;
    QString questionText() const;
    StreamText* answerText() const { return answer_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool latest_;
    StreamText* answer_;
    QColor ground_;
    QLabel* question_;
    DisclosureGroup* closed_ = nullptr;
};

// The screen of the document question-answering flow: the question, the example questions, the answer as
// it streams in with the passages it was written from, and beside them the retrieval test once it is
// offered. The ask action (Return, the ask button, a test row) runs step 0 and, when that ended done, step
// 1, as one task of the run. Where the scenario takes the presenter's documents, a source card on top takes
// dropped or picked files and the answers form a conversation, newest first. Main thread.
class RagView : public FlowScreenBase<vel::RagRun> {
  public:
    RagView(std::shared_ptr<vel::RagRun> run, QColor tint, QWidget* parent = nullptr);
    RagView(std::shared_ptr<vel::RagRun> run, QColor tint, FilePicker& picker, QWidget* parent = nullptr);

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

    // Document mode; null in sample mode.
    SourceCard* sourceCard() const { return sourceCard_; }
    PageButton* askButton() const { return askButton_; }
    QWidget* currentCard() const { return currentCard_; }
    QWidget* searchingRow() const { return searchingRow_; }
    WritingRow* currentWriting() const { return currentWriting_; }
    StreamText* currentAnswer() const { return currentAnswer_; }
    QWidget* currentSources() const { return currentSources_; }
    // The history, newest first.
    std::vector<RagTurnCard*> turnCards() const;
    StartHint* documentHint() const { return documentHint_; }

    // The ask action.
    void ask();

    // Below this height the answer is written smaller and the column closer, so the passages under it keep
    // several rows.
    static constexpr int shortHeight = 600;
    static constexpr int answerSize = 21;
    static constexpr int shortAnswerSize = 17;

  protected:
    void refresh() override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildDocumentMode(QVBoxLayout* column);
    void refreshSample();
    void refreshDocuments();
    void showExamples(const std::vector<std::string>& examples);
    void showPassages(const std::vector<vel::RagHit>& hits);
    void showHistory(const std::vector<vel::RagTurn>& turns, std::optional<size_t> latest);
    // The answer's size at the screen's height.
    int answerSizeNow() const;

    QVBoxLayout* column_;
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

    SourceCard* sourceCard_ = nullptr;
    PageButton* askButton_ = nullptr;
    QWidget* documentArea_ = nullptr;
    QVBoxLayout* documentList_ = nullptr;
    QWidget* currentCard_ = nullptr;
    QLabel* currentQuestion_ = nullptr;
    QWidget* searchingRow_ = nullptr;
    WritingRow* currentWriting_ = nullptr;
    QWidget* currentAnswerRow_ = nullptr;
    StreamText* currentAnswer_ = nullptr;
    Spinner* currentAnswerSpinner_ = nullptr;
    QWidget* currentSources_ = nullptr;
    std::optional<std::vector<vel::RagHit>> shownCurrentHits_;
    std::vector<RagTurnCard*> turnCards_;
    StartHint* documentHint_ = nullptr;
    std::string documentHintText_;
};

} // namespace dravik
