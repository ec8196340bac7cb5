#include "QuarnSupport/ProgramLifetime.h"

#include <algorithm>
#include <atomic>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

namespace {
using Clock = std::chrono::steady_clock;
std::atomic<bool> shuttingDown{false};
// When the first shutdown's wait ends, in steady-clock ticks: later calls (the one at exit after main's)
// wait no longer than that, so the end takes the one limit, not the sum of them.
std::atomic<Clock::rep> firstDeadline{0};
} // namespace

ProgramLifetime::ProgramLifetime(std::shared_ptr<MainQueue> queue, std::chrono::duration<double> joinLimit)
    : joinLimit_(joinLimit) {
    MainQueue::setShared(std::move(queue));
}

ProgramLifetime::~ProgramLifetime() {
    shutdown(joinLimit_);
}

bool ProgramLifetime::shutdown(std::chrono::duration<double> joinLimit) {
    auto now = Clock::now();
    auto limit = std::chrono::duration_cast<Clock::duration>(joinLimit);
    if (!shuttingDown.exchange(true)) {
        firstDeadline = (now + limit).time_since_epoch().count();
        CancelToken::root().cancelRoot();
        if (MainQueue::hasShared()) MainQueue::shared().close();
    } else if (auto deadline = firstDeadline.load(); deadline != 0) {
        limit =
            std::min(limit, std::max(Clock::duration(deadline) - now.time_since_epoch(), Clock::duration(0)));
    }
    return WorkerPool::shared().waitIdle(limit);
}

bool ProgramLifetime::isShuttingDown() {
    return shuttingDown;
}

} // namespace quarn
