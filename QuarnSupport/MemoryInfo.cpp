/*
 * Reads total and available memory from a meminfo file and derives the used and available figures
 * in bytes. Each public call parses the file once and computes from that one reading, so its
 * numbers belong together. Where a line is missing, used() and available() fall back to a
 * substitute, while figures() returns nothing.
 */
#include "QuarnSupport/MemoryInfo.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "QuarnSupport/RegularFile.h"

namespace quarn::MemoryInfo {

namespace {

const std::filesystem::path procMeminfo = "/proc/meminfo";

struct Lines {
    std::optional<int64_t> total;
    std::optional<int64_t> available;
};

// Lines look like "MemAvailable:   12345678 kB".
std::optional<int64_t> kilobytes(std::string_view line, std::string_view name) {
    // The colon must follow at once, so a longer key that merely begins with the name does not
    // match.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':')
        return std::nullopt;
    std::string_view rest = line.substr(name.size() + 1);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    int64_t value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The upper bound keeps the multiplication by 1024 from overflowing; 12345678 kB becomes
    // 12641974272 bytes.
    if (error != std::errc() || value < 0 || value > INT64_MAX / 1024) return std::nullopt;
    std::string_view unit = std::string_view(end, rest.data() + rest.size());
    if (unit != " kB") return std::nullopt;
    return value * 1024;
}

Lines read(const std::filesystem::path& meminfo) {
    Lines lines;
    std::istringstream file(readRegularFileIfPossible(meminfo, maxFileBytes).value_or(""));
    std::string line;
    while (std::getline(file, line)) {
        if (auto total = kilobytes(line, "MemTotal")) lines.total = total;
        if (auto available = kilobytes(line, "MemAvailable")) lines.available = available;
    }
    return lines;
}

int64_t usedOf(const Lines& lines) {
    if (!lines.total || !lines.available) return 0;
    return *lines.total - *lines.available;
}

int64_t physicalOf(const Lines& lines) {
    if (lines.total) return *lines.total;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened first, so the product is computed in 64 bits even where long is narrower.
    return static_cast<int64_t>(pages) * pageSize;
}

} // namespace

int64_t used() {
    return used(procMeminfo);
}

int64_t available() {
    return available(procMeminfo);
}

int64_t used(const std::filesystem::path& meminfo) {
    return usedOf(read(meminfo));
}

int64_t available(const std::filesystem::path& meminfo) {
    Lines lines = read(meminfo);
    // With a total of 1000 and 400 available, 1000 − 600 gives 400 back. Without MemAvailable the
    // used part counts as 0, so the whole physical memory is reported.
    return physicalOf(lines) - usedOf(lines);
}

std::optional<Figures> figures(const std::filesystem::path& meminfo) {
    Lines lines = read(meminfo);
    if (!lines.total || !lines.available || *lines.total < 1 || *lines.available > *lines.total)
        return std::nullopt;
    return Figures{*lines.total - *lines.available, *lines.available};
}

} // namespace quarn::MemoryInfo
