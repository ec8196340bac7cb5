#pragma once

#include <cstdint>
#include <filesystem>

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

} // namespace quarn::MemoryInfo
