#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace dravik {

// One running application per data folder. The first process takes a lock file in the folder and
// listens on a local socket beside it, or, when the folder's path is too long for a socket, in a private
// folder of the user's own; a later one finds the lock taken, asks the first to come forward and is told to
// exit. Main thread.
class SingleInstance {
  public:
    enum class Outcome {
        // This process is the folder's application.
        primary,
        // Another process holds the folder; it was asked to come forward.
        forwarded,
        // Another process holds the folder but did not answer.
        unanswered,
        // Another process holds the folder, but its socket has no private place to be reached at
        // (`socketProblem` says why).
        unreachable,
    };

    explicit SingleInstance(std::filesystem::path dataFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries to become the folder's application; `onActivate` runs on the main thread each time a later
    // launch asks this one to come forward. The folder is made when missing.
    Outcome claim(std::function<void()> onActivate);

    // Why the socket could not be placed: for a primary, that it runs without one (a later start cannot
    // bring it forward); for `unreachable`, why it could not be asked. Absent when all went well.
    const std::optional<std::string>& socketProblem() const { return socketProblem_; }

    // The lock file and the socket of a data folder. The socket's name is decided from the folder's
    // resolved path, so every spelling of one folder gets the same; it throws QuarnError when it belongs in
    // the runtime folder and that is not private.
    static std::filesystem::path lockFile(const std::filesystem::path& dataFolder);
    static QString socketName(const std::filesystem::path& dataFolder);
    // Where sockets of long data folder paths go, always a place where the socket's path fits:
    // XDG_RUNTIME_DIR when set and short enough, else "dravik-instance-<uid>" made with mode 0700 in the
    // temporary folder, or in /tmp when the temporary folder's path is too long. It must be a folder (not a
    // link) of this user that nobody else may enter; otherwise another user could take the socket's name
    // first. Throws QuarnError naming the folder when it is not, or cannot be made.
    static std::filesystem::path runtimeFolder();

  private:
    bool askPrimary(const QString& name) const;

    std::filesystem::path folder_;
    int lockFD_ = -1;
    std::unique_ptr<QObject> context_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onActivate_;
    std::optional<std::string> socketProblem_;
};

} // namespace dravik
