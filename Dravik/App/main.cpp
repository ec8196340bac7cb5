// Dravik: the application's entry. Makes the application object, the main queue on its event loop, the
// model (which starts everything the application runs) and the main window; one process per data folder.

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Shell/DravikApp.h"
#include "Dravik/UI/Shell/MainWindow.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Shell/QuitSignals.h"
#include "Dravik/UI/Shell/SingleInstance.h"
#include "Dravik/UI/Visual/Theme.h"
#include "OTAUpdate/UpdateChecker.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunFolders.h"

namespace {

std::vector<std::string> launchArguments() {
    // What is left after Qt took its own options, without the program's name.
    QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> result;
    for (qsizetype index = 1; index < arguments.size(); ++index)
        result.push_back(arguments[index].toStdString());
    return result;
}

// In builds with test hooks, DRAVIK_TEST_HANG_QUIT=1 drops every ordinary quit request, as a quit that
// hangs would, so that tests can see the forced end of the launch options' quit.
bool quitHangs() {
#ifdef DRAVIK_HAS_TEST_HOOKS
    const char* value = std::getenv("DRAVIK_TEST_HANG_QUIT");
    return value && std::string(value) == "1";
#else
    return false;
#endif
}

} // namespace

int main(int argc, char** argv) {
    // Before the application object, which needs a display.
    const std::vector<std::string> given(argv + std::min(argc, 1), argv + argc);
    if (dravik::LaunchOptions::asksForUsage(given)) {
        const auto text = dravik::LaunchOptions::usage();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (const auto refused = dravik::LaunchOptions::refusal(given)) {
        const auto text = dravik::LaunchOptions::usage();
        std::fprintf(stderr, "%s\n", refused->c_str());
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Dravik");
    // The shell quits through its own quit path when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    dravik::Theme::apply(application);
    dravik::registerFlowScreens();
    auto queue = dravik::QtMainQueue::install();

    dravik::SingleInstance instance(vel::AppPaths::root());
    dravik::DravikApp* app = nullptr;
    switch (instance.claim([&app] {
        if (app) app->openMain();
    })) {
    case dravik::SingleInstance::Outcome::primary:
        // Runs all the same; only a second start cannot bring this window forward.
        if (const auto& problem = instance.socketProblem()) {
            std::fprintf(stderr,
                         "Dravik: %s — 같은 데이터 폴더로 다시 실행해도 이 창을 앞으로 불러올 수 없습니다\n",
                         problem->c_str());
        }
        break;
    case dravik::SingleInstance::Outcome::forwarded:
        return 0;
    case dravik::SingleInstance::Outcome::unanswered:
        std::fprintf(stderr,
                     "Dravik: 같은 데이터 폴더(%s)를 쓰는 Dravik이 이미 실행 중이지만 응답하지 않습니다\n",
                     vel::AppPaths::root().c_str());
        return 1;
    case dravik::SingleInstance::Outcome::unreachable:
        std::fprintf(stderr,
                     "Dravik: 같은 데이터 폴더(%s)를 쓰는 Dravik이 이미 실행 중이지만 부를 수 없습니다: %s\n",
                     vel::AppPaths::root().c_str(), instance.socketProblem().value_or("").c_str());
        return 1;
    }

    dravik::AppActivation activation(application);
    auto services = dravik::AppServices::standard();
    auto identifier = services.bundleIdentifier();
    services.activation = [&activation](std::function<void()> becameActive) {
        return activation.onBecameActive(std::move(becameActive));
    };
    services.pressureSource = [standard = services.pressureSource](quarn::MainQueue& queue) {
        return dravik::ImageBox::clearingOnWarning(standard(queue));
    };
    auto model = dravik::AppModel::create(std::move(services), *queue);

    dravik::UserDefaults defaults(launchArguments(),
                                  quarn::KeyValueStore::standard(identifier.value_or("com.quarn.dravik")));
    dravik::DravikApp shell(model, defaults, ota::UpdateChecker::shared(), {.requestQuit = [] {
                                if (!quitHangs()) QCoreApplication::quit();
                            }});
    app = &shell;
    dravik::QuitSignals::install([&shell] { shell.requestQuit(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&shell] { shell.applicationWillTerminate(); });
    shell.openMain();
    int status = QApplication::exec();
    // The windows go before the model they show.
    app = nullptr;
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!window->parent()) windows.emplace_back(window);
    for (auto& window : windows)
        delete window.data();
    // A run still held at the end leaves no empty run folder behind.
    vel::RunFolders::removeEmpty();
    return status;
}
