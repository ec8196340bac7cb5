/*
 * Each token is a shared State that pairs a std::stop_source with the first reason given. A child
 * registers a stop callback on its parent's source, so a cancel runs down the tree on the thread
 * that asked for it, and each level copies the reason of the one above. Deadlines wait in one
 * time-ordered map served by a single detached thread, which cancels a state along the same path
 * as any other caller. The timer thread's mutex guards that map and each state's iterator into it;
 * everything else relies on the atomic reason and the stop source.
 */
#include "QuarnSupport/CancelToken.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "QuarnSupport/TaskContext.h"

namespace quarn {

const char* CancellationError::what() const noexcept {
    switch (reason_) {
    case CancelReason::deadline:
        return "제한 시간이 지나 작업을 멈췄다";
    case CancelReason::shutdown:
        return "프로그램을 끝내느라 작업을 멈췄다";
    case CancelReason::cancelled:
        break;
    }
    return "작업이 취소되었다";
}

struct CancelToken::State {
    using Timers = std::multimap<Clock::time_point, std::weak_ptr<State>>;

    // The default argument gives a working stop state; never() passes a source built without one
    // instead.
    explicit State(std::stop_source source = {}) : source(std::move(source)) {}
    ~State() {
        // Before the members go: the parent's callback may be running on another thread right now.
        parentRegistration.reset();
        disarm();
    }

    std::stop_source source;
    // The enumerators start at 0, so -1 can stand for "no reason yet".
    std::atomic<int> reason{-1};
    // False for the root: only the program's shutdown cancels it.
    bool userCancellable = true;
    // Keeps the ancestors alive: the callback made in child() and the walk in isWithin() use plain
    // pointers to them.
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;
    CancelRegistration parentRegistration;

    // Guarded by the timer mutex.
    std::optional<Timers::iterator> timer;

    void cancel(CancelReason why) {
        // A source made from nostopstate ends here, so never() does not even record a reason.
        if (!source.stop_possible()) return;
        int none = -1;
        // Stored before the stop is requested, so whoever sees the stop can already read the
        // reason. The exchange succeeds only from -1: a deadline followed by a user's cancel stays
        // a deadline.
        reason.compare_exchange_strong(none, static_cast<int>(why));
        source.request_stop();
    }

    // One thread for every deadline of the program; never destroyed, so tokens may outlive main.
    struct TimerThread {
        std::mutex mutex;
        std::condition_variable wake;
        Timers timers;
        bool running = false;

        // Holds the mutex except while waiting or cancelling, and looks at the front of the map
        // again after each wake. If it sleeps towards an entry 10 s away and arm() adds one 3 s
        // away, the notification restarts the pass and it waits for the nearer one.
        void loop() {
            std::unique_lock lock(mutex);
            for (;;) {
                if (timers.empty()) {
                    wake.wait(lock);
                    continue;
                }
                auto due = timers.begin()->first;
                if (Clock::now() < due) {
                    wake.wait_until(lock, due);
                    continue;
                }
                auto node = timers.extract(timers.begin());
                auto state = node.mapped().lock();
                if (!state) continue;
                state->timer.reset();
                // Cancelling runs the registered callbacks on this thread, and they may create or
                // drop tokens with deadlines, which needs this same mutex.
                lock.unlock();
                state->cancel(CancelReason::deadline);
                // The last reference may go here; its destructor takes the lock.
                state.reset();
                lock.lock();
            }
        }
    };

    static TimerThread& timerThread() {
        static auto* thread = new TimerThread();
        return *thread;
    }

    static void arm(const std::shared_ptr<State>& state, Clock::time_point due) {
        auto& clock = timerThread();
        std::lock_guard lock(clock.mutex);
        // Decided before the insertion. A deadline equal to the current front needs no wake-up,
        // since the thread already wakes at that moment.
        bool earliest = clock.timers.empty() || due < clock.timers.begin()->first;
        state->timer = clock.timers.emplace(due, state);
        if (!clock.running) {
            clock.running = true;
            // Started with the first deadline of the program. The detached thread can keep its
            // reference because the TimerThread is never deleted.
            std::thread([&clock] { clock.loop(); }).detach();
        }
        if (earliest) clock.wake.notify_one();
    }

    void disarm() {
        auto& clock = timerThread();
        std::lock_guard lock(clock.mutex);
        if (!timer) return;
        clock.timers.erase(*timer);
        timer.reset();
    }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::never() {
    return CancelToken(std::make_shared<State>(std::stop_source(std::nostopstate)));
}

const CancelToken& CancelToken::root() {
    // Allocated once and never deleted, so code that runs during static destruction can still use
    // it.
    static const auto* root = [] {
        auto state = std::make_shared<State>();
        state->userCancellable = false;
        return new CancelToken(std::move(state));
    }();
    return *root;
}

CancelToken CancelToken::detached() {
    return root().child();
}

void CancelToken::cancelRoot() const {
    // Goes straight to the state and so passes by the userCancellable test that makes cancel() do
    // nothing on the root.
    state_->cancel(CancelReason::shutdown);
}

void CancelToken::cancel(CancelReason reason) const {
    if (state_->userCancellable) state_->cancel(reason);
}

bool CancelToken::isCancelled() const {
    return state_->source.stop_requested();
}

std::optional<CancelReason> CancelToken::reason() const {
    if (!isCancelled()) return std::nullopt;
    int reason = state_->reason.load();
    // Cancelled through the stop source alone (never happens from outside), counts as a plain cancel.
    return reason < 0 ? CancelReason::cancelled : static_cast<CancelReason>(reason);
}

void CancelToken::throwIfCancelled() const {
    if (auto why = reason()) throw CancellationError(*why);
}

std::stop_token CancelToken::stopToken() const {
    return state_->source.get_token();
}

bool CancelToken::canBeCancelled() const {
    return state_->source.stop_possible();
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const {
    // On the heap because a stop_callback can be neither copied nor moved, while a registration
    // has to be handed on.
    return std::make_unique<std::stop_callback<std::function<void()>>>(state_->source.get_token(),
                                                                       std::move(callback));
}

CancelToken CancelToken::child() const {
    auto state = std::make_shared<State>();
    state->parent = state_;
    // The inherited deadline gets no timer of its own: the ancestor that armed it cancels this
    // child through the callback below.
    state->deadline = state_->deadline;
    // The callback only runs while the child's state exists: its destructor unregisters it first.
    State* raw = state.get();
    const State* parent = state_.get();
    // Plain pointers, because the child's state owns this callback and a shared_ptr to itself
    // would keep it alive for good. If the parent is already cancelled the callback runs right
    // here, and the child is returned cancelled.
    state->parentRegistration = onCancel([raw, parent] {
        int why = parent->reason.load();
        raw->cancel(why < 0 ? CancelReason::cancelled : static_cast<CancelReason>(why));
    });
    return CancelToken(std::move(state));
}

CancelToken CancelToken::child(Clock::time_point deadline) const {
    CancelToken made = child();
    auto& state = made.state_;
    // The earlier deadline wins. Under a parent that ends at 5 s, asking for 8 s returns the plain
    // child, which still ends at 5 s; asking for 3 s arms a timer.
    if (state->deadline && *state->deadline <= deadline) return made;
    state->deadline = deadline;
    // A time-out of zero, a negative one or NaN lands here, so the token comes back cancelled
    // without involving the timer thread.
    if (deadline <= Clock::now()) {
        state->cancel(CancelReason::deadline);
    } else {
        State::arm(state, deadline);
    }
    return made;
}

CancelToken CancelToken::child(std::chrono::duration<double> timeout) const {
    return child(Clock::now() + clampedWait(timeout));
}

std::optional<CancelToken::Clock::time_point> CancelToken::deadline() const {
    return state_->deadline;
}

bool CancelToken::isWithin(const CancelToken& ancestor) const {
    for (const State* state = state_.get(); state; state = state->parent.get()) {
        if (state == ancestor.state_.get()) return true;
    }
    return false;
}

CancelToken CancelToken::current() {
    return TaskContext::current().token;
}

std::chrono::steady_clock::duration clampedWait(std::chrono::duration<double> duration) {
    constexpr double century = 100.0 * 365 * 24 * 3600;
    double seconds = duration.count();
    // NaN compares false with everything, so the test against 0 alone would let it through.
    if (std::isnan(seconds) || seconds <= 0) return std::chrono::steady_clock::duration::zero();
    // A century is about 3.15e18 ns, below the signed 64-bit limit of about 9.22e18, which leaves
    // room to add the result to the current time.
    seconds = std::min(seconds, century);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

void sleepFor(std::chrono::duration<double> duration, const CancelToken& token) {
    token.throwIfCancelled();
    auto wait = clampedWait(duration);
    if (wait == wait.zero()) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so spurious wake-ups do not end the sleep; only the time or a
    // stop request does. The check afterwards tells the two apart.
    wake.wait_until(lock, token.stopToken(), std::chrono::steady_clock::now() + wait, [] { return false; });
    token.throwIfCancelled();
}

} // namespace quarn
