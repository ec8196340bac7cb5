#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ReviewFlow.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace dravik {

class Pill;
class StreamText;
class SymbolLabel;

// One clause of the contract: its risk bar, title, risk pill and text; a click picks it.
class ReviewClauseRow : public QWidget {
  public:
    ReviewClauseRow(const vel::VelDocument::Section& section, QColor tint, QWidget* parent = nullptr);

    const std::string& sectionID() const { return sectionID_; }
    void setFinding(const std::optional<vel::ReviewFinding>& finding);
    void setPicked(bool picked);
    bool isPicked() const { return picked_; }
    // The bar's colour; transparent without a finding.
    const QColor& barColor() const { return barColor_; }
    // Null without a finding.
    Pill* pill() const { return pill_; }

    std::function<void()> onClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A click on the clause's selectable text picks the row too, unless it selected text.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::string sectionID_;
    QColor tint_;
    QColor barColor_ = Qt::transparent;
    bool picked_ = false;
    Pill* pill_ = nullptr;
    QHBoxLayout* titleRow_;
};

// The contract review: the contract clause by clause with the risk of each finding, the picked clause's
// finding, the negotiation points as they are written, the count per risk level and the notice.
class ReviewView : public FlowScreenBase<vel::ReviewRun> {
  public:
    ReviewView(std::shared_ptr<vel::ReviewRun> run, QColor tint, QWidget* parent = nullptr);

    const std::vector<ReviewClauseRow*>& rows() const { return rows_; }
    const std::optional<std::string>& picked() const { return picked_; }
    void pick(const std::string& sectionID);
    // Shown only while the picked clause has a finding.
    QWidget* findingBlock() const { return findingBlock_; }
    Pill* findingPill() const { return findingPill_; }
    QLabel* findingIssue() const { return findingIssue_; }
    SymbolLabel* findingSuggestion() const { return findingSuggestion_; }
    SymbolLabel* negotiationHeading() const { return negotiationHeading_; }
    StreamText* summary() const { return summary_; }
    const std::vector<Pill*>& legend() const { return legend_; }
    // The spinning line shown while the clauses are reviewed (one answer that streams nothing).
    QWidget* reviewingLine() const { return reviewing_; }

  protected:
    void refresh() override;

  private:
    std::vector<ReviewClauseRow*> rows_;
    std::optional<std::string> picked_;
    QWidget* findingBlock_;
    Pill* findingPill_;
    QLabel* findingIssue_;
    SymbolLabel* findingSuggestion_;
    SymbolLabel* negotiationHeading_;
    StreamText* summary_;
    std::vector<Pill*> legend_;
    QWidget* reviewing_;
};

} // namespace dravik
