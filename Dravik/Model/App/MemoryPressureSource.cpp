/*
 * Turns the growth of two stall counters into a pressure level and tells a handler when it
 * changes. start() runs the first poll(), which books the next one itself; each poll() compares
 * the file's totals with last_ from the poll before. An event sets the level at once, while the
 * return to normal waits for quietSeconds. stop() drops the handler but leaves the level as it
 * was.
 */
#include "Dravik/Model/App/MemoryPressureSource.h"

#include <fstream>
#include <sstream>
#include <string>

namespace dravik {

namespace {

constexpr size_t maxPressureFileBytes = 4096;

std::optional<int64_t> totalOfPressureLine(const std::string& line) {
    auto at = line.find(" total=");
    if (at == std::string::npos) return std::nullopt;
    try {
        size_t used = 0;
        // Skips the 7 characters of " total=". stoll throws when no digits follow or the number is
        // too large, which gives no total.
        std::string digits = line.substr(at + 7);
        long long value = std::stoll(digits, &used);
        if (value < 0) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> readPressureFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text(maxPressureFileBytes, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    // /proc files report no useful size, so a fixed buffer is filled and cut to what came.
    text.resize(static_cast<size_t>(stream.gcount()));
    return text;
}

} // namespace

MemoryPressureSource::MemoryPressureSource(quarn::MainQueue& queue, std::filesystem::path file)
    : queue_(queue), file_(std::move(file)) {}

MemoryPressureSource::~MemoryPressureSource() {
    stop();
    *alive_ = false;
}

std::optional<MemoryPressureSource::Totals> MemoryPressureSource::parse(std::string_view text) {
    std::optional<int64_t> some;
    std::optional<int64_t> full;
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with("some ")) some = totalOfPressureLine(line);
        if (line.starts_with("full ")) full = totalOfPressureLine(line);
    }
    if (!some || !full) return std::nullopt;
    return Totals{*some, *full};
}

void MemoryPressureSource::start(std::function<void(Level)> onChange) {
    quarn::requireMainThread(queue_, "MemoryPressureSource::start");
    onChange_ = std::move(onChange);
    timer_.cancel();
    // Otherwise the stalls of the whole time since the last poll would count as those of one
    // interval.
    last_.reset();
    poll();
}

void MemoryPressureSource::stop() {
    timer_.cancel();
    onChange_ = nullptr;
}

void MemoryPressureSource::poll() {
    // Booked first, so that a handler calling stop() below cancels it. The callback's own copy of
    // the flag outlives this object.
    timer_ = queue_.postAfter(std::chrono::duration<double>(interval), [this, alive = alive_] {
        if (*alive) poll();
    });
    double now = queue_.now();
    std::optional<Totals> totals;
    if (auto text = readPressureFile(file_)) totals = parse(*text);
    std::optional<Level> event;
    if (totals && last_) {
        // A counter that went back (a new cgroup, a fixture rewritten) starts a new baseline.
        int64_t some = totals->some - last_->some;
        int64_t full = totals->full - last_->full;
        // Tested first so that critical wins: growth of 150000 in `some` and 110000 in `full`
        // meets both limits and is critical.
        if (full >= criticalStallMicroseconds)
            event = Level::critical;
        else if (some >= warningStallMicroseconds)
            event = Level::warning;
    }
    // A failed read empties this, so the next good reading is only a baseline.
    last_ = totals;

    Level next = level_;
    if (event) {
        // Renewed by an event of the same level too: events at 20 s and 25 s keep the level until
        // 35 s.
        lastEvent_ = now;
        next = *event;
    } else if (level_ != Level::normal && now - lastEvent_ >= quietSeconds) {
        next = Level::normal;
    }
    if (next == level_) return;
    level_ = next;
    // Last: the handler may destroy this source.
    if (onChange_) {
        // A copy, since the handler may call stop(), which clears onChange_ while it runs.
        auto handler = onChange_;
        handler(next);
    }
}

} // namespace dravik
