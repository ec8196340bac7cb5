#pragma once

#include <QColor>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/VoiceFlow.h"
#include "VelCore/Run/StepStatus.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace dravik {

class MicBar;
class Pill;
class StartHint;

// The spoken question's screen: the microphone bar and the words as they are heard while step 0 listens;
// before that the microphone symbol, the hint and the example questions; afterwards the question, the
// answer card and the stage times. Once step 0 is done it runs the answer and its speech itself. Main
// thread.
class VoiceView : public FlowScreenBase<vel::VoiceRun> {
  public:
    VoiceView(std::shared_ptr<vel::VoiceRun> run, QColor tint, QWidget* parent = nullptr);

    MicBar* micBar() const { return micBar_; }
    QLabel* liveText() const { return liveText_; }
    QWidget* idleBox() const { return idleBox_; }
    QLabel* idleSymbol() const { return idleSymbol_; }
    QLabel* hint() const { return hint_; }
    std::vector<QString> exampleTexts() const;
    QLabel* question() const { return question_; }
    QWidget* answerCard() const { return answerCard_; }
    QLabel* answerText() const { return answerText_; }
    // The texts of the timing pills, left to right.
    std::vector<QString> timingTexts() const;

  protected:
    void refresh() override;

  private:
    void continueAfterQuestion();

    QWidget* listeningBox_ = nullptr;
    MicBar* micBar_ = nullptr;
    QLabel* liveText_ = nullptr;
    QWidget* idleBox_ = nullptr;
    QLabel* idleSymbol_ = nullptr;
    QLabel* hint_ = nullptr;
    std::vector<QLabel*> examples_;
    QLabel* question_ = nullptr;
    QWidget* answerCard_ = nullptr;
    QLabel* answerText_ = nullptr;
    QWidget* timingRow_ = nullptr;
    std::vector<Pill*> timings_;
    OnChange<vel::StepStatus::Kind> questionStep_;
};

// The live captions' screen: the microphone bar while step 0 listens, then the Korean captions, each with
// its translation under it, the sentence still being spoken in grey, and the newest caption kept in view.
// Once step 0 is done it runs the last step itself. Main thread.
class LiveView : public FlowScreenBase<vel::LiveRun> {
  public:
    LiveView(std::shared_ptr<vel::LiveRun> run, QColor tint, QWidget* parent = nullptr);

    QWidget* micBox() const { return micBox_; }
    MicBar* micBar() const { return micBar_; }
    QScrollArea* captionArea() const { return area_; }
    StartHint* startHint() const { return startHint_; }
    QLabel* partialText() const { return partial_; }
    // Each caption block's two lines: the Korean text and its translation.
    struct CaptionLook {
        QString text;
        QString translation;
    };
    std::vector<CaptionLook> captions() const;
    // The block of the line `id`; null when there is none.
    QWidget* captionBlock(const std::string& id) const;

    static constexpr int captionSize = 34;
    static constexpr int translationSize = 26;

  protected:
    void refresh() override;

  private:
    struct Block {
        std::string id;
        QWidget* widget;
        QLabel* text;
        QLabel* translation;
    };
    void followNewest();

    QWidget* micBox_ = nullptr;
    MicBar* micBar_ = nullptr;
    QScrollArea* area_ = nullptr;
    QVBoxLayout* blocks_ = nullptr;
    std::vector<Block> shown_;
    QLabel* partial_ = nullptr;
    StartHint* startHint_ = nullptr;
    OnChange<vel::StepStatus::Kind> captionStep_;
    OnChange<quarn::LiveTranscript> transcript_;
};

} // namespace dravik
