#include "Dravik/UI/Shell/LaunchAutomation.h"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "Dravik/Model/Shell/LaunchOptions.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"

namespace dravik::LaunchAutomation {

void start(const UserDefaults& defaults, quarn::MainQueue& queue, std::function<void()> onQuit,
           std::function<void()> requestQuit) {
    if (!requestQuit) requestQuit = [] { QCoreApplication::quit(); };
    if (auto folderText = LaunchOptions::snapshotFolder(defaults)) {
        // Not expanded: a relative path is taken from the working folder.
        std::filesystem::path folder = std::filesystem::absolute(*folderText);
        for (double seconds : LaunchOptions::snapshotTimes(defaults)) {
            std::string tag = LaunchOptions::snapshotTag(seconds);
            queue.postAfter(std::chrono::duration<double>(seconds),
                            [tag, folder] { snapshotWindows(tag, folder); });
        }
    }
    if (auto quitAfter = LaunchOptions::quitAfter(defaults)) {
        queue.postAfter(std::chrono::duration<double>(*quitAfter), [&queue, onQuit = std::move(onQuit),
                                                                    requestQuit = std::move(requestQuit)] {
            requestQuit();
            queue.postAfter(std::chrono::seconds(2), [onQuit] {
                if (onQuit) onQuit();
                std::fputs("Dravik: 종료를 요청한 지 2초가 지나도 끝나지 않아 강제로 끝냅니다\n", stderr);
                std::fflush(nullptr);
                // The event loop is still running: static destructors would pull Qt's
                // objects from under it.
                std::_Exit(forcedQuitStatus);
            });
        });
    }
}

int snapshotWindows(std::string_view tag, const std::filesystem::path& folder) {
    try {
        quarn::createFolders(folder);
    } catch (const std::exception&) {
        // Each write below fails on its own and leaves its picture out.
    }
    if (testHooks().beforePictures) {
        testHooks().beforePictures();
        QCoreApplication::sendPostedEvents();
    }
    // Layouts asked for by the last changes are settled first: the picture shows what the next frame shows.
    // A layout that settles can ask its parent's and a scroll area's to follow, so a few rounds.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    int written = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        QPixmap picture = window->grab();
        if (picture.isNull()) continue;
        if (testHooks().pictureTaken) testHooks().pictureTaken(*window, picture);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) continue;
        std::string name = LaunchOptions::snapshotFileName(tag, window->windowTitle().toStdString(),
                                                           static_cast<long long>(window->winId()));
        try {
            quarn::writeAtomically(folder / name, std::string_view(png.constData(), png.size()));
            ++written;
        } catch (const std::exception&) {
            continue;
        }
    }
    return written;
}

TestHooks& testHooks() {
    static TestHooks hooks;
    return hooks;
}

} // namespace dravik::LaunchAutomation
