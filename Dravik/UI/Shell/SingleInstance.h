#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace dravik {

// One running application per data folder. The first process takes a lock file in the folder and
// listens on a local socket beside it; a later one finds the lock taken, asks the first to come forward
// and is told to exit. Main thread.
class SingleInstance {
  public:
    enum class Outcome {
        // This process is the folder's application.
        primary,
        // Another process holds the folder; it was asked to come forward.
        forwarded,
        // Another process holds the folder but did not answer.
        unanswered,
    };

    explicit SingleInstance(std::filesystem::path dataFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries to become the folder's application; `onActivate` runs on the main thread each time a later
    // launch asks this one to come forward. The folder is made when missing.
    Outcome claim(std::function<void()> onActivate);

    // The lock file and the socket of a data folder.
    static std::filesystem::path lockFile(const std::filesystem::path& dataFolder);
    static QString socketName(const std::filesystem::path& dataFolder);

  private:
    bool askPrimary() const;

    std::filesystem::path folder_;
    int lockFD_ = -1;
    std::unique_ptr<QObject> context_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onActivate_;
};

} // namespace dravik
