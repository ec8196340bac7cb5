#pragma once

class QScrollArea;
class QWidget;

namespace dravik {

// Which edge of the target meets the same edge of the visible area.
enum class Align { top, bottom };

// Scrolls `area` vertically so that `target` (a widget inside it) shows at the top or bottom of the view,
// with an ease-in-out animation of `milliseconds` (at once when 0 or when animations are off). A new scroll
// of the same area replaces one under way.
//
// The target is kept there while the layout goes on changing under it (a text that draws its lines later or
// wraps anew once a scroll bar takes its width, the view resized): each change of the content's or the
// view's size moves the view again, however many turns of the event loop the layout takes. The keeping
// ends when another scroll of the area begins or something else scrolls it (the presenter's wheel, drag or
// keys). Main thread.
void scrollIntoView(QScrollArea* area, QWidget* target, Align align, int milliseconds = 250);

// Brings what lies from the top of `first` down to the bottom of `last` (widgets inside `area`) into the
// view: all of it when it fits, its bottom at the view's bottom, else from the top of `first`. Nothing moves
// while all of it is in view already. Kept so as the layout changes, as scrollIntoView keeps its target.
void bringIntoView(QScrollArea* area, QWidget* first, QWidget* last, int milliseconds = 250);

// Lays out `area`'s content until it holds still: texts waiting for their turn are drawn, and the layout
// requests they post, and those the layouts they change post in turn, are processed. What is measured
// after it is what will be drawn. Main thread.
void settleLayout(QScrollArea* area);

// The one switch for the screens' animations; tests turn them off so that scrolls land at once.
void setAnimationsEnabled(bool enabled);
bool animationsEnabled();

} // namespace dravik
