#pragma once

#include <QColor>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/AgentFlow.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dravik {

class AgentTurnView;
class DisclosureGroup;
class Pill;
class SymbolLabel;
class TerminalSkin;

// The accounting assistant's screen: the chat layout (turns with their tool calls, answers, timing and
// save buttons; the saved skills beside them; the question bar below) or, when the scenario says so, the
// console skin. Main thread.
class AgentView : public FlowScreenBase<vel::AgentRun> {
  public:
    AgentView(std::shared_ptr<vel::AgentRun> run, QColor tint, QWidget* parent = nullptr);

    // The console skin when the scenario asks for it, else null.
    TerminalSkin* terminal() const { return terminal_; }
    QLineEdit* questionField() const { return field_; }
    QToolButton* sendButton() const { return send_; }
    const std::vector<QPushButton*>& exampleButtons() const { return examples_; }
    // The view of the turn with that id, if shown.
    AgentTurnView* turnView(const std::string& id) const;
    QWidget* skillsPanel() const { return skillsPanel_; }
    QScrollArea* conversationScroll() const { return scroll_; }
    // The saved skills' cards, in order.
    std::vector<QWidget*> skillCards() const;

    static constexpr int skillsPanelWidth = 300;

  protected:
    void refresh() override;

  private:
    void buildChat();
    void submit();
    void refreshTurns(const std::vector<vel::AgentTurn>& turns, const std::vector<vel::AgentSkill>& skills);
    void refreshSkills(const std::vector<vel::AgentSkill>& skills);

    TerminalSkin* terminal_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* turnColumn_ = nullptr;
    QWidget* startHint_ = nullptr;
    std::map<std::string, AgentTurnView*> turnViews_;
    QWidget* skillsPanel_ = nullptr;
    QVBoxLayout* skillCards_ = nullptr;
    QLabel* skillsHint_ = nullptr;
    std::vector<QPushButton*> examples_;
    QLineEdit* field_ = nullptr;
    QToolButton* send_ = nullptr;
    // What the newest turn shows; the view follows it to its end when it changes.
    OnChange<std::string> newestTurn_;
    std::optional<std::vector<vel::AgentSkill>> shownSkills_;
};

// One turn of the chat layout. Keeps whether its tool calls are open across refreshes. Main thread.
class AgentTurnView : public QWidget {
  public:
    AgentTurnView(const std::shared_ptr<vel::AgentRun>& run, QColor tint, QWidget* parent = nullptr);

    // `failure`: the reason the step that asked this turn failed with, said where its answer would be.
    void show(const vel::AgentTurn& turn, const vel::SkillMark& mark, const vel::AnswerTime& time, bool busy,
              const std::optional<std::string>& failure = std::nullopt);

    QLabel* questionLabel() const { return question_; }
    Pill* skillPill() const { return pill_; }
    DisclosureGroup* toolCalls() const { return tools_; }
    QLabel* answerLabel() const { return answer_; }
    QWidget* spinner() const { return spinner_; }
    QLabel* timeLabel() const { return time_; }
    SymbolLabel* warning() const { return warning_; }
    QPushButton* saveButton() const { return save_; }
    SymbolLabel* savedMark() const { return saved_; }

  private:
    std::weak_ptr<vel::AgentRun> run_;
    QColor tint_;
    vel::AgentTurn turn_;
    QLabel* question_;
    Pill* pill_;
    DisclosureGroup* tools_;
    size_t shownSteps_ = SIZE_MAX;
    QLabel* answer_;
    QWidget* spinner_;
    QLabel* time_;
    SymbolLabel* warning_;
    QPushButton* save_;
    SymbolLabel* saved_;
};

// The console skin: the ledger's day figures on top, then the turns as console lines, the prompt and the
// example commands, in green and amber on black. Main thread.
class TerminalSkin : public QWidget {
  public:
    explicit TerminalSkin(std::shared_ptr<vel::AgentRun> run, QWidget* parent = nullptr);

    void refresh();

    QLineEdit* prompt() const { return input_; }
    const std::vector<QPushButton*>& exampleButtons() const { return examples_; }
    QLabel* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The console's text lines in order, for tests.
    QStringList lines() const;
    // The widgets of the console's turn lines in order (labels, spinners, save buttons).
    const std::vector<QWidget*>& lineWidgets() const { return lineWidgets_; }

    static QColor green();
    static QColor amber();

  private:
    struct Entry;
    void submit(const std::string& text);
    std::vector<Entry> entries() const;
    QWidget* makeLine(const Entry& entry);
    void showLine(QWidget* widget, const Entry& entry);

    std::shared_ptr<vel::AgentRun> run_;
    QWidget* overview_;
    QScrollArea* scroll_;
    QVBoxLayout* console_;
    QLabel* header_;
    QWidget* turnLines_;
    QVBoxLayout* turnLayout_;
    QLineEdit* input_;
    QWidget* bottom_;
    std::vector<QPushButton*> examples_;
    std::vector<QWidget*> lineWidgets_;
    // The console's lines; the view follows them down to the prompt when they change.
    OnChange<QStringList> shownLines_;
};

} // namespace dravik
