#pragma once

#include <QColor>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/BriefingFlow.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dravik {

class StreamText;
class WritingCard;

// The play, pause and resume control of one language: "일시정지" beside it while held, the pause symbol
// while it plays. A press launches the run's play() for the language, in every state. Main thread.
class PlayButton : public QWidget {
  public:
    PlayButton(std::shared_ptr<vel::BriefingRun> run, std::string language, QColor tint,
               QWidget* parent = nullptr);

    // Shows the run's playback state now.
    void refresh();
    const std::string& language() const { return language_; }
    QToolButton* button() const { return button_; }
    QLabel* note() const { return note_; }
    std::string symbol() const;

  private:
    std::shared_ptr<vel::BriefingRun> run_;
    std::string language_;
    QColor tint_;
    QLabel* note_;
    QToolButton* button_;
    std::string shownSymbol_;
};

// The briefing screen: the day's schedule (or the task) on the left; on the right, in a panel 640 wide
// in tool-box-meeting mode and 520 otherwise, the Korean briefing with its play button, one card per
// translated language and the progress card of the translation under way. Main thread.
class BriefingView : public FlowScreenBase<vel::BriefingRun> {
  public:
    BriefingView(std::shared_ptr<vel::BriefingRun> run, QColor tint);

    static constexpr int scrollMilliseconds = 350;

    QScrollArea* scheduleArea() const { return scheduleArea_; }
    QScrollArea* panel() const { return panel_; }
    // The schedule column's texts in order (heading, then per row: time, chair, patient, kind, "첫 방문"
    // when new, notes when given).
    QStringList scheduleTexts() const;
    StreamText* briefText() const { return brief_; }
    // The Korean play button; none until the spoken file exists.
    PlayButton* koreanButton() const { return korean_; }
    // Per language card: its play button (none without audio) and its "목소리 없음 · 글만" label.
    struct Card {
        QWidget* card = nullptr;
        PlayButton* play = nullptr;
        QLabel* noVoice = nullptr;
    };
    const std::vector<Card>& cards() const { return cards_; }
    WritingCard* writingCard() const { return writing_; }

  protected:
    void refresh() override;

  private:
    void showSchedule();
    // The cards of the translated languages, then the one whose translation failed, named with what failed.
    void showLanguages(const std::vector<vel::LanguageBrief>& languages,
                       const std::optional<std::string>& failedLanguage);

    QScrollArea* scheduleArea_;
    QVBoxLayout* scheduleColumn_;
    std::vector<QWidget*> scheduleRows_;
    QScrollArea* panel_;
    QVBoxLayout* panelColumn_;
    QWidget* header_;
    QVBoxLayout* headerSlot_;
    PlayButton* korean_ = nullptr;
    StreamText* brief_;
    QVBoxLayout* cardsBox_;
    std::vector<Card> cards_;
    WritingCard* writing_;
    QWidget* end_;

    std::optional<std::vector<vel::LanguageBrief>> shownLanguages_;
    std::optional<std::string> shownFailedLanguage_;
    bool scheduleShown_ = false;
    OnChange<size_t> languageCount_;
    OnChange<std::optional<std::string>> translatingLanguage_;
    OnChange<std::optional<std::filesystem::path>> spokenChange_;
};

} // namespace dravik
