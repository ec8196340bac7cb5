#pragma once

#include <QColor>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/CrewFlow.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class GrowingTextEdit;
class LineSpinner;
class PageButton;
class StartHint;
class SymbolLabel;

// A sender's symbol in white on a 40-point circle of the message colour.
class CrewAvatar : public QWidget {
  public:
    CrewAvatar(std::string icon, QColor color, QWidget* parent = nullptr);
    void setLook(std::string icon, QColor color);
    const QColor& color() const { return color_; }

    QSize sizeHint() const override { return {40, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string icon_;
    QColor color_;
};

// One message of the conversation: the avatar, the sender's name and the bubble (a spinner until the first
// words arrive).
class CrewMessageRow : public QWidget {
  public:
    CrewMessageRow(const vel::CrewMessage& message, QColor tint, QWidget* parent = nullptr);
    // `failure`: the reason the step saying it failed with, shown in place of words that never came.
    void setMessage(const vel::CrewMessage& message,
                    const std::optional<std::string>& failure = std::nullopt);

    const std::string& id() const { return id_; }
    CrewAvatar* avatar() const { return avatar_; }
    QLabel* name() const { return name_; }
    QLabel* text() const { return text_; }
    LineSpinner* spinner() const { return spinner_; }
    QWidget* bubble() const { return bubble_; }
    const QColor& bubbleColor() const { return bubbleColor_; }

  private:
    std::string id_;
    QColor tint_;
    CrewAvatar* avatar_;
    QLabel* name_;
    QWidget* bubble_;
    QLabel* text_;
    LineSpinner* spinner_;
    QColor bubbleColor_;
};

// The crew screen: the conversation on the left; on the right the requirements, the latest check lines and
// the approver's decision, the rework notice or "승인 뒤 반영됨". Only the decision panel can approve, and
// it exists only while the run waits for the approver.
class CrewView : public FlowScreenBase<vel::CrewRun> {
  public:
    CrewView(std::shared_ptr<vel::CrewRun> run, QColor tint, QWidget* parent = nullptr);

    // Whether the decision panel offers the fix to the requirements (the draft differs from them).
    bool decisionHasDifferences() const;

    QScrollArea* conversation() const { return conversation_; }
    QScrollArea* sidePanel() const { return sideScroll_; }
    StartHint* startHint() const { return startHint_; }
    const std::vector<CrewMessageRow*>& rows() const { return rows_; }
    const std::vector<SymbolLabel*>& checkLabels() const { return checkLabels_; }
    QWidget* decisionPanel() const { return decisionPanel_; }
    QWidget* differences() const { return differences_; }
    const std::vector<SymbolLabel*>& differenceLabels() const { return differenceLabels_; }
    PageButton* fixButton() const { return fixButton_; }
    GrowingTextEdit* reasonField() const { return reasonField_; }
    PageButton* rejectButton() const { return rejectButton_; }
    PageButton* approveButton() const { return approveButton_; }
    QWidget* reworkBox() const { return reworkBox_; }
    QLabel* reworkText() const { return reworkText_; }
    SymbolLabel* appliedLabel() const { return appliedLabel_; }

    static constexpr int sidePanelWidth = 360;

  protected:
    void refresh() override;

  private:
    void showMessages(const std::vector<vel::CrewMessage>& messages);
    void showChecks(const std::vector<vel::CheckLine>& checks);
    void showStatus();
    void scrollToLast();

    QScrollArea* conversation_;
    QScrollArea* sideScroll_;
    bool decisionShown_ = false;
    QWidget* conversationBody_;
    QVBoxLayout* messageList_;
    StartHint* startHint_;
    std::vector<CrewMessageRow*> rows_;
    QVBoxLayout* checkList_;
    std::vector<SymbolLabel*> checkLabels_;
    QWidget* decisionPanel_;
    QWidget* differences_;
    QVBoxLayout* differenceList_;
    std::vector<SymbolLabel*> differenceLabels_;
    PageButton* fixButton_;
    GrowingTextEdit* reasonField_;
    PageButton* rejectButton_;
    PageButton* approveButton_;
    QWidget* reworkBox_;
    QLabel* reworkText_;
    SymbolLabel* appliedLabel_;
    OnChange<size_t> messageCount_;
    // The conversation's scroll range as last seen: a view at its end follows it as it grows.
    int shownMaximum_ = 0;
    QPointer<QPropertyAnimation> animation_;
};

} // namespace dravik
