#include "QuarnSupport/CancelToken.h"

#include <condition_variable>
#include <mutex>

#include "QuarnSupport/TaskContext.h"

namespace quarn {

struct CancelToken::Link {
    CancelRegistration parentRegistration;
};

CancelToken CancelToken::child() const {
    CancelToken child;
    child.link_ = std::make_shared<Link>();
    auto childSource = child.source_;
    child.link_->parentRegistration = onCancel([childSource]() mutable { childSource.request_stop(); });
    return child;
}

CancelToken CancelToken::current() {
    return TaskContext::current().token;
}

void sleepFor(std::chrono::duration<double> duration, const CancelToken& token) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    wake.wait_until(lock, token.stopToken(), deadline, [] { return false; });
    token.throwIfCancelled();
}

} // namespace quarn
