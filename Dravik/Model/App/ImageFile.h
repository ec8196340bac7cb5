#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dravik {

// What tells one content of an image file from the next under the same path: the modification time to the
// nanosecond and the size, so that a file rewritten within one second is a new version.
struct ImageFileVersion {
    int64_t modifiedNanoseconds = 0;
    int64_t size = 0;

    bool operator==(const ImageFileVersion&) const = default;
};

// The image cache's key of a file version: path, "#", modification time in nanoseconds, "#", size.
std::string imageCacheKey(const std::filesystem::path& file, const ImageFileVersion& version);

// The version of the regular file at `file` (symbolic links followed); nothing for anything else or
// when it cannot be read.
std::optional<ImageFileVersion> imageFileVersion(const std::filesystem::path& file);

// A regular file opened for reading with the version of exactly what was opened, so that the bytes
// decoded and the key they are stored under belong together. Owns its descriptor. Any thread.
class OpenImageFile {
  public:
    // Nothing for a missing file, a folder, a FIFO, a device or a socket; opening never blocks.
    static std::optional<OpenImageFile> open(const std::filesystem::path& file);

    OpenImageFile(OpenImageFile&& other) noexcept;
    OpenImageFile& operator=(OpenImageFile&& other) noexcept;
    OpenImageFile(const OpenImageFile&) = delete;
    OpenImageFile& operator=(const OpenImageFile&) = delete;
    ~OpenImageFile();

    const ImageFileVersion& version() const { return version_; }
    int descriptor() const { return fd_; }
    // Hands the descriptor to a new owner; this object closes nothing afterwards.
    int release();

  private:
    OpenImageFile(int fd, ImageFileVersion version) : fd_(fd), version_(version) {}

    int fd_ = -1;
    ImageFileVersion version_;
};

} // namespace dravik
