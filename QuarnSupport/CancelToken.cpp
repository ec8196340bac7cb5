#include "QuarnSupport/CancelToken.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "QuarnSupport/TaskContext.h"

namespace quarn {

struct CancelToken::Link {
    CancelRegistration parentRegistration;
    // Keeps the parent's own link alive, so a child still follows its grandparents after every copy of
    // its parent is gone.
    std::shared_ptr<Link> parentLink;
};

CancelToken CancelToken::never() {
    return CancelToken(std::stop_source(std::nostopstate));
}

CancelToken CancelToken::child() const {
    CancelToken child;
    child.link_ = std::make_shared<Link>();
    child.link_->parentLink = link_;
    auto childSource = child.source_;
    child.link_->parentRegistration = onCancel([childSource]() mutable { childSource.request_stop(); });
    return child;
}

CancelToken CancelToken::current() {
    return TaskContext::current().token;
}

void sleepFor(std::chrono::duration<double> duration, const CancelToken& token) {
    token.throwIfCancelled();
    // Longer waits (or infinity) would overflow the clock's integer ticks; a century is forever enough.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    double seconds = std::min(duration.count(), longest);
    if (!(seconds > 0)) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    auto deadline = std::chrono::steady_clock::now() + wait;
    wake.wait_until(lock, token.stopToken(), deadline, [] { return false; });
    token.throwIfCancelled();
}

} // namespace quarn
