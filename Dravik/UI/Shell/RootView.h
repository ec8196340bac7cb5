#pragma once

#include <QSplitter>
#include <optional>

#include "Dravik/Model/Shell/DetailRoute.h"
#include "Dravik/UI/Pages/PageServices.h"

namespace ota {
class UpdateChecker;
}

namespace dravik {

class AppModel;
class OfflineFooter;
class Sidebar;

// The main window's content: the sidebar with its footer on the left, on the right the page the model's
// load error, session and selection route to. A page is made anew only when the route changes. Main
// thread; the model and the checker must outlive it.
class RootView : public QSplitter {
  public:
    RootView(AppModel& model, ota::UpdateChecker& checker, QWidget* parent = nullptr,
             PageServices pages = {});

    const DetailRoute& route() const { return *route_; }
    QWidget* page() const { return page_; }
    Sidebar* sidebar() const { return sidebar_; }
    OfflineFooter* footer() const { return footer_; }

  private:
    void reroute();

    AppModel& model_;
    PageServices pages_;
    Sidebar* sidebar_;
    OfflineFooter* footer_;
    QWidget* detail_;
    QWidget* page_ = nullptr;
    std::optional<DetailRoute> route_;
};

} // namespace dravik
