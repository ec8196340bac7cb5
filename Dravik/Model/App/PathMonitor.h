#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "QuarnSupport/MainQueue.h"

namespace dravik {

// Whether the network path is satisfied: a default route exists in /proc/net/route or
// /proc/net/ipv6_route. Polled every 2 seconds on the main queue; until the first reading it counts as
// online, and the handler hears only changes. Main thread only.
class PathMonitor {
  public:
    struct Files {
        std::filesystem::path ipv4 = "/proc/net/route";
        std::filesystem::path ipv6 = "/proc/net/ipv6_route";
    };
    static constexpr double interval = 2.0;

    explicit PathMonitor(quarn::MainQueue& queue);
    PathMonitor(quarn::MainQueue& queue, Files files);
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    // Reads at once, then every `interval` seconds; `onChange` gets the new state on the main thread.
    void start(std::function<void(bool online)> onChange);
    void stop();
    bool online() const { return online_; }

    // A routing table of either form holds an up route to everywhere (not through the loopback device and
    // not a reject route). Unreadable or empty tables hold none.
    static bool hasDefaultRouteIPv4(std::string_view table);
    static bool hasDefaultRouteIPv6(std::string_view table);

  private:
    void poll();
    bool readOnline() const;

    quarn::MainQueue& queue_;
    Files files_;
    std::function<void(bool)> onChange_;
    bool online_ = true;
    quarn::TimerHandle timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dravik
