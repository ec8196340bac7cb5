#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "Dravik/UI/Shell/WindowRegistry.h"

namespace ota {
class UpdateChecker;
}

namespace dravik {

class AppModel;
class MainWindow;
class UserDefaults;

// The application: its windows "main", "demo" (one per scenario id) and "about" (one), the launch
// options, and the work at quit. Owns nothing of the model's; one per process. Main thread.
//
// Every quit takes one path, `requestQuit`: the menu's and Ctrl+Q's, a termination signal's, the update
// checker's after a swap (its terminate hook, set here), and closing the last open window (here no menu
// outlives the windows, so a process without one could never be quit).
class DravikApp {
  public:
    struct Hooks {
        // Asks the event loop to end (the ordinary quit); default QCoreApplication::quit.
        std::function<void()> requestQuit;
        // Puts a waiting staged build in place at quit; default the shared checker's.
        std::function<void()> installStagedUpdate;
    };

    DravikApp(std::shared_ptr<AppModel> model, UserDefaults& defaults, ota::UpdateChecker& checker,
              Hooks hooks = {});
    ~DravikApp();
    DravikApp(const DravikApp&) = delete;
    DravikApp& operator=(const DravikApp&) = delete;

    // Each brings its window forward, making it when there is none.
    MainWindow* openMain();
    QWidget* openDemo(const std::string& scenarioID);
    QWidget* openAbout();

    const WindowRegistry& windows() const { return windows_; }
    // Whether the main content has been shown, which hands the model to the quit work.
    bool mainContentShown() const { return mainContentShown_; }

    // The launch options "open", "demo", "about", then the timed pictures and quit; once per process.
    void applyLaunchOptions();
    // The ordinary quit: the event loop ends, and `applicationWillTerminate` runs on its way out.
    void requestQuit();
    // At quit, inline: the model's shutdown (once its main content was shown), then the staged build.
    void applicationWillTerminate();

  private:
    void firstShown();

    std::shared_ptr<AppModel> model_;
    UserDefaults& defaults_;
    ota::UpdateChecker& checker_;
    Hooks hooks_;
    WindowRegistry windows_;
    bool mainContentShown_ = false;
    bool terminated_ = false;
    // Ctrl+Q in a window whose own shortcuts do not take it (the demo window, the about window).
    std::unique_ptr<QObject> quitKey_;
};

} // namespace dravik
