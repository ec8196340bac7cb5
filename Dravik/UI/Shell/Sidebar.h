#pragma once

#include <QListWidget>
#include <memory>
#include <optional>
#include <string>

#include "Dravik/Model/Shell/SidebarItem.h"
#include "QuarnSupport/Subscription.h"

namespace vel {
class VelSession;
}

namespace dravik {

class AppModel;

// The main window's page list: "홈", the section "업종별 패키지" with one row per package of the session
// (title, symbol, tint and "N/M" ready scenarios) only while there is a session, and "준비 현황". Bound to
// the model's selection both ways: a click stores the row's item, a selection set elsewhere moves the
// highlight; none highlights nothing. Row widgets are named "sidebar.row.home", "sidebar.row.storage" and
// "sidebar.row.package.<id>". Main thread; the model must outlive it.
class Sidebar : public QListWidget {
  public:
    explicit Sidebar(AppModel& model, QWidget* parent = nullptr);

    // The row widget of an item, or null.
    QWidget* rowWidget(const SidebarItem& item) const;
    // The item highlighted, or none.
    std::optional<SidebarItem> highlighted() const;
    // The "N/M" text of a package row, or empty.
    QString countText(const std::string& packageID) const;

  private:
    void rebuild(const std::shared_ptr<vel::VelSession>& session);
    void redrawCounts();
    void highlight(const std::optional<SidebarItem>& selection);
    void addRow(const SidebarItem& item, QWidget* widget);
    void addHeader(const QString& text);

    AppModel& model_;
    quarn::Subscription statusesWatch_;
    // Set while the list itself changes the selection, so that its own signals store nothing.
    bool applying_ = false;
};

} // namespace dravik
