/*
 * Wraps an unsubscribe callback in a move-only owner that runs it at most once: cancel(), the
 * destructor and move assignment share one path, which empties the stored function before calling
 * it.
 */
#pragma once

#include <functional>
#include <utility>

namespace quarn {

// Keeps a subscription alive; destroying or cancelling it unsubscribes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
    ~Subscription() { cancel(); }

    Subscription(Subscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            unsubscribe_ = std::exchange(other.unsubscribe_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel() {
        // Emptied before the call, so a callback that reaches cancel() again finds nothing left to
        // run.
        if (auto unsubscribe = std::exchange(unsubscribe_, nullptr)) unsubscribe();
    }

private:
    std::function<void()> unsubscribe_;
};

} // namespace quarn
