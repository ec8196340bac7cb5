/*
 * Gathers machine facts from small text files under the root and from system calls. File text is
 * read whole with a size limit, searched line by line, then cut at a zero byte and repaired to
 * UTF-8 before it is returned. An unreadable source gives nullopt or a fallback, while a malformed
 * budget variable throws, so a user's setting is not silently ignored. The static methods ask the
 * running system and take no notice of the root.
 */
#include "QuarnAI/Planning/SystemProbe.h"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <sys/utsname.h>
#include <unistd.h>

#include "QuarnAI/Core/SettingError.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// /proc/cpuinfo of a machine with hundreds of cores stays well below this.
constexpr size_t maxSourceBytes = 8 * 1024 * 1024;

std::optional<std::string> readText(const std::filesystem::path& file) {
    return readRegularFileIfPossible(file, maxSourceBytes);
}

// The bytes before the first zero byte, as UTF-8 with invalid sequences replaced.
std::string cleanText(std::string_view bytes) {
    // Without a zero byte, find returns npos and substr keeps the whole text.
    return Unicode::repairUTF8(bytes.substr(0, bytes.find('\0')));
}

// The result is a view into the argument, so it must not outlive the text passed in.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One value of an os-release file: plain, or in shell-style single or double quotes.
std::string unquoted(std::string_view value) {
    value = trimmed(value);
    if (value.empty()) return {};
    char quote = value.front();
    if (quote != '"' && quote != '\'') return std::string(value);
    std::string text;
    // Stops at the closing quote and ignores what follows; without one, the rest of the value is
    // taken. A backslash escapes the next character only inside double quotes, so "Foo \"1\"" x
    // becomes Foo "1".
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == quote) break;
        if (quote == '"' && c == '\\' && i + 1 < value.size()) c = value[++i];
        text += c;
    }
    return text;
}

std::optional<std::string> osReleaseValue(const std::string& contents, std::string_view key) {
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view view = trimmed(line);
        // The character right after the key must be the equals sign, so PRETTY_NAME does not match
        // PRETTY_NAME_X=. The size test has to come before the index.
        if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=') continue;
        return unquoted(view.substr(key.size() + 1));
    }
    return std::nullopt;
}

// Accepts digits only: a sign, a blank, a unit or a plain 0 gives nullopt.
std::optional<int64_t> positiveInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked at each digit: 9223372036854775807 passes, while a last digit of 8 overflows in
        // the addition and is refused.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (value < 1) return std::nullopt;
    return value;
}

} // namespace

SystemProbe::SystemProbe(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::string> SystemProbe::cpuBrand() const {
    auto contents = readText(root_ / "proc/cpuinfo");
    if (!contents) return std::nullopt;
    std::istringstream lines(*contents);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        // Skips lines without a colon, such as the blank ones between processors. Splitting at the
        // first colon keeps later colons in the value.
        if (colon == std::string::npos) continue;
        if (trimmed(std::string_view(line).substr(0, colon)) != "model name") continue;
        return cleanText(trimmed(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

std::string SystemProbe::osVersion() const {
    // A file that lacks the key or has it empty does not end the search; the next file is tried
    // before falling back to the kernel.
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        auto contents = readText(root_ / file);
        if (!contents) continue;
        if (auto pretty = osReleaseValue(*contents, "PRETTY_NAME"); pretty && !pretty->empty()) {
            return cleanText(*pretty);
        }
    }
    utsname names{};
    if (uname(&names) != 0) return "Linux";
    return cleanText(names.sysname) + " " + cleanText(names.release);
}

std::optional<std::string> SystemProbe::productName() const {
    auto contents = readText(root_ / "sys/class/dmi/id/product_name");
    if (!contents) return std::nullopt;
    std::string_view text = *contents;
    text = text.substr(0, text.find('\0'));
    text = trimmed(text.substr(0, text.find('\n')));
    if (text.empty()) return std::nullopt;
    return cleanText(text);
}

int64_t SystemProbe::physicalMemoryBytes() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure. Zero stands for unknown here, and gpuBudgetBytes turns it
    // into a budget of 0.
    if (pages < 1 || pageSize < 1) return 0;
    int64_t bytes;
    if (__builtin_mul_overflow(static_cast<int64_t>(pages), static_cast<int64_t>(pageSize), &bytes)) return 0;
    return bytes;
}

int64_t SystemProbe::gpuBudgetBytes(int64_t memoryBytes) {
    const char* configured = std::getenv(gpuBudgetVariable);
    // The variable wins even over a memory size of 0, since it is looked at first.
    if (configured && *configured) {
        auto bytes = positiveInteger(configured);
        if (!bytes) throw settingError(gpuBudgetVariable, configured, "1 이상의 바이트 수여야 한다");
        return *bytes;
    }
    // Unknown memory gives no budget. Otherwise the division comes first and the remainder is
    // added separately: 10 bytes give 2 * 3 + 2 * 3 / 4 = 7, which is 7.5 rounded down.
    if (memoryBytes < 1) return 0;
    // Three quarters without overflow or rounding through floating point.
    return memoryBytes / 4 * 3 + memoryBytes % 4 * 3 / 4;
}

std::optional<int64_t> SystemProbe::availableSpace(const std::filesystem::path& path) {
    return Downloader::availableSpace(path);
}

} // namespace quarn
