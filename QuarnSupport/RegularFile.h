#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

} // namespace quarn
