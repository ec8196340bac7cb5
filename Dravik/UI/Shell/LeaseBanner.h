#pragma once

#include <QWidget>
#include <optional>

#include "QuarnAI/Lease/LeaseHolder.h"

namespace quarn {
class LocalModelLease;
}

class QLabel;

namespace dravik {

// The yellow banner across the top of the main window while another application has taken the local
// models from this one: who took them, and that a restart brings them back. Empty and without height
// otherwise; object name "lease.lost" only while it shows. Main thread; the lease must outlive it.
class LeaseBanner : public QWidget {
  public:
    explicit LeaseBanner(quarn::LocalModelLease& lease, QWidget* parent = nullptr);

    // Shows the banner for `lostTo`, or hides it.
    void present(const std::optional<quarn::LeaseHolder>& lostTo);
    QString text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* text_;
};

} // namespace dravik
