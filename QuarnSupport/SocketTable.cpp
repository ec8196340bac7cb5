/*
 * Answers who listens on a TCP port by parsing the kernel's text tables and matching inodes
 * against the open files of processes. A lookup turns the wanted address into 16 bytes, reads the
 * IPv4 table and then the IPv6 one, and keeps the listening rows whose port and address fit. The
 * inode of such a row is the link to the second half, which looks for a descriptor naming that
 * socket under a process's folder. Nothing is cached, so two calls can see different states of the
 * system.
 */
#include "QuarnSupport/SocketTable.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace quarn::SocketTable {

namespace {

// The kernel's code for a socket in the LISTEN state.
constexpr std::string_view kListenState = "0A";

using Address = std::array<uint8_t, 16>;

// Plain reads: the kernel writes the table as it is read, in pieces.
std::optional<std::string> readTable(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            // The part already read is dropped, so a table cut short by an error is skipped like
            // one that cannot be opened.
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// The whole text has to be the number: from_chars stops at the first foreign character, so "12ab"
// in base 10 fails the end check, and a value too large for Number fails through the error code.
template <typename Number> std::optional<Number> parseNumber(std::string_view text, int base) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An IPv4 address as IPv6 maps it (::ffff:a.b.c.d), so that both tables compare alike.
Address mapped(const in_addr& address) {
    Address bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &address, 4);
    return bytes;
}

// The table prints each 32-bit word of the address as the machine holds it in memory, in hexadecimal.
std::optional<Address> tableAddress(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::array<uint32_t, 4> words{};
    size_t count = hex.size() / 8;
    for (size_t index = 0; index < count; ++index) {
        auto word = parseNumber<uint32_t>(hex.substr(index * 8, 8), 16);
        if (!word) return std::nullopt;
        words[index] = *word;
    }
    if (count == 1) {
        in_addr address{};
        std::memcpy(&address, words.data(), 4);
        return mapped(address);
    }
    Address bytes{};
    std::memcpy(bytes.data(), words.data(), 16);
    return bytes;
}

// Only numeric addresses pass; a host name yields nothing, as no lookup is made.
std::optional<Address> textAddress(const std::string& text) {
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return mapped(v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        Address bytes{};
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

bool isMappedIPv4(const Address& address) {
    static constexpr Address prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(prefix.begin(), prefix.begin() + 12, address.begin());
}

// Whether a socket bound to `bound`, found in the IPv6 table or not, takes connections made to `target`.
bool takes(const Address& bound, bool ipv6Table, const Address& target) {
    if (bound == target) return true;
    if (ipv6Table) return bound == Address{};
    return isMappedIPv4(target) && bound == mapped(in_addr{});
}

// The words of one table line, split at blanks.
std::vector<std::string_view> words(std::string_view line) {
    // The views point into the table's text and must not outlive it.
    std::vector<std::string_view> found;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        found.push_back(line.substr(at, end - at));
        at = end;
    }
    return found;
}

// "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode"
void collect(std::string_view table, bool ipv6Table, const Address& target, int port,
             std::vector<Listener>& found) {
    bool header = true;
    while (!table.empty()) {
        size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (std::exchange(header, false)) continue;
        auto fields = words(line);
        // Data rows join tx_queue with rx_queue and tr with tm->when by colons, so the indexes do
        // not follow the header's names: 3 is the state, 7 the uid and 9 the inode.
        if (fields.size() < 10 || fields[3] != kListenState) continue;
        auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        // The port is hexadecimal: 0100007F:1F90 means port 8080.
        auto boundPort = parseNumber<int>(fields[1].substr(colon + 1), 16);
        auto bound = tableAddress(fields[1].substr(0, colon));
        auto uid = parseNumber<uid_t>(fields[7], 10);
        auto inode = parseNumber<uint64_t>(fields[9], 10);
        if (!boundPort || *boundPort != port || !bound || !uid || !inode) continue;
        if (takes(*bound, ipv6Table, target)) found.push_back({*inode, *uid});
    }
}

// Picks the process and descriptor entries out of a /proc folder, passing over names such as "."
// and "self".
bool isNumber(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

} // namespace

std::vector<Listener> listeners(const std::string& address, int port) {
    std::vector<Listener> found;
    auto target = textAddress(address);
    if (!target) return found;
    if (auto table = readTable("/proc/net/tcp")) collect(*table, false, *target, port, found);
    if (auto table = readTable("/proc/net/tcp6")) collect(*table, true, *target, port, found);
    return found;
}

bool holds(pid_t pid, uint64_t inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* entries = ::opendir(folder.c_str());
    if (!entries) return false;
    const int descriptor = ::dirfd(entries);
    bool held = false;
    // The wanted text has at most 29 characters, so a longer link cut off at 64 cannot equal it.
    // readlinkat adds no terminating zero, hence the comparison by length.
    char target[64];
    while (!held) {
        const dirent* entry = ::readdir(entries);
        if (!entry) break;
        if (!isNumber(entry->d_name)) continue;
        ssize_t length = ::readlinkat(descriptor, entry->d_name, target, sizeof target);
        held = length > 0 && std::string_view(target, static_cast<size_t>(length)) == wanted;
    }
    ::closedir(entries);
    return held;
}

std::vector<pid_t> holders(uint64_t inode) {
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes) return found;
    while (const dirent* entry = ::readdir(processes)) {
        if (!isNumber(entry->d_name)) continue;
        auto pid = parseNumber<pid_t>(entry->d_name, 10);
        // A process that ends during the scan just counts as not holding the socket.
        if (pid && holds(*pid, inode)) found.push_back(*pid);
    }
    ::closedir(processes);
    return found;
}

} // namespace quarn::SocketTable
