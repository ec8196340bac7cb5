#pragma once

#include <optional>
#include <string>
#include <vector>

class QImage;
class QWidget;

namespace dravik {

// Walks a window's visible widgets, measures what the screen check's rules look at (ScreenCheck) and
// returns one line per finding. Widgets opt out of single rules with properties:
//   "floating"            drawn over the content on purpose (zoom badge, overlay, floating hint), with
//                         everything inside it; overlaps nothing
//   "elides"              its text is cut with "…" by design
//   "spinsForOtherWork"   a spinner (or its parent) waiting for something other than a step
//   "finished"            a text the step finished before it failed (one model's whole answer)
// and name what they show twice: "countKey", the same key on two widgets whose "N/M" counts must agree;
// "buttonsShownLater" (a list) on a hint names buttons made only while it is true.
// Main thread.
namespace ScreenCheckWalk {

struct Context {
    std::string scenario;
    // The step shown, counted from 0.
    std::optional<int> step;
    // A step of the run (or a task a button started) is under way.
    bool anyStepRunning = false;
    // What the step that just ended produced, oldest first, each widget shown (with all it holds) or grown
    // as its text came in, and whether the last was a text that grew. That text must be in view; else at
    // least one of the widgets shown (a record of many cards starts in view and goes on below).
    std::vector<const QWidget*> produced{};
    bool producedGrew = false;
    // Of those, the texts that grew as the step ran (an answer coming in).
    std::vector<const QWidget*> grown{};
    // When the step pictured failed: the title of the step button that takes it again ("다시: 답 쓰기"),
    // which every text that grew and still shows where an answer stands (a streamed text, a wrapping
    // label) must name, unless marked "finished" (a part the step finished before it failed).
    std::optional<std::string> failedRetry{};
    // The titles the step button takes later as the run goes on from here ("다음: 인식" while it shows
    // "시작"): a hint may name them after an arrow ("[시작] → [다음: 인식]"), never as what to press now.
    std::vector<std::string> laterTitles{};
};

// `picture` is the window as just drawn (its grab); the colours behind texts are read from it.
std::vector<std::string> findings(QWidget* window, const QImage& picture, const Context& context);

// What the rules of any window look at besides demo windows: counts shown twice ("countKey") agree.
std::vector<std::string> countFindings(QWidget* window);

// Whether a widget is one the rules measure (a text, a button, a field, a picture, a drawn control).
bool isControl(const QWidget* widget);

// Whether a step of the demo window's run (or a task a button started) is under way; false for other windows.
bool demoWindowRuns(QWidget* window);

// The findings of a demo window, with its scenario and step; none for other windows. `ranBefore`: the run
// was under way when the picture was asked for (its widgets may still show it); `produced` and
// `producedGrew`, `grown`: what the step that just ended produced (Context), none when the picture is not a
// step's. When that step failed, the texts that grew must say so (Context::failedRetry).
std::vector<std::string> demoWindowFindings(QWidget* window, const QImage& picture, bool ranBefore = false,
                                            std::vector<const QWidget*> produced = {},
                                            bool producedGrew = false,
                                            std::vector<const QWidget*> grown = {});

} // namespace ScreenCheckWalk

} // namespace dravik
