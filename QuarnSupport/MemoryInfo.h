#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Memory figures of the machine, read afresh on every call.
namespace quarn::MemoryInfo {

// Bytes in use: MemTotal − MemAvailable of /proc/meminfo; 0 when it cannot be read.
int64_t used();
// Installed physical memory minus `used()`; not clamped, so it may be negative.
int64_t available();

// The same from another meminfo file (tests and stand-ins). Physical memory is its MemTotal, or the
// system's page count times the page size when the file has none.
int64_t used(const std::filesystem::path& meminfo);
int64_t available(const std::filesystem::path& meminfo);

// The largest file read as meminfo; /proc/meminfo is about 1.5 kB.
inline constexpr size_t maxFileBytes = 256 * 1024;

// Both figures when they are known, for a reader that shows them.
struct Figures {
    int64_t used = 0;
    int64_t available = 0;
};
// Absent unless the file is a small regular file with a positive MemTotal and a MemAvailable no larger
// than it, so that a missing or garbled file never shows as made-up figures.
std::optional<Figures> figures(const std::filesystem::path& meminfo = "/proc/meminfo");

} // namespace quarn::MemoryInfo
