#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"

namespace quarn {

// An unbounded stream from any number of producers to one consumer. The Channel object is the consumer's
// end: when it is cancelled or destroyed, or its reader's task is cancelled, the producers' token is
// cancelled so they stop. A slow consumer never stalls a producer.
//   auto chunks = Channel<std::string>::produce([](const Channel<std::string>::Sender& out) {
//       while (...) out.send(readChunk(CancelToken::current()));
//   });
//   for (auto& chunk : chunks) ...
template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> buffer;
        bool finished = false;
        bool consumerGone = false;
        std::exception_ptr error;
        CancelToken producerToken;
    };

public:
    // A producer's end; copies share the channel and keep no consumer alive.
    class Sender {
    public:
        // False when the value was dropped: the stream has ended or nobody reads any more.
        bool send(T value) const {
            std::lock_guard lock(state_->mutex);
            if (state_->finished || state_->consumerGone) return false;
            state_->buffer.push_back(std::move(value));
            state_->changed.notify_all();
            return true;
        }

        // Ends the stream after the values already sent. Only the first end counts.
        void finish() const { finish(nullptr); }
        // Ends the stream with `error`, which the consumer receives after the values already sent.
        void finish(std::exception_ptr error) const {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return;
            state_->finished = true;
            state_->error = std::move(error);
            state_->changed.notify_all();
        }

        // Cancelled once the consumer has gone; producers pass it to their blocking calls.
        const CancelToken& token() const { return state_->producerToken; }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // `producerToken` defaults to a child of the current task's token, so cancelling the task that made
    // the channel stops its producers as well.
    explicit Channel(CancelToken producerToken = CancelToken::current().child())
        : state_(std::make_shared<State>()) {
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
    // token. The stream ends when the body returns, or with the body's failure, unless the body ended it.
    static Channel produce(std::function<void(const Sender&)> body) {
        Channel channel;
        TaskContext context = TaskContext::current();
        context.token = channel.producerToken();
        Task<void>::run(std::move(context), [sender = channel.sender(), body = std::move(body)] {
            std::exception_ptr failure;
            try {
                body(sender);
            } catch (...) {
                failure = std::current_exception();
            }
            // Handed over outside the handler and without keeping a reference, so the error is never
            // touched on this thread once the consumer can see it.
            sender.finish(std::move(failure));
        });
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
        std::unique_lock lock(state_->mutex);
        bool ready = state_->changed.wait(lock, token.stopToken(), [this] {
            return !state_->buffer.empty() || state_->finished || state_->consumerGone;
        });
        if (!ready) {
            lock.unlock();
            cancel();
            throw CancellationError();
        }
        if (!state_->buffer.empty()) {
            std::optional<T> value(std::move(state_->buffer.front()));
            state_->buffer.pop_front();
            return value;
        }
        if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
        return std::nullopt;
    }

    // Stops reading: buffered values are dropped, later sends are refused and the producers are cancelled.
    void cancel() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->consumerGone = true;
            dropped.swap(state_->buffer);
            state_->changed.notify_all();
        }
        // Outside the lock: cancelling runs the producers' callbacks on this thread.
        state_->producerToken.cancel();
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
    std::shared_ptr<State> state_;
};

} // namespace quarn
