#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// Thrown when a task notices that it was cancelled.
class CancellationError : public std::exception, public LocalizedError {
public:
    const char* what() const noexcept override { return "작업이 취소되었다"; }
    std::optional<std::string> errorDescription() const override { return what(); }
};

// Keeps a cancellation callback registered; dropping it unregisters the callback.
using CancelRegistration = std::unique_ptr<std::stop_callback<std::function<void()>>>;

// Cooperative cancellation shared by copies: cancelling any copy cancels all of them.
class CancelToken {
public:
    CancelToken() = default;

    // A token that can never be cancelled: cancel() does nothing and callbacks never run.
    static CancelToken never();

    void cancel() const { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }
    std::stop_token stopToken() const { return source_.get_token(); }

    // Runs `callback` once when cancelled (at once, on this thread, when already cancelled).
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const {
        return std::make_unique<std::stop_callback<std::function<void()>>>(source_.get_token(),
                                                                           std::move(callback));
    }

    // A new token that is cancelled with this one but can also be cancelled alone.
    CancelToken child() const;

    // The token of the task running on this thread; outside any task a token nothing can cancel.
    static CancelToken current();

    bool operator==(const CancelToken& other) const { return source_ == other.source_; }

private:
    struct Link;
    explicit CancelToken(std::stop_source source) : source_(std::move(source)) {}

    std::stop_source source_;
    std::shared_ptr<Link> link_;
};

// Sleeps until the time has passed or the token is cancelled; throws CancellationError in the latter case.
void sleepFor(std::chrono::duration<double> duration, const CancelToken& token = CancelToken::current());

} // namespace quarn
