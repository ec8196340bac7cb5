/*
 * Lays out the main window as a splitter and swaps the page on its right as the model changes. The
 * constructor builds the sidebar and an empty detail column, then subscribes to four values of the
 * model. A change in one of them ends in reroute(), which reads all four afresh, lets
 * DetailRoute::decide choose and replaces the page if needed. A sidebar click gets here the same
 * way, through the model's selection.
 */
#include "Dravik/UI/Shell/RootView.h"

#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Shell/OfflineFooter.h"
#include "Dravik/UI/Shell/RootPages.h"
#include "Dravik/UI/Shell/Sidebar.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

RootView::RootView(AppModel& model, ota::UpdateChecker& checker, QWidget* parent, PageServices pages)
    : QSplitter(Qt::Horizontal, parent), model_(model), pages_(std::move(pages)) {
    setObjectName("root");
    setChildrenCollapsible(false);

    auto* side = new QWidget(this);
    side->setObjectName("root.sidebar");
    side->setMinimumWidth(220);
    // A plain child widget does not paint its palette's Window colour unless auto-fill is on, so
    // the colour set below depends on this.
    side->setAutoFillBackground(true);
    QPalette palette = side->palette();
    palette.setColor(QPalette::Window, Theme::secondaryBackground());
    side->setPalette(palette);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 8, 0, 0);
    sideColumn->setSpacing(0);
    sidebar_ = new Sidebar(model_, side);
    sideColumn->addWidget(sidebar_, 1);
    // The footer stays at the foot of the sidebar; the list scrolls above it.
    auto* foot = new QWidget(side);
    auto* footColumn = new QVBoxLayout(foot);
    footColumn->setContentsMargins(10, 10, 10, 10);
    footColumn->setSpacing(6);
    footer_ = new OfflineFooter(model_.online(), checker, BuildFacts::running(), foot);
    footColumn->addWidget(footer_);
    sideColumn->addWidget(foot);

    detail_ = new QWidget(this);
    detail_->setObjectName("root.detail");
    auto* detailColumn = new QVBoxLayout(detail_);
    detailColumn->setContentsMargins(0, 0, 0, 0);

    addWidget(side);
    addWidget(detail_);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({250, 1070});

    auto changed = [this](const auto&) { reroute(); };
    keepWhileAlive(this, model_.session().subscribe(changed));
    keepWhileAlive(this, model_.loadError().subscribe(changed));
    keepWhileAlive(this, model_.catalogRefusal().subscribe(changed));
    keepWhileAlive(this, model_.selection().subscribe(changed));
    // Makes the first page, once detail_ has its layout. This also gives route_ the value that
    // route() dereferences.
    reroute();
}

void RootView::reroute() {
    auto loadError = model_.loadError().get();
    auto refusal = model_.catalogRefusal().get();
    DetailRoute next = DetailRoute::decide(loadError.has_value(), model_.session().get() != nullptr,
                                           model_.selection().get(), refusal.has_value());
    // The failure and refusal screens show the text they were made with.
    bool showsText = next.page == DetailRoute::Page::failure || next.page == DetailRoute::Page::refused;
    // On the first call route_ is empty and differs from any route. Later an equal route keeps the
    // page and what the user has done in it, for example when a new session still leads to the
    // same package.
    if (route_ == next && !showsText) return;
    route_ = next;
    // Deleting the widget also takes it out of the layout. page_ dangles until the switch sets it,
    // so every case must assign it.
    delete page_;
    switch (next.page) {
    case DetailRoute::Page::failure:
        page_ = RootPages::failure(QString::fromStdString(loadError.value_or("")));
        break;
    case DetailRoute::Page::refused:
        page_ = RootPages::refused(QString::fromStdString(
            AppModel::catalogRefusalText(*refusal, model_.services().dataRoot() / "Catalog")));
        break;
    case DetailRoute::Page::waiting:
        page_ = RootPages::waiting();
        break;
    case DetailRoute::Page::storage:
        page_ = RootPages::storage(model_);
        break;
    case DetailRoute::Page::package:
        page_ = RootPages::package(model_, next.packageID, pages_);
        break;
    case DetailRoute::Page::home:
        page_ = RootPages::home(model_);
        break;
    }
    detail_->layout()->addWidget(page_);
}

} // namespace dravik
