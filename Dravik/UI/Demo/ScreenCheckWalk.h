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
// Main thread.
namespace ScreenCheckWalk {

struct Context {
    std::string scenario;
    // The step shown, counted from 0.
    std::optional<int> step;
    // A step of the run (or a task a button started) is under way.
    bool anyStepRunning = false;
};

// `picture` is the window as just drawn (its grab); the colours behind texts are read from it.
std::vector<std::string> findings(QWidget* window, const QImage& picture, const Context& context);

// Whether a step of the demo window's run (or a task a button started) is under way; false for other windows.
bool demoWindowRuns(QWidget* window);

// The findings of a demo window, with its scenario and step; none for other windows. `ranBefore`: the run
// was under way when the picture was asked for (its widgets may still show it).
std::vector<std::string> demoWindowFindings(QWidget* window, const QImage& picture, bool ranBefore = false);

} // namespace ScreenCheckWalk

} // namespace dravik
