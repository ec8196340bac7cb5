#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// Sizes that fit the files read whole: a pid or version file, a settings file, a catalog.
namespace FileLimit {
inline constexpr size_t tiny = 4 * 1024;
inline constexpr size_t small = 1024 * 1024;
inline constexpr size_t catalog = 16 * 1024 * 1024;
} // namespace FileLimit

// The whole contents of a regular file of at most `limit` bytes. Anything else that a path may name (a
// folder, a FIFO, a device such as /dev/zero, a socket) is refused before a byte is read, so a read
// neither blocks nor fills memory. Throws QuarnError naming the file: "… 파일이 없다",
// "…은 일반 파일이 아니다", "… 파일이 너무 크다 (최대 …)", "… 파일을 읽을 수 없다: …".
std::string readRegularFile(const std::filesystem::path& file, size_t limit);

// The same, absent on any failure.
std::optional<std::string> readRegularFileIfPossible(const std::filesystem::path& file, size_t limit);

// What a path names when it is not a regular file, as the user reads it: "폴더", "FIFO", "문자 장치",
// "블록 장치", "소켓"; nothing for a regular file, a path that names nothing (a dangling link included) or
// one that cannot be looked at. Links are followed.
std::optional<std::string> specialFileKind(const std::filesystem::path& path);
std::optional<std::string> specialFileKind(mode_t mode);

// A path that must name a regular file or nothing names a folder, FIFO, device or socket. It is a
// file-system error (ENOTSUP, EISDIR for a folder) so that callers of the file-system layer catch it as
// one; its text names the path and what it is: "…는 일반 파일이 아니다 (FIFO)".
class NotRegularFileError : public std::filesystem::filesystem_error, public LocalizedError {
  public:
    NotRegularFileError(const std::filesystem::path& path, const std::string& kind);
    const char* what() const noexcept override { return description_.c_str(); }
    std::optional<std::string> errorDescription() const override { return description_; }

  private:
    std::string description_;
};

// Throws NotRegularFileError when `path` names something other than a regular file; nothing when it
// names a regular file or nothing at all. Writers call it before they open or replace a file, so a FIFO
// never blocks them and a device is never replaced.
void refuseSpecialFile(const std::filesystem::path& path);

} // namespace quarn
