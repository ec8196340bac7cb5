#pragma once

class QScrollArea;
class QWidget;

namespace dravik {

// Which edge of the target meets the same edge of the visible area.
enum class Align { top, bottom };

// Scrolls `area` vertically so that `target` (a widget inside it) shows at the top or bottom of the view,
// with an ease-in-out animation of `milliseconds` (at once when 0 or when animations are off). A new scroll
// of the same area replaces one under way. Main thread.
void scrollIntoView(QScrollArea* area, QWidget* target, Align align, int milliseconds = 250);

// Lays out `area`'s content until it holds still: texts waiting for their turn are drawn, and the layout
// requests they post, and those the layouts they change post in turn, are processed. What is measured
// after it is what will be drawn. Main thread.
void settleLayout(QScrollArea* area);

// The one switch for the screens' animations; tests turn them off so that scrolls land at once.
void setAnimationsEnabled(bool enabled);
bool animationsEnabled();

} // namespace dravik
