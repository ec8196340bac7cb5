#pragma once

#include <QColor>
#include <memory>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/CallFlow.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

namespace dravik {

class FieldCards;
class LiveCallPanel;
class RunBinding;
class PageButton;
class Pill;
class PlaybackBar;
class RingingCard;
class SegmentedPicker;
class StartHint;
class TranscriptBubbles;

// The call scenario's screen: the mode, recording and guide pickers, the first-sound time, the ringing
// card or the playback, the transcript with its accuracy, and beside it the call note and the history
// search. It reads the run and writes only the pickers' values and the search question. Main thread.
class CallView : public FlowScreenBase<vel::CallRun> {
  public:
    CallView(std::shared_ptr<vel::CallRun> run, QColor tint, QWidget* parent = nullptr);

    SegmentedPicker* modePicker() const { return modePicker_; }
    SegmentedPicker* recordingPicker() const { return recordingPicker_; }
    SegmentedPicker* guidePicker() const { return guidePicker_; }
    RingingCard* ringingCard() const { return ringingCard_; }
    PlaybackBar* playbackBar() const { return playbackBar_; }
    TranscriptBubbles* transcript() const { return transcript_; }
    StartHint* startHint() const { return startHint_; }
    LiveCallPanel* livePanel() const { return livePanel_; }
    FieldCards* noteCards() const { return noteCards_; }
    QLabel* notePartial() const { return notePartial_; }
    QLabel* notePlaceholder() const { return notePlaceholder_; }
    QWidget* searchSection() const { return searchSection_; }
    QLineEdit* searchField() const { return searchField_; }
    PageButton* searchButton() const { return searchButton_; }
    const std::vector<PageButton*>& exampleButtons() const { return exampleButtons_; }
    // The texts of the pills shown now, left to right.
    std::vector<QString> latencyTexts() const;
    std::vector<QString> accuracyTexts() const;
    // Each hit card's first line, summary and score.
    struct HitLook {
        QString title;
        QString summary;
        QString score;
        bool today;
    };
    std::vector<HitLook> hitLooks() const;

    static constexpr int sideWidth = 470;

  protected:
    void refresh() override;

  private:
    QWidget* makeSide();
    void startSearch();
    // Keeps one pill per text in `row`, reusing those it has.
    void showPills(QWidget* row, std::vector<Pill*>& pills, const std::vector<QString>& texts,
                   const char* symbol, const QColor& tint, bool filled);
    void showHits(const std::vector<vel::CallHit>& hits);

    SegmentedPicker* modePicker_ = nullptr;
    SegmentedPicker* recordingPicker_ = nullptr;
    SegmentedPicker* guidePicker_ = nullptr;
    QWidget* latencyRow_ = nullptr;
    Pill* firstSoundPill_ = nullptr;
    Pill* replyPill_ = nullptr;
    LiveCallPanel* livePanel_ = nullptr;
    // The live call's reply delays, watched while the run has that call.
    RunBinding* callBinding_ = nullptr;
    std::shared_ptr<vel::LiveCall> watchedCall_;
    RingingCard* ringingCard_ = nullptr;
    PlaybackBar* playbackBar_ = nullptr;
    TranscriptBubbles* transcript_ = nullptr;
    StartHint* startHint_ = nullptr;
    QWidget* accuracyRow_ = nullptr;
    std::vector<Pill*> accuracyPills_;
    FieldCards* noteCards_ = nullptr;
    QLabel* notePartial_ = nullptr;
    QLabel* notePlaceholder_ = nullptr;
    QWidget* searchSection_ = nullptr;
    QScrollArea* sideScroll_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    PageButton* searchButton_ = nullptr;
    std::vector<PageButton*> exampleButtons_;
    QWidget* hitList_ = nullptr;
    std::vector<QWidget*> hitCards_;
    std::vector<vel::CallHit> shownHits_;
};

} // namespace dravik
