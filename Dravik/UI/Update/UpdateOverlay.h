#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "OTAUpdate/UpdateBand.h"

namespace ota {
class UpdateChecker;
}

class QVBoxLayout;

namespace dravik {

class UpdateBand;
class UpdateRegressedView;

// Wraps the main window's content: the band of the checker's state above it (the content moves down by
// the band's height), and over everything, fading in and out, the warning that the server is behind
// this build while that warning is unacknowledged. Follows the checker's state, track and acknowledged
// build. Main thread; the checker must outlive it.
class UpdateOverlay : public QWidget {
  public:
    UpdateOverlay(ota::UpdateChecker& checker, QWidget* content, QWidget* parent = nullptr);

    // The band shown, or null.
    UpdateBand* band() const;
    // The warning while it is meant to show (also while it fades in), or null.
    UpdateRegressedView* warning() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void showBand(const std::optional<ota::UpdateBand>& band);
    void showWarning(bool wanted);

    ota::UpdateChecker& checker_;
    QVBoxLayout* column_;
    QPointer<UpdateBand> band_;
    std::optional<ota::UpdateBand> shownBand_;
    QPointer<UpdateRegressedView> warning_;
    // The feed build whose warning is up.
    std::optional<std::string> warningBuild_;
};

} // namespace dravik
