#include "QuarnSupport/Format.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace quarn::Format {

namespace {

// printf in the C locale; callers pass only numeric conversions, which never depend on LC_NUMERIC here
// because the process never changes it from "C".
template <typename... Args>
std::string printf(const char* format, Args... args) {
    char buffer[128];
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    if (length < 0) return {};
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, length);
    std::string text(length, '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// Rounds half away from zero and clamps into the 64-bit range (NaN gives 0).
int64_t roundToInt64(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    if (rounded >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (rounded <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

std::string gib(int64_t bytes) {
    return printf("%.0f GB", static_cast<double>(bytes) / 1073741824.0);
}

std::string size(int64_t bytes) {
    double gb = static_cast<double>(bytes) / 1e9;
    double mb = static_cast<double>(bytes) / 1e6;
    if (gb >= 10) return printf("%.0f GB", gb);
    if (gb >= 1) return printf("%.1f GB", gb);
    if (mb >= 10) return printf("%.0f MB", mb);
    return printf("%.1f MB", mb);
}

std::string duration(double seconds) {
    if (!(seconds >= 10)) return printf("%.1f초", seconds); // NaN lands here too
    if (seconds < 60) return std::to_string(roundToInt64(seconds)) + "초";
    int64_t total = truncateToInt64(seconds);
    int64_t minutes = total / 60;
    int64_t rest = total % 60;
    if (rest == 0) return std::to_string(minutes) + "분";
    return std::to_string(minutes) + "분 " + std::to_string(rest) + "초";
}

std::string won(int64_t amount) {
    return grouped(amount) + "원";
}

std::string manwon(int64_t amount) {
    if (amount > -10000 && amount < 10000) return grouped(amount) + "원";
    return grouped(roundToInt64(static_cast<double>(amount) / 10000.0)) + "만원";
}

std::string percent(double fraction, int digits) {
    digits = std::max(0, std::min(digits, 20));
    std::string format = "%." + std::to_string(digits) + "f%%";
    char buffer[512];
    int length = std::snprintf(buffer, sizeof buffer, format.c_str(), fraction * 100);
    if (length < 0) return {};
    if (static_cast<size_t>(length) >= sizeof buffer) return std::string(buffer, sizeof buffer - 1);
    return std::string(buffer, length);
}

std::string clock(double seconds) {
    int64_t total = std::max<int64_t>(0, roundToInt64(seconds));
    return printf("%lld:%02lld", static_cast<long long>(total / 60), static_cast<long long>(total % 60));
}

std::string grouped(int64_t value) {
    // Work on the unsigned magnitude so the smallest 64-bit integer has a positive counterpart.
    uint64_t magnitude = value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    if (value < 0) text.push_back('-');
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

} // namespace quarn::Format
