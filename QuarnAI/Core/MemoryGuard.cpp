/*
 * Holds one stop flag and one retry phrase for the whole process, each in a function-local static
 * built on first use. A set flag makes check throw a QuarnError whose text joins a fixed sentence
 * to the current phrase.
 */
#include "QuarnAI/Core/MemoryGuard.h"

#include <atomic>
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

std::atomic<const char*>& retryWay() {
    static std::atomic<const char*> way{"단계 버튼(다시: …)을 누르세요"};
    return way;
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

std::string MemoryGuard::message() {
    return "메모리가 부족해 멈췄어요. 다른 앱을 닫고 " + std::string(retryWay().load());
}

void MemoryGuard::setRetry(const char* way) {
    retryWay().store(way);
}

void MemoryGuard::check() {
    if (isTripped()) throw QuarnError(message());
}

// An unreadable free space leaves the decision to `critical` alone. The limit itself does not
// trip: 7,999,999,999 bytes does, 8,000,000,000 does not.
bool MemoryGuard::shouldTrip(bool critical, std::optional<int64_t> freeDiskBytes) {
    return critical || (freeDiskBytes && *freeDiskBytes < minimumFreeDiskBytes);
}

} // namespace quarn
