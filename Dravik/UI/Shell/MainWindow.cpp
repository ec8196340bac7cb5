/*
 * Builds the main window's menu and its column of banners and pages, and reports the first show
 * once. Menu clicks go out through `actions_`, where an empty callback is skipped. The column sits
 * in a plain widget that the overlay takes as its content, and the overlay becomes the central
 * widget.
 */
#include "Dravik/UI/Shell/MainWindow.h"

#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/UI/Shell/LeaseBanner.h"
#include "Dravik/UI/Shell/RootView.h"
#include "Dravik/UI/Shell/StateBanner.h"
#include "Dravik/UI/Update/UpdateOverlay.h"

namespace dravik {

MainWindow::MainWindow(AppModel& model, ota::UpdateChecker& checker, Actions actions, QWidget* parent)
    : QMainWindow(parent), actions_(std::move(actions)) {
    setObjectName("main");
    setWindowTitle("Dravik");
    setAttribute(Qt::WA_DeleteOnClose);

    auto* menu = menuBar()->addMenu("Dravik");
    auto* about = menu->addAction("Dravik에 관하여");
    about->setObjectName("menu.about");
    connect(about, &QAction::triggered, this, [this] {
        if (actions_.openAbout) actions_.openAbout();
    });
    menu->addSeparator();
    auto* quit = menu->addAction("Dravik 종료");
    quit->setObjectName("menu.quit");
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banner_ = new LeaseBanner(model.lease(), content);
    column->addWidget(banner_);
    stateBanner_ = new StateBanner(model.stateNotice(), content);
    column->addWidget(stateBanner_);
    // The pages come from the member `actions_`, since the parameter was moved from above. The
    // stretch of 1 gives the root view all height the banners leave.
    root_ = new RootView(model, checker, content, actions_.pages);
    column->addWidget(root_, 1);
    overlay_ = new UpdateOverlay(checker, content);
    // Set on the overlay, not the window, so the menu bar's height comes on top of the minimum.
    overlay_->setMinimumSize(minimumContentSize);
    setCentralWidget(overlay_);
    // With a menu bar 24 pixels high the window opens at 884, leaving 860 for the content.
    resize(defaultSize.width(), defaultSize.height() + menuBar()->sizeHint().height());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window hidden and shown again gets another show event; only the first may report.
    if (shown_) return;
    shown_ = true;
    // After this event: the window is on screen by the time the callback runs.
    QTimer::singleShot(0, this, [this] {
        if (actions_.onFirstShown) actions_.onFirstShown();
    });
}

} // namespace dravik
