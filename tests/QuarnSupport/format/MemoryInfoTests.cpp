#include <gtest/gtest.h>

#include <unistd.h>

#include "QuarnSupport/MemoryInfo.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

int64_t physicalMemory() {
    return static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

TEST(MemoryInfo, FromMeminfoText) {
    struct Case {
        std::string meminfo;
        int64_t used;
        std::optional<int64_t> available; // absent: physical memory from the system
    };
    const Case cases[] = {
        {"MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    4096000 kB\n",
         12288000LL * 1024, 4096000LL * 1024},
        {"MemAvailable:    4096000 kB\nMemTotal:       16384000 kB\n", 12288000LL * 1024, 4096000LL * 1024},
        // More available than installed: the figures are passed on unclamped.
        {"MemTotal: 1000 kB\nMemAvailable: 3000 kB\n", -2000 * 1024, 3000 * 1024},
        {"MemTotal:       16384000 kB\nMemFree:         1000000 kB\n", 0, 16384000LL * 1024},
        {"MemTotal: lots\nMemAvailable: 1 kB\n", 0, std::nullopt},
        {"MemTotalish: 5 kB\nMemAvailable: 1 MB\n", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    quarntest::TempDir dir;
    for (const auto& c : cases) {
        quarntest::writeFile(dir / "meminfo", c.meminfo);
        EXPECT_EQ(MemoryInfo::used(dir / "meminfo"), c.used) << c.meminfo;
        EXPECT_EQ(MemoryInfo::available(dir / "meminfo"), c.available.value_or(physicalMemory() - c.used))
            << c.meminfo;
    }
    EXPECT_EQ(MemoryInfo::used(dir / "missing"), 0);
    EXPECT_EQ(MemoryInfo::available(dir / "missing"), physicalMemory());
}

TEST(MemoryInfo, ThisMachine) {
    int64_t used = MemoryInfo::used();
    int64_t available = MemoryInfo::available();
    EXPECT_GT(used, 0);
    EXPECT_GT(available, 0);
    EXPECT_LE(used, physicalMemory());
    EXPECT_LE(available, physicalMemory());
}

} // namespace
