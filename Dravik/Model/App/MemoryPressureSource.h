#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "QuarnSupport/MainQueue.h"

namespace dravik {

// Memory pressure from the kernel's pressure stall figures (/proc/pressure/memory), read every second on
// the main queue: tasks stalled for 150 ms within one second ("some 150000 1000000") is a warning, all
// tasks stalled for 100 ms ("full 100000 1000000") is critical, and 10 seconds without either is normal
// again. The handler hears only changes. Without the file (no pressure figures) nothing is ever reported.
// Main thread only.
class MemoryPressureSource {
  public:
    enum class Level { normal, warning, critical };

    static constexpr double interval = 1.0;
    static constexpr int64_t warningStallMicroseconds = 150000;
    static constexpr int64_t criticalStallMicroseconds = 100000;
    static constexpr double quietSeconds = 10.0;

    struct Totals {
        int64_t some = 0;
        int64_t full = 0;
    };

    explicit MemoryPressureSource(quarn::MainQueue& queue,
                                  std::filesystem::path file = "/proc/pressure/memory");
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

    void start(std::function<void(Level)> onChange);
    void stop();
    Level level() const { return level_; }

    // The "total=" microseconds of the "some" and "full" lines; none when either is missing.
    static std::optional<Totals> parse(std::string_view text);

  private:
    void poll();

    quarn::MainQueue& queue_;
    std::filesystem::path file_;
    std::function<void(Level)> onChange_;
    Level level_ = Level::normal;
    std::optional<Totals> last_;
    double lastEvent_ = 0;
    quarn::TimerHandle timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dravik
