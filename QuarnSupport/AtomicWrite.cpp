#include "QuarnSupport/AtomicWrite.h"

#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/RegularFile.h"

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

std::function<void(const std::filesystem::path&)>& beforePlacing() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

} // namespace

TemporaryBeside::TemporaryBeside(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
    // A rename over a device or FIFO would replace the node itself (as root, /dev/null with a file).
    refuseSpecialFile(target_);
    std::string pattern = target_.string() + ".tmp-XXXXXX";
    descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ < 0) throwErrno("mkostemp", target_);
    path_ = pattern;
    // mkstemp makes the file private; it gets the mode the finished file should have.
    if (::fchmod(descriptor_, mode) != 0) {
        int saved = errno;
        ::close(descriptor_);
        ::unlink(path_.c_str());
        path_.clear();
        errno = saved;
        throwErrno("fchmod", target_);
    }
}

TemporaryBeside::~TemporaryBeside() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

void TemporaryBeside::commit() {
    place(true);
}

void TemporaryBeside::commitNew() {
    place(false);
}

// A new file is renamed without replacing (or, where the file system cannot do that, linked), which
// fails with EEXIST when anything is there, so it never replaces a file that appeared after a caller looked.
void TemporaryBeside::place(bool replace) {
    if (descriptor_ < 0)
        throw std::filesystem::filesystem_error("commit", path_,
                                                std::make_error_code(std::errc::bad_file_descriptor));
    if (const auto& hook = beforePlacing()) hook(target_);
    // Looked at again: something may have been put there while the file was written.
    if (replace) refuseSpecialFile(target_);
    if (::fsync(descriptor_) != 0) throwErrno("fsync", target_);
    int closing = descriptor_;
    descriptor_ = -1;
    if (::close(closing) != 0) throwErrno("close", target_);
    if (replace) {
        if (::rename(path_.c_str(), target_.c_str()) != 0) throwErrno("rename", target_);
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) throwErrno("rename", target_);
        if (::link(path_.c_str(), target_.c_str()) != 0) throwErrno("link", target_);
        ::unlink(path_.c_str());
    }
    path_.clear();
    // The rename itself is durable once the folder is flushed; a failure here loses nothing already written.
    auto folder = target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    TemporaryBeside temporary(path, mode);
    if (!writeAll(temporary.descriptor(), contents)) throwErrno("write", path);
    temporary.commit();
}

void setBeforePlacing(std::function<void(const std::filesystem::path& target)> hook) {
    beforePlacing() = std::move(hook);
}

void writeNewFile(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    TemporaryBeside temporary(path, mode);
    if (!writeAll(temporary.descriptor(), contents)) throwErrno("write", path);
    temporary.commitNew();
}

} // namespace quarn
