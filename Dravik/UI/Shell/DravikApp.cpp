/*
 * Ties the application together: it opens windows by key through one registry, applies the launch
 * options and funnels the ways of quitting into `requestQuit`. The main window's first show leads
 * to `firstShown`, which marks the model as in use and then runs the launch options, and these
 * open further windows by the same calls a user's click makes. Quitting has two halves:
 * `requestQuit` only asks, and `applicationWillTerminate` does the closing work once. Callbacks
 * handed to windows, the checker and the key filter hold a bare `this`.
 */
#include "Dravik/UI/Shell/DravikApp.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Shell/AboutView.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Shell/LaunchAutomation.h"
#include "Dravik/UI/Shell/MainWindow.h"
#include "Dravik/UI/Visual/Theme.h"
#include "OTAUpdate/UpdateChecker.h"
#include "QuarnSupport/MainQueue.h"

namespace dravik {

namespace {

// Launch options act once per process, whatever windows come and go.
bool launchOptionsApplied = false;

// Only the main window's menu holds the quit shortcut; a key press reaches the application's filters
// only when no shortcut took it, so this quits from every other window.
class QuitKeyFilter : public QObject {
  public:
    explicit QuitKeyFilter(std::function<void()> quit) : quit_(std::move(quit)) {}

    // Sees events for the application's objects, so anything but a key press is passed on first.
    // Returning true swallows the key: it goes no further to the focused widget or its parents,
    // and one press asks for one quit.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Q itself too: a platform whose key scheme binds no quit key (the offscreen one) still quits.
        if (key->matches(QKeySequence::Quit) ||
            key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
            quit_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> quit_;
};

} // namespace

// Empty hooks are filled in here, so later calls need no null test. Without a QCoreApplication
// instance no key filter is installed and the rest still works.
DravikApp::DravikApp(std::shared_ptr<AppModel> model, UserDefaults& defaults, ota::UpdateChecker& checker,
                     Hooks hooks)
    : model_(std::move(model)), defaults_(defaults), checker_(checker), hooks_(std::move(hooks)) {
    if (!hooks_.requestQuit) hooks_.requestQuit = [] { QCoreApplication::quit(); };
    if (!hooks_.installStagedUpdate)
        hooks_.installStagedUpdate = [&checker] { checker.installStagedUpdate(); };
    // After a swap the new build is started once this process has ended, which the quit brings about.
    checker_.setTerminate([this] { requestQuit(); });
    // Windows that close after the quit work has run must not ask for another quit.
    windows_.onLastClosed = [this] {
        if (!terminated_) requestQuit();
    };
    if (auto* application = QCoreApplication::instance()) {
        quitKey_ = std::make_unique<QuitKeyFilter>([this] { requestQuit(); });
        application->installEventFilter(quitKey_.get());
    }
}

// The checker is held by reference and can outlive this object, so the callback that captured
// `this` is taken back.
DravikApp::~DravikApp() {
    checker_.setTerminate(nullptr);
}

MainWindow* DravikApp::openMain() {
    QWidget* window = windows_.open("main", [this] {
        auto* made = new MainWindow(*model_, checker_,
                              {
                                  .openAbout = [this] { openAbout(); },
                                  .quit = [this] { requestQuit(); },
                                  .onFirstShown = [this] { firstShown(); },
                                  .pages =
                                      {
                                          .openDemo = [this](const std::string& id) { openDemo(id); },
                                          .detailsOption = [this] { return defaults_.string("details"); },
                                      },
                              });
        if (auto& hook = LaunchAutomation::testHooks().mainWindowMade) hook(*made, defaults_);
        return made;
    });
    // The cast holds because the key "main" is only opened here, and always with a MainWindow.
    return static_cast<MainWindow*>(window);
}

// The id is part of the key, so "demo:a" and "demo:b" are two windows while a second call for "a"
// finds the first. The maker borrows `scenarioID` by reference and therefore has to run before
// this call returns; the callback for the next demo does not use it.
QWidget* DravikApp::openDemo(const std::string& scenarioID) {
    return windows_.open("demo:" + scenarioID, [this, &scenarioID] {
        auto* window = new DemoWindow(model_, scenarioID, defaults_,
                                      {.openDemo = [this](const std::string& next) { openDemo(next); }});
        if (auto& made = LaunchAutomation::testHooks().demoWindowMade) made(*window, defaults_);
        return window;
    });
}

QWidget* DravikApp::openAbout() {
    return windows_.open("about", [this] {
        auto* window = new QWidget;
        window->setObjectName("about");
        // Closing destroys the window, so a later call builds a new one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle("Dravik에 관하여");
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new AboutView(checker_));
        // Sized by its content and not resizable.
        column->setSizeConstraint(QLayout::SetFixedSize);
        return window;
    });
}

void DravikApp::firstShown() {
    // Set before the options run, so that a quit following from them already finds the model due
    // for shutdown.
    mainContentShown_ = true;
    applyLaunchOptions();
}

void DravikApp::applyLaunchOptions() {
    if (launchOptionsApplied) return;
    // Set before any window opens, so a nested call returns at once. The flag is outside the
    // class: a second DravikApp in the same process applies nothing either.
    launchOptionsApplied = true;
    if (auto selection = LaunchOptions::initialSelection(defaults_))
        model_->selection().setIfChanged(*selection);
    if (auto demo = defaults_.string("demo")) openDemo(*demo);
    if (defaults_.boolean("about")) openAbout();
    // The callback may wait on the queue for a long time; a weak pointer keeps it from holding the
    // model alive, and a model already gone needs no shutdown.
    std::weak_ptr<AppModel> model = model_;
    LaunchAutomation::start(
        defaults_, quarn::MainQueue::shared(),
        [model] {
            if (auto alive = model.lock()) alive->shutdown();
        },
        [this] { requestQuit(); });
}

void DravikApp::requestQuit() {
    hooks_.requestQuit();
}

void DravikApp::applicationWillTerminate() {
    if (terminated_) return;
    // Set first, so that a repeated call, or a last window closing during the work below, starts
    // nothing twice. The model stops before the staged build is put in place; if the main content
    // was never shown, only the second step runs.
    terminated_ = true;
    if (mainContentShown_) model_->shutdown();
    hooks_.installStagedUpdate();
}

} // namespace dravik
