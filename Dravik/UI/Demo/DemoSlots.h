#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

#include "VelCore/Run/DemoRun.h"

namespace dravik {

class AppModel;
class DemoWindow;
class UserDefaults;

// What the side panel of a demo window is made from: made again for every run the window shows.
struct DemoPanelInput {
    std::shared_ptr<AppModel> model;
    std::shared_ptr<vel::DemoRun> run;
    QColor tint;
    // The settings the panel's measurement list keeps its grouping in (shared by every window).
    UserDefaults& defaults;
};

// The side panel (measurements, memory, outputs) beside the flow screen, 300 px wide; the window owns it.
QWidget* makeDemoSidePanel(const DemoPanelInput& input, QWidget* parent);

// The presenter zoom's layer and keys over the window's middle row, installed once when the window is
// made: it reads and writes `window.zoom()` and follows `window.onContentChanged`.
void installDemoZoom(DemoWindow& window);

} // namespace dravik
