#include "QuarnAI/Core/MemoryGuard.h"

#include <mutex>
#include <string>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

struct GuardState {
    std::mutex lock;
    bool tripped = false;
};

GuardState& state() {
    static GuardState shared;
    return shared;
}

} // namespace

void MemoryGuard::setTripped(bool tripped) {
    std::lock_guard hold(state().lock);
    state().tripped = tripped;
}

bool MemoryGuard::isTripped() {
    std::lock_guard hold(state().lock);
    return state().tripped;
}

void MemoryGuard::check() {
    if (isTripped()) throw QuarnError(std::string(message));
}

bool MemoryGuard::shouldTrip(bool critical, std::optional<int64_t> freeDiskBytes) {
    return critical || (freeDiskBytes && *freeDiskBytes < minimumFreeDiskBytes);
}

} // namespace quarn
