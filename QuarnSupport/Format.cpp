#include "QuarnSupport/Format.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>

namespace quarn::Format {

namespace {

// The application's toolkit sets the process locale from the environment, which may use a decimal
// comma; these texts always use ".", so the C locale is put in place for this thread while formatting.
class CLocaleScope {
  public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    static locale_t cLocale() {
        static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return locale;
    }
    locale_t previous_;
};

template <typename... Args> std::string printf(const char* format, Args... args) {
    CLocaleScope scope;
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

// 2^63: the first double past the 64-bit range.
constexpr double int64Limit = 9223372036854775808.0;

// A time or fraction with no figure to show: not-a-number, an infinity, or a count of seconds past the
// 64-bit range.
constexpr const char* noFigure = "-";

bool hasFigure(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) < int64Limit;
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
    if (!hasFigure(seconds)) return noFigure;
    if (seconds < 10) return printf("%.1f초", seconds);
    if (seconds < 60) return std::to_string(roundToInt64(seconds)) + "초";
    auto total = static_cast<int64_t>(seconds);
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
    if (!std::isfinite(fraction * 100)) return noFigure;
    // Negative counts act as 0; the upper bound only keeps an absurd count from asking for gigabytes,
    // and lies past the longest exact decimal expansion of a double.
    digits = std::clamp(digits, 0, 1100);
    std::string format = "%." + std::to_string(digits) + "f%%";
    return printf(format.c_str(), fraction * 100);
}

std::string decimal(double value, int digits) {
    digits = std::clamp(digits, 0, 1100);
    return printf("%.*f", digits, value);
}

std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds >= int64Limit) return noFigure;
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
