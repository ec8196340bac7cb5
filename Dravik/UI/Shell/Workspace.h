#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>

namespace dravik {

// Opens files and addresses with the user's default programs, and shows files in the file manager.
// Main thread.
class Workspace {
  public:
    struct Backend {
        // Opens a file or an address with its default program; false when nothing could.
        std::function<bool(const QUrl&)> openURL;
        // Asks the file manager to show the items, calling `done` with whether it answered.
        std::function<void(const QStringList& uris, std::function<void(bool)> done)> showItems;
        // Whether some program here opens such an address; empty: never.
        std::function<bool(const QUrl&)> canOpenURL;
    };

    // The desktop's own services: the default-program opener and the file manager's D-Bus interface
    // (org.freedesktop.FileManager1). It opens files and web addresses only.
    static Backend systemBackend();

    explicit Workspace(Backend backend = systemBackend());

    bool open(const std::filesystem::path& file);
    bool open(const QUrl& url);
    // Whether open(url) can succeed here: another desktop's settings links have no program on this one.
    bool canOpen(const QUrl& url) const;
    // Shows `file` selected in the file manager; without one that answers, opens the folder that holds it
    // (the folder itself when `file` is one).
    void reveal(const std::filesystem::path& file);

  private:
    Backend backend_;
};

} // namespace dravik
