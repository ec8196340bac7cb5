#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// Why a token was cancelled. Children cancelled by a parent take the parent's reason.
enum class CancelReason {
    // Somebody asked: a cancel button, a dropped consumer, a failed sibling.
    cancelled,
    // The token's deadline passed: a time-out.
    deadline,
    // The program is ending.
    shutdown,
};

// Thrown when a task notices that it was cancelled.
class CancellationError : public std::exception, public LocalizedError {
  public:
    explicit CancellationError(CancelReason reason = CancelReason::cancelled) : reason_(reason) {}
    CancelReason reason() const { return reason_; }
    bool isDeadline() const { return reason_ == CancelReason::deadline; }
    const char* what() const noexcept override;
    std::optional<std::string> errorDescription() const override { return what(); }

  private:
    CancelReason reason_;
};

// Keeps a cancellation callback registered; dropping it unregisters the callback (waiting for a callback
// that is running on another thread).
using CancelRegistration = std::unique_ptr<std::stop_callback<std::function<void()>>>;

// Cooperative cancellation shared by copies: cancelling any copy cancels all of them. A token may carry a
// deadline; when it passes the token is cancelled with CancelReason::deadline, so a time-out is just a
// cancellation with a reason. Any thread may use a token.
class CancelToken {
  public:
    using Clock = std::chrono::steady_clock;

    // A fresh token that only its own cancel() cancels.
    CancelToken();

    // A token that can never be cancelled: cancel() does nothing and callbacks never run.
    static CancelToken never();
    // A token that nobody but the program's shutdown cancels: the parent of work that belongs to no task
    // (shared downloads, one-time jobs).
    static CancelToken detached();

    // The first reason given counts.
    void cancel(CancelReason reason = CancelReason::cancelled) const;
    bool isCancelled() const;
    // Nothing until cancelled.
    std::optional<CancelReason> reason() const;
    // Throws CancellationError with the reason when cancelled.
    void throwIfCancelled() const;
    std::stop_token stopToken() const;
    // False for never(): waits on such a token can only end by themselves.
    bool canBeCancelled() const;

    // Runs `callback` once when cancelled (at once, on this thread, when already cancelled).
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

    // A new token that is cancelled with this one but can also be cancelled alone.
    CancelToken child() const;
    // A child that is also cancelled, with CancelReason::deadline, at `deadline` or `timeout` from now.
    CancelToken child(Clock::time_point deadline) const;
    CancelToken child(std::chrono::duration<double> timeout) const;
    // The earliest deadline of this token and its ancestors.
    std::optional<Clock::time_point> deadline() const;

    // True when cancelling `ancestor` cancels this token: it is the same token or one of its children.
    bool isWithin(const CancelToken& ancestor) const;

    // The token of the task running on this thread; outside any task the program's root token, which only
    // the program's shutdown cancels.
    static CancelToken current();

    bool operator==(const CancelToken& other) const { return state_ == other.state_; }

  private:
    struct State;
    friend class ProgramLifetime;
    friend struct TaskContext;
    explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The root of every task's token; cancelled only by the program's shutdown.
    static const CancelToken& root();
    void cancelRoot() const;

    std::shared_ptr<State> state_;
};

// Clamps a wait to something the clocks can hold: negative or NaN gives 0, longer than a century (or
// infinity) gives a century.
std::chrono::steady_clock::duration clampedWait(std::chrono::duration<double> duration);

// Sleeps until the time has passed or the token is cancelled; throws CancellationError in the latter case.
void sleepFor(std::chrono::duration<double> duration, const CancelToken& token = CancelToken::current());

} // namespace quarn
