#pragma once

#include <cstdint>
#include <filesystem>

namespace vel {

// How much swap space is in use, and when that is enough to slow demos down visibly.
class Swap {
  public:
    Swap() = delete;

    // 2 GiB: from here on the memory indicator warns.
    static constexpr int64_t warnBytes = int64_t{1} << 31;

    // SwapTotal − SwapFree of the meminfo file, in bytes; 0 when it cannot be read or makes no sense.
    static int64_t usedBytes(const std::filesystem::path& meminfo = "/proc/meminfo");
    static bool isSlow(int64_t bytes) { return bytes >= warnBytes; }
};

} // namespace vel
