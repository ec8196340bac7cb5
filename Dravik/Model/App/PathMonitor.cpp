/*
 * Judges whether the machine is online by looking for a usable default route in the routing
 * tables, and tells a handler when the answer changes. start() runs poll(), which asks
 * readOnline() and books its own next run. readOnline() tries the IPv4 table, then the IPv6 one,
 * each read whole and handed as text to a parser that keeps no state. online_ outlasts stop(), so
 * after a new start() the handler hears nothing until a reading differs from it.
 */
#include "Dravik/Model/App/PathMonitor.h"

#include <sstream>
#include <string>
#include <vector>

#include <fstream>

namespace dravik {

namespace {

constexpr unsigned long routeUp = 0x0001;
constexpr unsigned long routeReject = 0x0200;
// /proc files report a size of 0; a routing table never comes near this.
constexpr size_t maxRouteTableBytes = 4 * 1024 * 1024;

// Splits at runs of white space, so padding does not shift the field positions.
std::vector<std::string> routeFields(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;)
        fields.push_back(field);
    return fields;
}

std::optional<unsigned long> hexField(const std::string& text) {
    try {
        size_t used = 0;
        unsigned long value = std::stoul(text, &used, 16);
        // stoul stops at the first character that is not hex: "00g" would pass as 0, the very
        // value that marks a default route.
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> readRouteTable(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text;
    char buffer[8192];
    // A last short read fails the stream but still delivers bytes: 10000 bytes come as 8192, then
    // 1808, then 0, which ends the loop.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(stream.gcount()));
        // An oversized table counts as unreadable rather than being parsed cut off.
        if (text.size() > maxRouteTableBytes) return std::nullopt;
    }
    return text;
}

} // namespace

PathMonitor::PathMonitor(quarn::MainQueue& queue) : PathMonitor(queue, Files{}) {}

PathMonitor::PathMonitor(quarn::MainQueue& queue, Files files) : queue_(queue), files_(std::move(files)) {}

PathMonitor::~PathMonitor() {
    stop();
    *alive_ = false;
}

void PathMonitor::start(std::function<void(bool online)> onChange) {
    quarn::requireMainThread(queue_, "PathMonitor::start");
    onChange_ = std::move(onChange);
    timer_.cancel();
    poll();
}

void PathMonitor::stop() {
    timer_.cancel();
    onChange_ = nullptr;
}

void PathMonitor::poll() {
    bool now = readOnline();
    // Booked before the handler runs, so that stop() called from it finds the timer to cancel. The
    // copied flag outlives the monitor and turns a late callback away.
    timer_ = queue_.postAfter(std::chrono::duration<double>(interval), [this, alive = alive_] {
        if (*alive) poll();
    });
    if (now == online_) return;
    online_ = now;
    // Last: the handler may destroy this monitor.
    if (onChange_) {
        // A copy, since stop() would otherwise destroy the function while it runs.
        auto handler = onChange_;
        handler(now);
    }
}

bool PathMonitor::readOnline() const {
    // A table that cannot be read counts as having no route, and the other one decides.
    if (auto table = readRouteTable(files_.ipv4); table && hasDefaultRouteIPv4(*table)) return true;
    if (auto table = readRouteTable(files_.ipv6); table && hasDefaultRouteIPv6(*table)) return true;
    return false;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, after one header line.
bool PathMonitor::hasDefaultRouteIPv4(std::string_view table) {
    std::istringstream stream{std::string(table)};
    std::string line;
    std::getline(stream, line);
    while (std::getline(stream, line)) {
        auto fields = routeFields(line);
        // The mask at index 7 is the last field needed. A loopback route does not lead off the
        // machine.
        if (fields.size() < 8 || fields[0] == "lo") continue;
        auto destination = hexField(fields[1]);
        auto flags = hexField(fields[3]);
        auto mask = hexField(fields[7]);
        if (!destination || !flags || !mask) continue;
        // Destination and mask must both be zero: destination 00000000 with mask 00000080 covers
        // only half the addresses. Flags 0003 pass, as 0x0001 is set and 0x0200 is not; 0201 is
        // refused.
        if (*destination == 0 && *mask == 0 && (*flags & routeUp) && !(*flags & routeReject)) return true;
    }
    return false;
}

// Destination, prefix length, source, source prefix length, next hop, metric, reference count, use count,
// flags, device; no header.
bool PathMonitor::hasDefaultRouteIPv6(std::string_view table) {
    std::istringstream stream{std::string(table)};
    std::string line;
    while (std::getline(stream, line)) {
        auto fields = routeFields(line);
        if (fields.size() < 10 || fields[9] == "lo") continue;
        auto flags = hexField(fields[8]);
        if (!flags) continue;
        // The address is 32 hex digits for 128 bits, and the prefix length must be zero too, as
        // "::/1" starts with the same zeros. Flags 00200200 are refused, having 0x0200 set.
        if (fields[0] == std::string(32, '0') && fields[1] == "00" && (*flags & routeUp) &&
            !(*flags & routeReject))
            return true;
    }
    return false;
}

} // namespace dravik
