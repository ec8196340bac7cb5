/*
 * Takes an exclusive flock by trying without blocking and sleeping between tries, so that a
 * cancelled token is noticed while waiting. A constructor that throws gets no destructor call, so
 * each failure after the open closes the descriptor itself.
 */
#include "QuarnAI/Models/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace fs = std::filesystem;

FileLock::FileLock(const fs::path& file, const CancelToken& token, std::chrono::milliseconds poll) {
    if (file.has_parent_path()) createFolders(file.parent_path());
    // No link is followed: a planted link must not make us create or lock a file elsewhere.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        throw QuarnError("잠금 파일을 열지 못했다: " + file.string() + " (" + systemErrorText(errno) + ")");
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Copied at once, because the close below may overwrite errno.
        int error = errno;
        // EWOULDBLOCK means the lock is held elsewhere and EINTR that a signal came; both lead to
        // another try.
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd_);
            throw QuarnError("잠금 파일을 잠그지 못했다: " + file.string() + " (" + systemErrorText(error) +
                             ")");
        }
        try {
            token.throwIfCancelled();
            sleepFor(poll, token);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
}

FileLock::~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

} // namespace quarn
