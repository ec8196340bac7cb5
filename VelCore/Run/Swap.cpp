/*
 * Works out the swap in use from a meminfo file by picking two kB figures out of its text and
 * subtracting them. Every failure along the way ends as 0, so a caller cannot tell an unreadable
 * file from unused swap.
 */
#include "VelCore/Run/Swap.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnSupport/MemoryInfo.h"
#include "QuarnSupport/RegularFile.h"

namespace vel {

namespace {

// The kB figure of one "Key:   123 kB" line.
std::optional<int64_t> swapFigure(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The colon must follow the key directly, so a longer name that merely begins with the key
        // is passed over.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        std::string_view rest = line.substr(key.size() + 1);
        const size_t digits = rest.find_first_not_of(' ');
        if (digits == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(digits);
        int64_t kilobytes = 0;
        auto [next, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kilobytes);
        // from_chars accepts a minus sign, hence the check below 0; the upper bound keeps the
        // multiplication by 1024 from overflowing.
        if (error != std::errc() || kilobytes < 0 || kilobytes > (INT64_MAX >> 10)) return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

} // namespace

int64_t Swap::usedBytes(const std::filesystem::path& meminfo) {
    auto text = quarn::readRegularFileIfPossible(meminfo, quarn::MemoryInfo::maxFileBytes);
    if (!text) return 0;
    auto total = swapFigure(*text, "SwapTotal");
    auto free = swapFigure(*text, "SwapFree");
    if (!total || !free || *free > *total) return 0;
    return *total - *free;
}

} // namespace vel
