#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"

namespace quarn {

// One piece of work per key at a time (one download per repository, one migration per application).
// A caller for a key whose work is under way waits for that work and gets its result or failure; once
// the work has ended (however it ended), the next call starts it afresh. The work runs as its own task with
// the task-local values of the caller that started it; no caller's cancellation cancels it, only the
// program's shutdown.
template <typename Key, typename T> class SingleFlight {
  public:
    enum class Waiting {
        // A caller whose own task is cancelled stops waiting with CancellationError.
        untilCancelled,
        // Callers wait for the shared result even when their own task is cancelled.
        toTheEnd,
    };

    explicit SingleFlight(Waiting waiting = Waiting::untilCancelled)
        : waiting_(waiting), registry_(std::make_shared<Registry>()) {}

    // Starts the work for `key` or joins the one under way, and waits for its result.
    T run(const Key& key, std::function<T()> work) {
        Task<T> task = join(key, std::move(work));
        if (waiting_ == Waiting::toTheEnd) return task.get(CancelToken::never());
        return task.get(CancelToken::current());
    }

    // Starts the work for `key` or joins the one under way, without waiting.
    Task<T> join(const Key& key, std::function<T()> work) {
        Task<T> task;
        {
            std::lock_guard lock(registry_->mutex);
            if (auto found = registry_->tasks.find(key); found != registry_->tasks.end())
                return found->second;
            // Cancelled by nothing but the program's shutdown.
            TaskContext context{CancelToken::detached(), TaskContext::current().locals};
            task = Task<T>::run(std::move(context), std::move(work));
            registry_->tasks.emplace(key, task);
        }
        // Registered after the entry (outside the lock: it runs at once when the work has ended already), so
        // the entry goes once the work has ended in any way, also when it never ran.
        task.whenDone(
            [weak = std::weak_ptr<Registry>(registry_), key, token = task.token()](std::exception_ptr) {
                auto registry = weak.lock();
                if (!registry) return;
                std::lock_guard lock(registry->mutex);
                auto found = registry->tasks.find(key);
                if (found != registry->tasks.end() && found->second.token() == token)
                    registry->tasks.erase(found);
            });
        return task;
    }

    // The work under way at this moment.
    std::vector<Task<T>> tasks() const {
        std::lock_guard lock(registry_->mutex);
        std::vector<Task<T>> running;
        for (const auto& [key, task] : registry_->tasks)
            running.push_back(task);
        return running;
    }

    // Keys whose work is under way.
    size_t inFlight() const {
        std::lock_guard lock(registry_->mutex);
        return registry_->tasks.size();
    }

  private:
    struct Registry {
        std::mutex mutex;
        std::map<Key, Task<T>> tasks;
    };

    Waiting waiting_;
    std::shared_ptr<Registry> registry_;
};

} // namespace quarn
