#pragma once

#include <QWidget>
#include <memory>

#include "Dravik/Model/Prepare/ResourceRowLook.h"
#include "VelCore/Prepare/ResourceID.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace dravik {

class PrepareSession;
class Spinner;
class Workspace;

// The line of one resource: its status symbol (a spinner while working), title and download size, a bar
// while working, the status line, and "설정 열기" where this desktop can open the resource's settings.
// Follows the preparer's statuses by itself. `session` (and `workspace`, when given) must outlive it.
// Main thread.
class ResourceRow : public QWidget {
  public:
    ResourceRow(vel::ResourceID id, PrepareSession& session, Workspace* workspace = nullptr,
                QWidget* parent = nullptr);

    const vel::ResourceID& id() const { return id_; }
    const ResourceRowLook& look() const { return look_; }
    QPushButton* settingsButton() const { return settings_; }

    // Reads the status again and shows it.
    void redraw();

  private:
    vel::ResourceID id_;
    PrepareSession& session_;
    Workspace* workspace_;
    ResourceRowLook look_;
    QLabel* icon_;
    Spinner* spinner_;
    QLabel* title_;
    QLabel* size_;
    QProgressBar* bar_;
    QLabel* status_;
    QPushButton* settings_;
};

} // namespace dravik
