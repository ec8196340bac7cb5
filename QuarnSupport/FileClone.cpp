/*
 * Clones a regular file by opening the source, creating the target exclusively and asking the
 * kernel to share the blocks; failures come back as errno values.
 */
#include "QuarnSupport/FileClone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn {

int cloneFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (source < 0) return errno;
    struct stat info {};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = errno ? errno : EINVAL;
        ::close(source);
        return error;
    }
    int target =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
    if (target < 0) {
        int error = errno;
        ::close(source);
        return error;
    }
    // The errno is taken before the closes, which could overwrite it.
    int result = ::ioctl(target, FICLONE, source) == 0 ? 0 : errno;
    ::close(source);
    ::close(target);
    // O_EXCL refused an existing target above, so the file being removed is one this call created.
    if (result != 0) ::unlink(to.c_str());
    return result;
}

} // namespace quarn
