#include "Dravik/UI/Shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <system_error>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/Sha256.h"

namespace dravik {

namespace {

constexpr char activateMessage[] = "activate\n";
// A socket path longer than this does not fit sockaddr_un; such folders get a socket in the temporary
// folder instead, named after the data folder.
constexpr size_t maxSocketPath = 100;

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

QString SingleInstance::socketName(const std::filesystem::path& dataFolder) {
    std::filesystem::path beside = dataFolder / ".dravik-instance";
    if (beside.native().size() <= maxSocketPath) return QString::fromStdString(beside.string());
    quarn::Sha256 hasher;
    hasher.update(std::filesystem::weakly_canonical(dataFolder).string());
    std::string name =
        "dravik-" + std::to_string(::getuid()) + "-" + quarn::Sha256::hex(hasher.finish()).substr(0, 24);
    return QDir(QDir::tempPath()).filePath(QString::fromStdString(name));
}

SingleInstance::Outcome SingleInstance::claim(std::function<void()> onActivate) {
    std::error_code error;
    // The first start makes the data folder: the owner's alone, whatever the umask.
    quarn::createFolders(folder_, 0700, error);
    int fd = ::open(lockFile(folder_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file (a read-only folder) nothing can be shared either: run alone.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return askPrimary() ? Outcome::forwarded : Outcome::unanswered;
    }
    lockFD_ = fd;
    onActivate_ = std::move(onActivate);
    QString name = socketName(folder_);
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
    server_->listen(name);
    return Outcome::primary;
}

bool SingleInstance::askPrimary() const {
    // The first process may be starting: its socket appears just after its lock.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketName(folder_));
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
