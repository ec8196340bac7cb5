#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Byte arithmetic that stays in range whatever a catalog says.
namespace quarn::ByteMath {

inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Truncates toward zero and clamps into the 64-bit range; NaN gives 0.
inline int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Rounds half away from zero and clamps into the 64-bit range; NaN gives 0.
inline int64_t roundToInt64(double value) {
    return truncateToInt64(std::round(value));
}

} // namespace quarn::ByteMath
