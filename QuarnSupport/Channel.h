#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

// How many values a channel holds for its reader, and what a send does when it is full.
struct ChannelOptions {
    enum class Overflow {
        // The sender waits for room (or for the reader to go).
        wait,
        // The oldest held value makes room: for progress and the like, where only the latest matters.
        dropOldest,
    };
    static constexpr size_t unbounded = std::numeric_limits<size_t>::max();

    size_t capacity = unbounded;
    Overflow overflow = Overflow::wait;
};

// A stream from any number of producers to one consumer. The Channel object is the consumer's end: when
// it is cancelled or destroyed, or its reader's task is cancelled, the producers' token is cancelled so
// they stop. A channel made by produce() holds at most 4,096 values, so a slow reader slows its producer
// instead of letting memory grow; a channel made by hand holds what its options say.
//   auto chunks = Channel<std::string>::produce([](const Channel<std::string>::Sender& out) {
//       while (...) out.send(readChunk(CancelToken::current()));
//   });
//   for (auto& chunk : chunks) ...
// On the main thread, receiveOn() delivers the values as continuations instead.
template <typename T> class Channel {
    struct State {
        explicit State(ChannelOptions options) : options(options) {}

        const ChannelOptions options;
        std::mutex mutex;
        // Readers wait on `readable`, producers on `roomy`; each side is woken only when someone waits.
        std::condition_variable_any readable;
        std::condition_variable_any roomy;
        int readersWaiting = 0;
        int producersWaiting = 0;
        std::deque<T> buffer;
        bool finished = false;
        bool consumerGone = false;
        std::exception_ptr error;
        CancelToken producerToken;
        // Set by receiveOn: called (outside the lock) when a value or the end arrives and no delivery is
        // pending.
        std::function<void()> announce;
        bool announced = false;

        // Caller holds mutex. Wakes whoever waits on either side: the stream ended or the reader left.
        void wakeAll() {
            readable.notify_all();
            roomy.notify_all();
        }

        // Caller holds mutex; returns what to call once it is released.
        std::function<void()> takeAnnouncement() {
            if (!announce || announced) return nullptr;
            announced = true;
            return announce;
        }
    };

  public:
    using Options = ChannelOptions;
    static constexpr size_t producedCapacity = 4096;

    // A producer's end; copies share the channel and keep no consumer alive.
    class Sender {
      public:
        // False when the value was dropped: the stream has ended, nobody reads any more, or the producers'
        // token was cancelled while waiting for room.
        bool send(T value) const {
            std::function<void()> announce;
            {
                std::unique_lock lock(state_->mutex);
                if (!makeRoom(lock)) return false;
                state_->buffer.push_back(std::move(value));
                announce = state_->takeAnnouncement();
                if (state_->readersWaiting > 0) state_->readable.notify_one();
            }
            if (announce) announce();
            return true;
        }

        // Ends the stream after the values already sent. Only the first end counts.
        void finish() const { finish(nullptr); }
        // Ends the stream with `error`, which the consumer receives after the values already sent.
        void finish(std::exception_ptr error) const {
            std::function<void()> announce;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished) return;
                state_->finished = true;
                state_->error = std::move(error);
                announce = state_->takeAnnouncement();
                state_->wakeAll();
            }
            if (announce) announce();
        }

        // Cancelled once the consumer has gone; producers pass it to their blocking calls.
        const CancelToken& token() const { return state_->producerToken; }

      private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        // Caller holds the lock. False when the value cannot be taken.
        bool makeRoom(std::unique_lock<std::mutex>& lock) const {
            auto& state = *state_;
            auto closed = [&] { return state.finished || state.consumerGone; };
            if (closed()) return false;
            if (state.buffer.size() < state.options.capacity) return true;
            if (state.options.overflow == Options::Overflow::dropOldest) {
                state.buffer.pop_front();
                return true;
            }
            WorkerPool::Blocking blocking;
            ++state.producersWaiting;
            bool roomy = state.roomy.wait(lock, state.producerToken.stopToken(), [&] {
                return closed() || state.buffer.size() < state.options.capacity;
            });
            --state.producersWaiting;
            return roomy && !closed();
        }

        std::shared_ptr<State> state_;
    };

    // `producerToken` defaults to a child of the current task's token, so cancelling the task that made
    // the channel stops its producers as well.
    explicit Channel(CancelToken producerToken = CancelToken::current().child(), Options options = {})
        : state_(std::make_shared<State>(options)) {
        state_->producerToken = std::move(producerToken);
    }

    ~Channel() { cancel(); }

    Channel(Channel&& other) noexcept = default;
    Channel& operator=(Channel&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Starts `body` as a task that produces into a new channel, with the producers' token as its task
    // token. The stream ends when the body returns, or with the body's failure, unless the body ended it;
    // a body cancelled before it ran ends it with CancellationError.
    static Channel produce(std::function<void(const Sender&)> body,
                           Options options = {producedCapacity, Options::Overflow::wait}) {
        return produce(CancelToken::current().child(), std::move(body), options);
    }
    static Channel produce(CancelToken producerToken, std::function<void(const Sender&)> body,
                           Options options = {producedCapacity, Options::Overflow::wait}) {
        Channel channel(std::move(producerToken), options);
        TaskContext context = TaskContext::current();
        context.token = channel.producerToken();
        auto task = Task<void>::run(std::move(context),
                                    [sender = channel.sender(), body = std::move(body)] { body(sender); });
        task.whenDone(
            [sender = channel.sender()](std::exception_ptr error) { sender.finish(std::move(error)); });
        return channel;
    }

    Sender sender() const { return Sender(state_); }
    bool send(T value) const { return sender().send(std::move(value)); }
    void finish() const { sender().finish(); }
    void finish(std::exception_ptr error) const { sender().finish(std::move(error)); }
    const CancelToken& producerToken() const { return state_->producerToken; }

    // The next value, or nothing once the stream has ended. A stream ended with an error throws it once,
    // after the values sent before it. When `token` is cancelled while waiting, the channel is cancelled
    // and CancellationError thrown.
    std::optional<T> next(const CancelToken& token = CancelToken::current()) {
        if (!state_) return std::nullopt;
        std::optional<T> value;
        {
            std::unique_lock lock(state_->mutex);
            auto readable = [this] {
                return !state_->buffer.empty() || state_->finished || state_->consumerGone;
            };
            if (!readable()) {
                WorkerPool::Blocking blocking;
                ++state_->readersWaiting;
                bool woken = state_->readable.wait(lock, token.stopToken(), readable);
                --state_->readersWaiting;
                if (!woken) {
                    lock.unlock();
                    cancel();
                    throw CancellationError(token.reason().value_or(CancelReason::cancelled));
                }
            }
            if (state_->buffer.empty()) {
                if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
                return std::nullopt;
            }
            value.emplace(std::move(state_->buffer.front()));
            state_->buffer.pop_front();
            // Producers wake once half the room is free, not for every value: no ping-pong per value.
            if (state_->producersWaiting > 0 && state_->buffer.size() <= state_->options.capacity / 2)
                state_->roomy.notify_all();
        }
        return value;
    }

    // Stops reading: buffered values are dropped, later sends are refused and the producers are cancelled.
    void cancel() {
        if (!state_) return;
        cancel(*state_);
    }

    // Hands the stream to `queue`: `onItem` runs there for each value, then `onEnd` once with the failure
    // (null for a plain end). Values that arrive together are delivered by one job. Cancelling or
    // destroying the returned subscription cancels the stream; done on the main thread, no call follows.
    // The channel is empty afterwards.
    [[nodiscard]] Subscription receiveOn(MainQueue& queue, std::function<void(T&)> onItem,
                                         std::function<void(std::exception_ptr)> onEnd) {
        auto state = std::exchange(state_, nullptr);
        auto active = std::make_shared<std::atomic<bool>>(true);
        std::weak_ptr<State> weak = state;
        auto drain = [weak, active, onItem = std::move(onItem), onEnd = std::move(onEnd)] {
            auto state = weak.lock();
            if (!state || !*active) return;
            std::deque<T> values;
            std::optional<std::exception_ptr> end;
            {
                std::lock_guard lock(state->mutex);
                state->announced = false;
                values.swap(state->buffer);
                if (state->finished) end = std::exchange(state->error, nullptr);
                if (state->producersWaiting > 0) state->roomy.notify_all();
            }
            for (auto& value : values) {
                if (!*active) return;
                onItem(value);
            }
            if (end && active->exchange(false)) onEnd(*end);
        };
        std::function<void()> announce;
        {
            std::lock_guard lock(state->mutex);
            state->announce = [&queue, drain = std::move(drain)] { queue.post(drain); };
            if (!state->buffer.empty() || state->finished) announce = state->takeAnnouncement();
        }
        if (announce) announce();
        return Subscription([state, active] {
            active->store(false);
            cancel(*state);
        });
    }

    class Iterator {
      public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        T& operator*() { return *current_; }
        Iterator& operator++() {
            current_ = channel_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

      private:
        friend class Channel;
        explicit Iterator(Channel* channel) : channel_(channel), current_(channel->next()) {}
        Channel* channel_;
        std::optional<T> current_;
    };

    // Reads with the current task's token; the loop throws what next() throws.
    Iterator begin() { return Iterator(this); }
    std::default_sentinel_t end() const { return {}; }

  private:
    static void cancel(State& state) {
        std::deque<T> dropped;
        {
            std::lock_guard lock(state.mutex);
            state.consumerGone = true;
            state.announce = nullptr;
            dropped.swap(state.buffer);
            state.wakeAll();
        }
        // Outside the lock: cancelling runs the producers' callbacks on this thread.
        state.producerToken.cancel();
    }

    std::shared_ptr<State> state_;
};

} // namespace quarn
