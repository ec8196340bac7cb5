/*
 * Sends every request to the desktop through the functions in backend_, so that another Backend
 * can take their place. Both forms of open end in openURL, with paths first made absolute. A
 * reveal goes to the file manager over the session bus and falls back to opening the folder when
 * no answer comes.
 */
#include "Dravik/UI/Shell/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>

namespace dravik {

namespace {

// Folds "." and ".." by text alone, without following symbolic links: with /home/a as the current
// directory, "x/../b.txt" becomes "/home/a/b.txt".
QString localPathText(const std::filesystem::path& file) {
    return QString::fromStdString(std::filesystem::absolute(file).lexically_normal().string());
}

// `done` runs before the return when there is no session bus, otherwise later from the event loop,
// on a reply, an error or the 5000 ms limit.
void showItemsOverDBus(const QStringList& uris, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // Asynchronous: the main thread never waits for the file manager.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         bool answered = !finished->isError();
                         // The watcher is still emitting its signal here, so its deletion waits
                         // for the event loop.
                         finished->deleteLater();
                         done(answered);
                     });
}

} // namespace

Workspace::Backend Workspace::systemBackend() {
    auto canOpen = [](const QUrl& url) {
        return url.isLocalFile() || url.scheme() == "http" || url.scheme() == "https";
    };
    return {[](const QUrl& url) { return QDesktopServices::openUrl(url); }, showItemsOverDBus, canOpen};
}

Workspace::Workspace(Backend backend) : backend_(std::move(backend)) {}

bool Workspace::open(const std::filesystem::path& file) {
    return open(QUrl::fromLocalFile(localPathText(file)));
}

bool Workspace::open(const QUrl& url) {
    // An empty function gives false instead of throwing.
    return backend_.openURL && backend_.openURL(url);
}

bool Workspace::canOpen(const QUrl& url) const {
    return backend_.canOpenURL && backend_.canOpenURL(url);
}

void Workspace::reveal(const std::filesystem::path& file) {
    QString path = localPathText(file);
    std::error_code error;
    // With the error code a missing file does not throw here: it counts as no directory, and its
    // parent is opened.
    std::filesystem::path folder = std::filesystem::is_directory(file, error)
                                       ? std::filesystem::absolute(file)
                                       : std::filesystem::absolute(file).parent_path();
    // Holds copies of the opener and the folder, so a late answer does not need this Workspace to
    // be alive.
    auto openFolder = [openURL = backend_.openURL, folder] {
        if (openURL) openURL(QUrl::fromLocalFile(localPathText(folder)));
    };
    if (!backend_.showItems) {
        openFolder();
        return;
    }
    backend_.showItems(QStringList{QUrl::fromLocalFile(path).toString()}, [openFolder](bool shown) {
        if (!shown) openFolder();
    });
}

} // namespace dravik
