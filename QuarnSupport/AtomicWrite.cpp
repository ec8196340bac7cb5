#include "QuarnSupport/AtomicWrite.h"

#include "QuarnSupport/PosixIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarn {

namespace {

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

} // namespace

void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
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
        if (::rename(temporary.c_str(), path.c_str()) != 0) throwErrno("rename", path);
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

} // namespace quarn
