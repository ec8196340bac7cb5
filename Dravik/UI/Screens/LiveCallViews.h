#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>

#include "VelCore/Flows/CallFlow.h"

class QLabel;
class QShortcut;
class QVBoxLayout;
class QVariantAnimation;

namespace dravik {

class LevelMeter;
class PageButton;
class RingingCard;
class RunBinding;
class Spinner;
class StartHint;
class SymbolLabel;
class TranscriptBubbles;

// What the caller should say now, in substance, with the choices the presenter may pick from. Main thread.
class NextLine : public QWidget {
  public:
    NextLine(const vel::LiveGuide::Step& step, QColor tint, QWidget* parent = nullptr);
    QString line() const;
    // The option chips' texts, option by option.
    std::vector<std::vector<QString>> chips() const { return chips_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    QLabel* line_;
    std::vector<std::vector<QString>> chips_;
};

// Coaches the presenter who plays the caller: the role, and at the caller's turns the next thing to say.
// Follows the live call's phase and guide position. A change of body animates (ease in-out): a new next line
// rises into place while fading in, the one it replaces rises away while fading out, and a hint fades. Main
// thread.
class LiveGuideCard : public QWidget {
  public:
    LiveGuideCard(vel::LiveGuide guide, QColor tint, QWidget* parent = nullptr);
    // Shows the call as it is now; null before a call.
    void showCall(const std::shared_ptr<vel::LiveCall>& call);
    // The same from the call's values: whether there is a call, its phase, whether the guide is done and the
    // current step.
    void showState(bool hasCall, vel::LiveCall::Phase phase, bool done, int step);
    QString counterText() const;
    bool counterShown() const;
    // The hint's text; empty while a next line shows.
    QString hintText() const;
    NextLine* nextLine() const { return next_; }

    // The body shown now (the hint or the next line), and the one on its way out during a change.
    QWidget* body() const { return body_; }
    QWidget* leaving() const { return leaving_; }
    // The change under way, null when none; its current time may be set to see the states it passes through.
    QVariantAnimation* transition() const { return transition_; }
    // How opaque a body piece is drawn (1 when it has no fade) and how far below its place it is drawn
    // (negative: above).
    static double opacityOf(const QWidget* piece);
    static double offsetOf(const QWidget* piece);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Puts `piece` in the body's place; `rises` says that it comes up from below, `leaveRises` that the old
    // piece rises away.
    void replaceBody(QWidget* piece, bool rises, bool leaveRises);
    void finishTransition();

    vel::LiveGuide guide_;
    QColor tint_;
    QLabel* counter_;
    SymbolLabel* hint_ = nullptr;
    NextLine* next_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* leaving_ = nullptr;
    QVariantAnimation* transition_ = nullptr;
    QVBoxLayout* column_;
    int shownStep_ = -1;
    int shownBody_ = -1;
};

// Whose turn it is in a live call, with "말 끝" (Space) while the caller is heard and "여기서 그만"
// (Escape) until the call has ended; each key works only while its button shows. Main thread.
class LiveCallBar : public QWidget {
  public:
    LiveCallBar(QColor tint, std::function<void()> endTurn, std::function<void()> hangUp,
                QWidget* parent = nullptr);
    void showCall(const vel::LiveCall& call);
    QString text() const;
    PageButton* endTurnButton() const { return endTurn_; }
    PageButton* hangUpButton() const { return hangUp_; }
    LevelMeter* meter() const { return meter_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    QLabel* symbol_;
    Spinner* spinner_;
    QLabel* text_;
    LevelMeter* meter_;
    PageButton* endTurn_;
    PageButton* hangUp_;
    QShortcut* space_;
    QShortcut* escape_;
};

// The live half of the call screen: the guide card, then the ringing card, or the bar over the call's
// transcript, or the start hint. Follows the run and its live call. Main thread.
class LiveCallPanel : public QWidget {
  public:
    LiveCallPanel(std::shared_ptr<vel::CallRun> run, QColor tint, QWidget* parent = nullptr);

    LiveGuideCard* guideCard() const { return guide_; }
    RingingCard* ringingCard() const { return ringing_; }
    LiveCallBar* bar() const { return bar_; }
    TranscriptBubbles* transcript() const { return transcript_; }
    StartHint* startHint() const { return hint_; }
    void refresh();

  private:
    void watchCall();

    std::shared_ptr<vel::CallRun> run_;
    QColor tint_;
    QVBoxLayout* column_;
    LiveGuideCard* guide_ = nullptr;
    int guideShown_ = -1;
    RingingCard* ringing_;
    LiveCallBar* bar_;
    TranscriptBubbles* transcript_;
    StartHint* hint_;
    RunBinding* runBinding_;
    RunBinding* callBinding_ = nullptr;
    std::shared_ptr<vel::LiveCall> watched_;
};

} // namespace dravik
