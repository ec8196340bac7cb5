#pragma once

#include <chrono>

namespace quarn {

// Seconds of the steady clock since `start`, for the durations runs measure and show.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace quarn
