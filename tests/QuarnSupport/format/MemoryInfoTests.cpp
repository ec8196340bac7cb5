/*
 * Checks how memory figures are derived from text in the /proc/meminfo layout, using files written
 * to a temporary directory and then the running machine. Two contracts are kept apart: used and
 * available return a number for any input, while figures returns nothing unless both values are
 * known and consistent. Missing files, malformed lines and special files are covered for the
 * fallback paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "QuarnSupport/MemoryInfo.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

int64_t physicalMemory() {
    // Pages times page size, widened first so that the product is computed in 64 bits.
    return static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

TEST(MemoryInfo, FromMeminfoText) {
    struct Case {
        std::string meminfo;
        int64_t used;
        std::optional<int64_t> available; // absent: physical memory from the system
    };
    // Used is total minus available: 16,384,000 - 4,096,000 = 12,288,000 kB, times 1024 for bytes.
    // Line order does not matter. Without MemAvailable, used is 0 and available is the whole
    // total. A key must match exactly, so "MemTotalish" does not count.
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
        // With no usable total in the text, the expectation falls back to the system's physical
        // memory less the used figure.
        EXPECT_EQ(MemoryInfo::available(dir / "meminfo"), c.available.value_or(physicalMemory() - c.used))
            << c.meminfo;
    }
    EXPECT_EQ(MemoryInfo::used(dir / "missing"), 0);
    EXPECT_EQ(MemoryInfo::available(dir / "missing"), physicalMemory());
}

TEST(MemoryInfo, FiguresOnlyWhenBothAreKnownAndConsistent) {
    quarntest::TempDir dir;
    // The row with 3000 kB available of 1000 kB gives nothing here, where used would pass on a
    // negative number. Equal values are fine and give 0 used; a total of 0 is not.
    const std::pair<std::string, std::optional<MemoryInfo::Figures>> cases[] = {
        {"MemTotal: 16000 kB\nMemAvailable: 4000 kB\n", MemoryInfo::Figures{12000 * 1024, 4000 * 1024}},
        {"MemTotal: 16000 kB\nMemAvailable: 16000 kB\n", MemoryInfo::Figures{0, 16000 * 1024}},
        {"MemTotal: 1000 kB\nMemAvailable: 3000 kB\n", std::nullopt}, // more available than installed
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"MemTotal: 16000 kB\n", std::nullopt},
        {"MemAvailable: 4000 kB\n", std::nullopt},
        {"MemTotal: lots\nMemAvailable: 1 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        quarntest::writeFile(dir / "meminfo", text);
        auto figures = MemoryInfo::figures(dir / "meminfo");
        // Must stop the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(figures.has_value(), expected.has_value()) << text;
        if (!figures) continue;
        EXPECT_EQ(figures->used, expected->used) << text;
        EXPECT_EQ(figures->available, expected->available) << text;
    }
    EXPECT_FALSE(MemoryInfo::figures(dir / "missing"));
    // Special files are not read at all, so they can neither block nor fill memory.
    EXPECT_FALSE(MemoryInfo::figures("/dev/zero"));
    EXPECT_EQ(MemoryInfo::used("/dev/zero"), 0);
    // Opening a FIFO for reading blocks until a writer comes, and none does, so a plain open would
    // hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(MemoryInfo::figures(dir / "fifo"));
    EXPECT_TRUE(MemoryInfo::figures());
}

// Without a path the machine's own figures are read, so only bounds can be checked.
TEST(MemoryInfo, ThisMachine) {
    int64_t used = MemoryInfo::used();
    int64_t available = MemoryInfo::available();
    EXPECT_GT(used, 0);
    EXPECT_GT(available, 0);
    EXPECT_LE(used, physicalMemory());
    EXPECT_LE(available, physicalMemory());
}

} // namespace
