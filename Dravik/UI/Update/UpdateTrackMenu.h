#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "OTAUpdate/ReleaseTrack.h"

namespace ota {
class UpdateChecker;
}

class QLabel;

namespace dravik {

// The small menu of release tracks: public, beta and, when the build carries a valid branch slug, its
// branch; a checkmark on the track followed. Choosing a row switches the checker's track and then calls
// `dismiss`. Object name "update.trackMenu". Main thread.
class UpdateTrackMenu : public QWidget {
  public:
    // One row: the whole rectangle takes the click.
    class Row : public QAbstractButton {
      public:
        Row(ota::ReleaseTrack track, QString title, QString subtitle, QWidget* parent);
        const ota::ReleaseTrack& track() const { return track_; }
        void setChecked(bool checked);
        bool isChecked() const { return checked_; }
        QString title() const;

      protected:
        void paintEvent(QPaintEvent* event) override;

      private:
        ota::ReleaseTrack track_;
        QLabel* mark_;
        QLabel* title_;
        bool checked_ = false;
    };

    // `checker` must outlive the menu.
    UpdateTrackMenu(ota::UpdateChecker& checker, std::function<void()> dismiss, QWidget* parent = nullptr);

    const std::vector<Row*>& rows() const { return rows_; }

  private:
    void showTrack(const ota::ReleaseTrack& track);

    ota::UpdateChecker& checker_;
    std::function<void()> dismiss_;
    std::vector<Row*> rows_;
};

} // namespace dravik
