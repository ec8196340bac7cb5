/*
 * Gives a machine's memory in bytes: a usable whole number in VEL_MEMORY_GB wins, and otherwise
 * the figure is the system's page count times its page size.
 */
#include "VelCore/Run/StoredDefaults.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vel::StoredDefaults {

namespace {

int64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 for a value it cannot give, so a failure becomes 0 bytes.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<int64_t>(pages) * pageSize;
}

} // namespace

int64_t preparerMemoryBytes() {
    if (const char* value = std::getenv("VEL_MEMORY_GB"); value && *value) {
        const std::string_view text(value);
        int64_t gigabytes = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), gigabytes);
        // Only a whole, sensible number counts; anything else falls back to the machine.
        if (error == std::errc() && end == text.data() + text.size() && gigabytes > 0 &&
            gigabytes <= (INT64_MAX >> 30)) {
            // A shift by 30 turns GiB into bytes: 16 becomes 17179869184.
            return gigabytes << 30;
        }
    }
    return physicalMemoryBytes();
}

} // namespace vel::StoredDefaults
