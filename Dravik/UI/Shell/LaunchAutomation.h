#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "Dravik/Model/App/UserDefaults.h"
#include "QuarnSupport/MainQueue.h"

class QPixmap;
class QWidget;

namespace dravik {

// The launch options that act on the running application ("snapshot", "snapshotAt", "quitAfter").
namespace LaunchAutomation {

// The status of a process whose quit had to be forced: the ordinary quit did not end it.
inline constexpr int forcedQuitStatus = 3;

// Starts the timed pictures and the timed quit the options ask for and returns at once. Times count from
// this call on `queue`'s clock. The quit calls `requestQuit` (by default the event loop's quit), and 2
// seconds later, when the process still lives, calls `onQuit`, says so in one line on standard error and
// exits with `forcedQuitStatus`, so that a script does not take a hung quit for a clean one. Once per
// process, on the main thread.
void start(const UserDefaults& defaults, quarn::MainQueue& queue, std::function<void()> onQuit,
           std::function<void()> requestQuit = nullptr);

// Writes a PNG of every visible window into `folder` (made when missing), named by
// LaunchOptions::snapshotFileName; a window that cannot be drawn or written is left out. Returns how many
// pictures were written.
int snapshotWindows(std::string_view tag, const std::filesystem::path& folder);

// What builds with test hooks add to the launch automation; empty in others. Set once at start.
struct TestHooks {
    // Before the pictures are taken; the changes already announced then reach every window before them.
    std::function<void()> beforePictures;
    // Each window's picture, right after it was taken.
    std::function<void(QWidget& window, const QPixmap& picture)> pictureTaken;
    // A demo window just made, before it is first shown.
    std::function<void(QWidget& window, const UserDefaults& defaults)> demoWindowMade;
    // A step of a scripted demo's autoplay ended (done or failed); autoplay starts the next one once
    // `resume` has been called (or the window has gone). Main thread.
    std::function<void(QWidget& window, int step, std::function<void()> resume)> autoplayStepEnded;
    // The main window just made, before it is first shown.
    std::function<void(QWidget& window, const UserDefaults& defaults)> mainWindowMade;
};
TestHooks& testHooks();

} // namespace LaunchAutomation

} // namespace dravik
