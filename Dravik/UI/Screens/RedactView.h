#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/RedactFlow.h"

class QLabel;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace dravik {

class Pill;

// The redaction: the selected document with every found value highlighted by who found it, the count per
// finder, one row a finding with its masked form, and the masked document once it is made.
class RedactView : public FlowScreenBase<vel::RedactRun> {
  public:
    RedactView(std::shared_ptr<vel::RedactRun> run, QColor tint, QWidget* parent = nullptr);

    // Finder colours: blue at 25 % for the rules, the tint at 30 % for any other.
    QColor highlightColor(const std::string& by) const;
    QColor finderColor(const std::string& by) const;

    QLabel* title() const { return title_; }
    QTextEdit* document() const { return document_; }
    Pill* rulePill() const { return rulePill_; }
    Pill* modelPill() const { return modelPill_; }
    // One row a span, in the run's order.
    const std::vector<QWidget*>& spanRows() const { return spanRows_; }
    // Shown only when the masked document is not empty.
    QWidget* maskedSection() const { return maskedSection_; }
    QLabel* maskedText() const { return masked_; }
    QScrollArea* maskedScroll() const { return maskedScroll_; }
    QScrollArea* spanScroll() const { return spanScroll_; }

  protected:
    void refresh() override;

  private:
    void showDocument(const std::string& text, const std::vector<vel::PIISpan>& spans);
    void showSpans(const std::vector<vel::PIISpan>& spans);

    QLabel* title_;
    QTextEdit* document_;
    Pill* rulePill_;
    Pill* modelPill_;
    QVBoxLayout* spanList_;
    std::vector<QWidget*> spanRows_;
    std::vector<vel::PIISpan> shownSpans_;
    std::string shownText_;
    bool drawnOnce_ = false;
    QWidget* maskedSection_;
    QLabel* masked_;
    QScrollArea* spanScroll_;
    QScrollArea* maskedScroll_;
};

} // namespace dravik
