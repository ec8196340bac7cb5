/*
 * Schedules timed window snapshots and a timed quit on the main queue, both controlled by launch
 * options read from the user defaults. `start` posts one delayed job per snapshot time, and each
 * job calls `snapshotWindows` to write the visible top-level windows as PNG files. If neither
 * option is set, nothing is posted.
 */
#include "Dravik/UI/LaunchAutomation.h"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "Dravik/Model/LaunchOptions.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"

namespace dravik::LaunchAutomation {

void start(const UserDefaults& defaults, quarn::MainQueue& queue, std::function<void()> onQuit) {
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
        // The job holds the queue by reference, so the queue must still exist when the delay has
        // passed.
        queue.postAfter(std::chrono::duration<double>(*quitAfter), [&queue, onQuit = std::move(onQuit)] {
            QCoreApplication::quit();
            // `quit()` only asks the event loop to end. If the queue is still served two seconds
            // later, this job calls `onQuit` and ends the process with code 0.
            queue.postAfter(std::chrono::seconds(2), [onQuit] {
                if (onQuit) onQuit();
                std::exit(0);
            });
        });
    }
}

// Returns how many pictures were written. A window that can't be grabbed, encoded or saved is
// skipped and the others still get their turn.
int snapshotWindows(std::string_view tag, const std::filesystem::path& folder) {
    try {
        quarn::createFolders(folder);
    } catch (const std::exception&) {
        // Each write below fails on its own and leaves its picture out.
    }
    int written = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        QPixmap picture = window->grab();
        if (picture.isNull()) continue;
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

} // namespace dravik::LaunchAutomation
