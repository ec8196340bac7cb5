#include "Dravik/UI/Shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Sha256.h"
#include "QuarnSupport/SystemErrorText.h"

namespace dravik {

namespace {

constexpr char activateMessage[] = "activate\n";
// A socket path longer than this does not fit sockaddr_un; such folders get a socket in the user's runtime
// folder instead, named after the data folder.
constexpr size_t maxSocketPath = 100;
// The name of such a socket: the prefix and that many hexadecimal digits of the data folder's hash.
constexpr std::string_view hashedPrefix = "dravik-";
constexpr size_t hashDigits = 24;

// Whether a socket of a hashed name fits inside `folder`.
bool holdsHashedName(const std::filesystem::path& folder) {
    return folder.native().size() + 1 + hashedPrefix.size() + hashDigits <= maxSocketPath;
}

// `folder`, when it is a folder (not a link) of this user that nobody else may enter; otherwise another user
// could take a socket's name there first.
std::filesystem::path privateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        throw quarn::QuarnError("단일 실행 소켓을 둘 폴더가 없다: " + folder.string() + " (" +
                                quarn::systemErrorText(errno) + ")");
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        throw quarn::QuarnError("단일 실행 소켓을 둘 폴더가 이 사용자만의 폴더가 아니다: " + folder.string());
    }
    return folder;
}

} // namespace

SingleInstance::SingleInstance(std::filesystem::path dataFolder)
    : folder_(std::move(dataFolder)), context_(std::make_unique<QObject>()) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFD_ >= 0) ::close(lockFD_);
}

std::filesystem::path SingleInstance::lockFile(const std::filesystem::path& dataFolder) {
    return dataFolder / ".dravik-instance.lock";
}

std::filesystem::path SingleInstance::runtimeFolder() {
    // A runtime folder too long for the socket's name is passed over, not refused: it was never unsafe.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        if (holdsHashedName(runtime)) return privateFolder(runtime);
    }
    const std::string own = "dravik-instance-" + std::to_string(::getuid());
    std::filesystem::path folder = std::filesystem::path(QDir::tempPath().toStdString()) / own;
    // A long TMPDIR (a CI runner's work folder) leaves no room for the name; the system's own temporary
    // folder always has.
    if (!holdsHashedName(folder)) folder = std::filesystem::path("/tmp") / own;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw quarn::QuarnError("단일 실행 소켓을 둘 폴더를 만들지 못했다: " + folder.string() + " (" +
                                quarn::systemErrorText(errno) + ")");
    }
    return privateFolder(folder);
}

QString SingleInstance::socketName(const std::filesystem::path& dataFolder) {
    // One folder has one name however it is reached: a short path and a long one through a link meet at
    // the same lock file, so they must meet at the same socket.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::weakly_canonical(dataFolder, error);
    if (error) folder = dataFolder;
    std::filesystem::path beside = folder / ".dravik-instance";
    if (beside.native().size() <= maxSocketPath) return QString::fromStdString(beside.string());
    quarn::Sha256 hasher;
    hasher.update(folder.string());
    std::string name = std::string(hashedPrefix) + quarn::Sha256::hex(hasher.finish()).substr(0, hashDigits);
    return QString::fromStdString((runtimeFolder() / name).string());
}

SingleInstance::Outcome SingleInstance::claim(std::function<void()> onActivate) {
    std::error_code error;
    // The first start makes the data folder: the owner's alone, whatever the umask.
    quarn::createFolders(folder_, 0700, error);
    QString name;
    try {
        name = socketName(folder_);
    } catch (const quarn::QuarnError& problem) {
        socketProblem_ = problem.message;
    }
    int fd = ::open(lockFile(folder_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file (a read-only folder) nothing can be shared either: run alone.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // Asking through a socket anyone could have bound would take a stranger's word for the answer.
        if (socketProblem_) return Outcome::unreachable;
        return askPrimary(name) ? Outcome::forwarded : Outcome::unanswered;
    }
    lockFD_ = fd;
    onActivate_ = std::move(onActivate);
    if (socketProblem_) return Outcome::primary;
    // The lock is ours, so a socket left at the name belongs to a process that has ended.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(context_.get());
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_, &QLocalServer::newConnection, context_.get(), [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine()) return;
                QByteArray line = peer->readLine(64);
                peer->write("ok\n");
                peer->flush();
                peer->disconnectFromServer();
                if (line == activateMessage && onActivate_) onActivate_();
            });
        }
    });
    if (!server_->listen(name)) {
        socketProblem_ = "단일 실행 소켓을 열지 못했다: " + name.toStdString() + " (" +
                         server_->errorString().toStdString() + ")";
    }
    return Outcome::primary;
}

bool SingleInstance::askPrimary(const QString& name) const {
    // The first process may be starting: its socket appears just after its lock.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            socket.write(activateMessage);
            socket.waitForBytesWritten(1000);
            return socket.waitForReadyRead(2000) && socket.readLine(16) == "ok\n";
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace dravik
