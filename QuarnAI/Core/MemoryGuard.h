#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// The process-wide flag that stops language-model requests under critical memory pressure or a nearly
// full disk. The app shell sets it; chat requests check it before sending and on every streamed line.
// Any thread may read or write it.
struct MemoryGuard {
    // The stop's sentence: "메모리가 부족해 멈췄어요. 다른 앱을 닫고 " and how the user of this program
    // goes on: the window's step button, which reads "다시: <단계>" after the stop, unless a program
    // without it names its own way at its start.
    static std::string message();
    // `way` is a literal kept for the program's life, said after "다른 앱을 닫고 ".
    static void setRetry(const char* way);
    static constexpr int64_t minimumFreeDiskBytes = 8'000'000'000;

    static void setTripped(bool tripped);
    static bool isTripped();
    // Throws QuarnError with `message` while tripped.
    static void check();
    // Critical pressure, or free disk below the minimum; a free space that could not be read counts
    // for nothing.
    static bool shouldTrip(bool critical, std::optional<int64_t> freeDiskBytes);
};

} // namespace quarn
