#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"

namespace quarn {

// Long-lived state that any thread may read and change; observers hear of changes on the main queue. At most
// one delivery is pending at a time and it carries the value as it is when it runs, so a burst of changes
// (a streamed answer, a progress bar) costs one job and one copy, however long the queue stalls: observers
// always end with the latest value but may skip values in between. The queue must outlive it.
//   Observable<int> progress(0, queue);
//   auto subscription = progress.subscribe([](const int& value) { ... });
template <typename T> class Observable {
  public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{}, MainQueue& queue = MainQueue::shared())
        : state_(std::make_shared<State>(std::move(initial), queue)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T value) {
        update([&value](T& current) { current = std::move(value); });
    }

    // Stores `value` and notifies only when it differs from the present one; returns whether it did.
    bool setIfChanged(T value) requires std::equality_comparable<T> {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value == value) return false;
            state_->value = std::move(value);
            if (state_->deliveryPending) return true;
            state_->deliveryPending = true;
        }
        postDelivery();
        return true;
    }

    // Changes the value in place under the lock, so concurrent read-modify-writes are not lost; `change`
    // must not touch this observable.
    void update(const std::function<void(T&)>& change) {
        {
            std::lock_guard lock(state_->mutex);
            change(state_->value);
            if (state_->deliveryPending) return;
            state_->deliveryPending = true;
        }
        postDelivery();
    }

    // `observer` runs on the main queue after changes from now on (see above), until the subscription ends.
    // Ending it on the main thread guarantees no later call.
    // Subscribing does not change the value, so readers that hold a const reference may observe.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        auto entry = std::make_shared<Entry>(std::move(observer));
        {
            std::lock_guard lock(state_->mutex);
            state_->entries.push_back(entry);
        }
        return Subscription([weak = std::weak_ptr<State>(state_), entry] {
            entry->active = false;
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            std::erase(state->entries, entry);
        });
    }

  private:
    void postDelivery() const {
        state_->queue.post([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock()) state->deliverLatest();
        });
    }

    struct Entry {
        explicit Entry(Observer observer) : observer(std::move(observer)) {}
        Observer observer;
        std::atomic<bool> active{true};
    };

    struct State {
        State(T value, MainQueue& queue) : value(std::move(value)), queue(queue) {}

        void deliverLatest() {
            std::vector<std::shared_ptr<Entry>> observers;
            std::optional<T> latest;
            {
                std::lock_guard lock(mutex);
                deliveryPending = false;
                latest.emplace(value);
                observers = entries;
            }
            const T& changed = *latest;
            for (auto& entry : observers) {
                if (entry->active) entry->observer(changed);
            }
        }

        std::mutex mutex;
        T value;
        MainQueue& queue;
        std::vector<std::shared_ptr<Entry>> entries;
        bool deliveryPending = false;
    };

    std::shared_ptr<State> state_;
};

} // namespace quarn
