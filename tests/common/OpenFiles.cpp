#include "common/OpenFiles.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace quarntest {

namespace fs = std::filesystem;

int descriptorsOn(const fs::path& file, pid_t pid) {
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(file, error);
    if (error) return 0;
    int found = 0;
    // Descriptors come and go while the folder is read: one that is gone by its turn is not counted.
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code gone;
        if (fs::read_symlink(entry->path(), gone) == wanted && !gone) ++found;
    }
    return found;
}

int descriptorsOn(const fs::path& file) {
    return descriptorsOn(file, ::getpid());
}

int unreadPipeBytes(pid_t pid, int fd) {
    // Opened anew through /proc: a reader of the same pipe, which asks for the count and reads nothing.
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    int pipe = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) return -1;
    int unread = 0;
    if (::ioctl(pipe, FIONREAD, &unread) != 0) unread = -1;
    ::close(pipe);
    return unread;
}

} // namespace quarntest
