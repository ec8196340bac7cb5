#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

// Child tasks of the current task, at most `maxConcurrent` running at once; the rest wait their turn in
// the order added. The first failure cancels the others. Destroying the group cancels what is left and
// waits for the running tasks, so they may use what the creator's scope owns.
//   TaskGroup fetches(6);
//   for (auto& file : files) fetches.add([&file] { fetch(file); });
//   fetches.waitAll();
class TaskGroup {
  public:
    explicit TaskGroup(size_t maxConcurrent = std::numeric_limits<size_t>::max(),
                       WorkerPool& pool = WorkerPool::shared());
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Adds work that runs with the task-local values of the caller and the group's token. Work added to a
    // cancelled group never runs.
    void add(std::function<void()> work);

    // Waits until every task added so far has ended; throws the first failure. Work that never ran
    // because the group was cancelled counts as a CancellationError. Once `waiter` is cancelled the wait
    // ends with CancellationError (cancelling the creator cancels the group's tasks too). Work that has not
    // started runs on the waiting thread, so a full pool cannot hold the group up.
    void waitAll(const CancelToken& waiter = CancelToken::current());

    // Cancels the running tasks and drops the waiting ones.
    void cancelAll();

    // Cancelled with the creating task, by cancelAll() or by the first failure.
    const CancelToken& token() const;

  private:
    struct State;
    struct Pending {
        std::function<void()> work;
        TaskContext context;
    };
    static void start(const std::shared_ptr<State>& state, Pending pending);
    static void fail(const std::shared_ptr<State>& state, std::exception_ptr error);

    std::shared_ptr<State> state_;
};

} // namespace quarn
