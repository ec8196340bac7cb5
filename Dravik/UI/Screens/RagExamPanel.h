#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Flows/RagFlow.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dravik {

class SectionTitle;
class Spinner;

// One numbered line of the test's explanation: the number in a circle of the tint, then the text.
class ExamStep : public QWidget {
  public:
    ExamStep(int number, const QString& text, QColor tint, QWidget* parent = nullptr);

    int number() const { return number_; }
    QString text() const;
    void setText(const QString& text);

    static constexpr int circle = 20;

  private:
    int number_;
    QLabel* text_;
};

// The retrieval test beside the question area: before results it explains the test (with a spinner while
// the test step runs), afterwards the score, two sentences about it and one row per test question; a row
// asks its question on the left. Shows what it is given; starts nothing itself. Main thread.
class RagExamPanel : public QWidget {
  public:
    RagExamPanel(QColor tint, QWidget* parent = nullptr);

    // Called with a row's question when it is clicked.
    std::function<void(const std::string& question)> onAsk;

    // Shows the run's test: `testing` while the test step runs, rows disabled while any step runs.
    void display(const std::optional<vel::Corpus>& corpus, const std::vector<vel::RagEval>& evals,
                 bool testing, bool stepRunning);

    QString title() const;
    bool showsResults() const;
    std::vector<ExamStep*> steps() const;
    Spinner* spinner() const { return spinner_; }
    QLabel* score() const { return score_; }
    QLabel* verdict() const { return verdict_; }
    QLabel* commentary() const { return commentary_; }
    std::vector<QPushButton*> rows() const;

    static constexpr int width = 380;

  private:
    void showRows(const std::vector<vel::RagEval>& evals);

    QColor tint_;
    SectionTitle* title_;
    QWidget* before_;
    QLabel* intro_;
    std::vector<ExamStep*> steps_;
    QWidget* running_;
    Spinner* spinner_;
    QLabel* runningText_;
    QWidget* after_;
    QLabel* score_;
    QLabel* outOf_;
    QLabel* verdict_;
    QLabel* commentary_;
    QVBoxLayout* rowList_;
    std::vector<QPushButton*> rows_;
    std::optional<std::vector<vel::RagEval>> shownEvals_;
};

} // namespace dravik
