/*
 * Tells versions of an image file apart and opens one so that descriptor and version belong
 * together. imageFileVersion() asks by path, OpenImageFile::open() asks the descriptor it holds;
 * both go through regularFileVersion(), so their versions compare and give the same
 * imageCacheKey() for an unchanged file.
 */
#include "Dravik/Model/App/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dravik {

namespace {

std::optional<ImageFileVersion> regularFileVersion(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return ImageFileVersion{static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                static_cast<int64_t>(status.st_mtim.tv_nsec),
                            static_cast<int64_t>(status.st_size)};
}

} // namespace

std::string imageCacheKey(const std::filesystem::path& file, const ImageFileVersion& version) {
    return file.string() + "#" + std::to_string(version.modifiedNanoseconds) + "#" +
           std::to_string(version.size);
}

std::optional<ImageFileVersion> imageFileVersion(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return regularFileVersion(status);
}

std::optional<OpenImageFile> OpenImageFile::open(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO put in a picture's place cannot stall the main thread in open().
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<ImageFileVersion> version;
    // Asks the descriptor, not the path, which may name another file by now.
    if (::fstat(fd, &status) == 0) version = regularFileVersion(status);
    if (!version) {
        ::close(fd);
        // No object owns the descriptor yet, so it had to be closed by hand.
        return std::nullopt;
    }
    // Reads of a regular file never wait; the flag only mattered for opening.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenImageFile(fd, *version);
}

OpenImageFile::OpenImageFile(OpenImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), version_(other.version_) {}

OpenImageFile& OpenImageFile::operator=(OpenImageFile&& other) noexcept {
    // Without this test, moving onto itself would close the descriptor and keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        version_ = other.version_;
    }
    return *this;
}

OpenImageFile::~OpenImageFile() {
    // After a move or release() the value is -1 and there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

int OpenImageFile::release() {
    return std::exchange(fd_, -1);
}

} // namespace dravik
