#include "QuarnSupport/AtomicWrite.h"

#include "QuarnSupport/PosixIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarn {

namespace {

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

enum class Placement { replace, onlyNew };

// Puts the finished temporary file at `path`. A new file is renamed without replacing (or, where the
// file system cannot do that, linked), which fails with EEXIST when anything is there, so it never
// replaces a file that appeared after a caller looked.
void place(const std::string& temporary, const std::filesystem::path& path, Placement placement) {
    if (placement == Placement::replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) throwErrno("rename", path);
        return;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throwErrno("rename", path);
    if (::link(temporary.c_str(), path.c_str()) != 0) throwErrno("link", path);
    ::unlink(temporary.c_str());
}

void write(const std::filesystem::path& path, std::string_view contents, mode_t mode, Placement placement) {
    std::string temporary = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throwErrno("mkostemp", path);
    try {
        if (::fchmod(fd, mode) != 0) throwErrno("fchmod", temporary);
        if (!writeAll(fd, contents)) throwErrno("write", temporary);
        if (::fsync(fd) != 0) throwErrno("fsync", temporary);
        if (::close(fd) != 0) {
            fd = -1;
            throwErrno("close", temporary);
        }
        fd = -1;
        place(temporary, path, placement);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself is durable once the folder is flushed; a failure here loses nothing already written.
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    write(path, contents, mode, Placement::replace);
}

void writeNewFile(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    write(path, contents, mode, Placement::onlyNew);
}

} // namespace quarn
