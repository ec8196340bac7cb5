#pragma once

#include <QMainWindow>
#include <functional>

#include "Dravik/UI/Pages/PageServices.h"

namespace ota {
class UpdateChecker;
}

namespace dravik {

class AppModel;
class LeaseBanner;
class RootView;
class StateBanner;
class UpdateOverlay;

// The window "main": the menu "Dravik" (about, quit; nothing opens a second main window), and under the
// update overlay the lease banner and the saved state's banner above the root view. 1320 × 860 at first,
// never under 1080 × 720. `onFirstShown` runs once, when the content is first shown. Main thread.
class MainWindow : public QMainWindow {
  public:
    struct Actions {
        std::function<void()> openAbout;
        std::function<void()> quit;
        std::function<void()> onFirstShown;
        // What the home and package pages open.
        PageServices pages;
    };

    static constexpr QSize defaultSize{1320, 860};
    static constexpr QSize minimumContentSize{1080, 720};

    MainWindow(AppModel& model, ota::UpdateChecker& checker, Actions actions, QWidget* parent = nullptr);

    RootView* rootView() const { return root_; }
    UpdateOverlay* overlay() const { return overlay_; }
    LeaseBanner* leaseBanner() const { return banner_; }
    StateBanner* stateBanner() const { return stateBanner_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Actions actions_;
    RootView* root_;
    UpdateOverlay* overlay_;
    LeaseBanner* banner_;
    StateBanner* stateBanner_;
    bool shown_ = false;
};

} // namespace dravik
