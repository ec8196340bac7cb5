#include "QuarnSupport/ProgramLifetime.h"

#include <atomic>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

namespace {
std::atomic<bool> shuttingDown{false};
} // namespace

ProgramLifetime::ProgramLifetime(std::shared_ptr<MainQueue> queue, std::chrono::duration<double> joinLimit)
    : joinLimit_(joinLimit) {
    MainQueue::setShared(std::move(queue));
}

ProgramLifetime::~ProgramLifetime() {
    shutdown(joinLimit_);
}

bool ProgramLifetime::shutdown(std::chrono::duration<double> joinLimit) {
    if (!shuttingDown.exchange(true)) {
        CancelToken::root().cancelRoot();
        if (MainQueue::hasShared()) MainQueue::shared().close();
    }
    return WorkerPool::shared().waitIdle(joinLimit);
}

bool ProgramLifetime::isShuttingDown() {
    return shuttingDown;
}

} // namespace quarn
