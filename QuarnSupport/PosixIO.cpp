#include "QuarnSupport/PosixIO.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quarn {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

int writeAllWithoutSignal(int fd, std::string_view bytes) {
    // A broken pipe raises SIGPIPE in the writing thread: blocked here for the write, and a signal the write
    // raised is taken back before the mask is restored. One that was pending already is left alone.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    int failure = 0;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failure = written < 0 ? errno : EIO;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (failure == EPIPE && !wasPending) {
        timespec none{};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

int openLogForAppend(const std::filesystem::path& file, mode_t mode) {
    int fd = ::open(file.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, mode);
    if (fd < 0) {
        // O_NOFOLLOW's refusal of a link, in the words of the other refusals.
        if (errno == ELOOP) errno = ENOTSUP;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int code = S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
        ::close(fd);
        errno = code;
        return -1;
    }
    // Writes to a regular file never wait anyway; the flag only had to keep the opening from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace quarn
