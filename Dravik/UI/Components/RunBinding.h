#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"

namespace vel {
class RunState;
}

namespace dravik {

// Redraws a flow screen from its run: listens to any number of observables (the run's own fields and its
// RunState's) and calls `refresh` once per turn of the main queue, however many of them changed in it.
// Owned by the screen (a child object): its subscriptions and a pending refresh end with it. Main thread.
//
//   binding_ = new RunBinding(this, [this] { refresh(); });
//   binding_->watch(run->state());
//   binding_->watch(run->transcript());
class RunBinding : public QObject {
  public:
    RunBinding(QObject* owner, std::function<void()> refresh);

    // Schedules a refresh after each change of `model`.
    template <typename T> void watch(const quarn::Observable<T>& model) {
        subscriptions_.push_back(model.subscribe([this](const T&) { schedule(); }));
    }
    // Every observed field of the run's state: steps, statuses, calls, outputs, folder, message and alerts.
    void watch(const vel::RunState& state);

    // Asks for a refresh on the next turn of the main queue; asking again before it ran changes nothing.
    void schedule();
    bool isPending() const { return pending_; }
    // Runs a pending refresh now (tests, and a screen's constructor for its first picture).
    void flush();
    // How many refreshes ran.
    int refreshCount() const { return refreshes_; }

  private:
    std::function<void()> refresh_;
    std::vector<quarn::Subscription> subscriptions_;
    bool pending_ = false;
    int refreshes_ = 0;
};

// Acts on changes of one value seen at each refresh: remembers the last value, does nothing the first time
// (the screen is just shown) and calls `action` once per change after that. For "scroll to the new line when
// the transcript grows, not when the screen opens".
//
//   OnChange<size_t> lines_{[this](const size_t&) { scrollToEnd(); }};
//   ... in refresh(): lines_.update(transcript.size());
template <typename T> class OnChange {
  public:
    explicit OnChange(std::function<void(const T&)> action) : action_(std::move(action)) {}

    // Returns whether `action` ran.
    bool update(const T& value) {
        if (!last_) {
            last_.emplace(value);
            return false;
        }
        if (*last_ == value) return false;
        *last_ = value;
        if (action_) action_(value);
        return true;
    }
    const std::optional<T>& last() const { return last_; }

  private:
    std::function<void(const T&)> action_;
    std::optional<T> last_;
};

} // namespace dravik
