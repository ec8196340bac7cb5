#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"
#include "VelCore/Run/ModelJob.h"

namespace vel {

class EngineHub;

// Drops a model from the local server's memory; never throws.
using UnloadModel = std::function<void(const std::string& tag)>;

// The unload the multi-engine runs pass: asks the hub's server to drop `tag` from memory and swallows every
// failure, so an unload never turns a job's success into a failure or changes its error.
void unloadModelQuietly(const EngineHub& hub, const std::string& tag);

// Cancels every task of the list, in list order. Only marks them: each job ends with its cancellation.
template <typename Result> void cancelEach(const std::vector<quarn::Task<Result>>& tasks) {
    for (const auto& task : tasks) {
        if (task.isValid()) task.cancel();
    }
}

namespace detail {

// The unload after a job: under a fresh token when the job's own was cancelled, so that the model still
// leaves memory before the error passes down the chain.
inline void unloadAfter(const UnloadModel& unload, const std::string& tag, bool fresh) {
    if (!unload) return;
    if (!fresh) {
        unload(tag);
        return;
    }
    quarn::TaskContext context = quarn::TaskContext::current();
    context.token = quarn::CancelToken::detached().child();
    quarn::TaskContextScope scope(std::move(context));
    unload(tag);
}

// The body of one chained task: waits for the one before it and passes its failure on without running;
// then runs the job and, unless it is the chain's last, unloads its model whatever the job's end.
template <typename Result>
Result runAfter(const std::optional<quarn::Task<Result>>& previous, const ModelJob<Result>& job, bool isLast,
                const UnloadModel& unload) {
    // The previous job's end is awaited even when this task is cancelled, so that its model has left
    // memory before anything passes down the chain.
    if (previous) (void)previous->get(quarn::CancelToken::never());
    bool unloads = !isLast && job.tag.has_value();
    std::optional<Result> result;
    try {
        result.emplace(job.run());
    } catch (...) {
        if (unloads) detail::unloadAfter(unload, *job.tag, true);
        throw;
    }
    if (unloads) detail::unloadAfter(unload, *job.tag, false);
    return std::move(*result);
}

} // namespace detail

// One task per job, in job order, each a child of the calling task. Together: every job starts at once and
// nothing is unloaded. Otherwise the jobs with a tag form a chain sorted by size, smallest first (equal sizes
// keep their order): each waits for the one before it, fails with its error without running when it failed,
// and unloads its own model after its job unless it is the chain's last, so that at most one of their
// models is in use at a time. Jobs without a tag start at once beside the chain. Returns at once.
template <typename Result>
std::vector<quarn::Task<Result>> startEngineTasks(std::vector<ModelJob<Result>> jobs, bool together,
                                                  UnloadModel unload) {
    std::vector<std::optional<quarn::Task<Result>>> slots(jobs.size());
    if (!together) {
        std::vector<size_t> chain;
        for (size_t index = 0; index < jobs.size(); ++index) {
            if (jobs[index].tag) chain.push_back(index);
        }
        std::stable_sort(chain.begin(), chain.end(),
                         [&jobs](size_t left, size_t right) { return jobs[left].size < jobs[right].size; });
        std::optional<quarn::Task<Result>> previous;
        for (size_t position = 0; position < chain.size(); ++position) {
            size_t index = chain[position];
            bool isLast = position + 1 == chain.size();
            auto task = quarn::Task<Result>::run([previous, job = jobs[index], isLast, unload]() -> Result {
                return detail::runAfter(previous, job, isLast, unload);
            });
            slots[index] = task;
            previous = task;
        }
    }
    std::vector<quarn::Task<Result>> tasks;
    tasks.reserve(jobs.size());
    for (size_t index = 0; index < jobs.size(); ++index) {
        if (!slots[index]) slots[index] = quarn::Task<Result>::run(jobs[index].run);
        tasks.push_back(*slots[index]);
    }
    return tasks;
}

// Waits for the tasks and hands each result, with its index, to `each` in the order the tasks end. The first
// failure cancels every task and is thrown (results already handed on stay); a cancelled waiter cancels
// every task too.
template <typename Result>
void awaitEngineTasks(const std::vector<quarn::Task<Result>>& tasks,
                      const std::function<void(size_t index, Result result)>& each) {
    struct Finished {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<size_t> order;
    };
    auto finished = std::make_shared<Finished>();
    for (size_t index = 0; index < tasks.size(); ++index) {
        tasks[index].whenDone([finished, index](std::exception_ptr) {
            std::lock_guard lock(finished->mutex);
            finished->order.push_back(index);
            finished->changed.notify_all();
        });
    }
    const auto token = quarn::CancelToken::current();
    auto wake = token.onCancel([finished] {
        std::lock_guard lock(finished->mutex);
        finished->changed.notify_all();
    });
    for (size_t taken = 0; taken < tasks.size(); ++taken) {
        size_t index = 0;
        {
            quarn::WorkerPool::Blocking blocking;
            std::unique_lock lock(finished->mutex);
            finished->changed.wait(lock, [&] { return !finished->order.empty() || token.isCancelled(); });
            if (finished->order.empty()) {
                lock.unlock();
                cancelEach(tasks);
                token.throwIfCancelled();
            }
            index = finished->order.front();
            finished->order.pop_front();
        }
        std::optional<Result> result;
        try {
            result.emplace(tasks[index].get(quarn::CancelToken::never()));
        } catch (...) {
            cancelEach(tasks);
            throw;
        }
        each(index, std::move(*result));
    }
}

} // namespace vel
