#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/WorkerPool.h"

namespace vel {

// A set's pages read ahead on worker tasks of their own, at most one a core at a time and at most that
// many beyond the page taken last, and handed over one after another in page order, so that whoever takes
// them sees the same order as a reading of one page after another. The reading runs as a child of the task
// that made it: cancelling that task, or destroying this, drops the pages not started; a page being read
// finishes first.
template <typename Page> class PagesAhead {
  public:
    // `read(index)` reads page `index` on a worker thread; what it throws is thrown by take(index).
    PagesAhead(size_t count, std::function<Page(size_t)> read, size_t ahead = defaultAhead())
        : pool_(std::max<size_t>(1, ahead)), read_(std::move(read)), ahead_(std::max<size_t>(1, ahead)) {
        tasks_.resize(count);
        for (size_t index = 0; index < std::min(count, ahead_); ++index)
            start(index);
    }

    ~PagesAhead() {
        for (const auto& task : tasks_) {
            if (task.isValid()) task.cancel();
        }
    }

    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // Page `index`, once read; pages are taken in order, each once. Throws the page's failure, or
    // CancellationError once the taker is cancelled.
    Page take(size_t index) {
        for (size_t next = index; next < std::min(tasks_.size(), index + ahead_ + 1); ++next) {
            if (!tasks_[next].isValid()) start(next);
        }
        quarn::Task<Page> task = tasks_.at(index);
        tasks_[index] = {};
        return task.get();
    }

    // One page a core.
    static size_t defaultAhead() { return std::max(1U, std::thread::hardware_concurrency()); }

  private:
    void start(size_t index) {
        tasks_[index] = quarn::Task<Page>::run(
            quarn::TaskContext::forChild(), [read = read_, index] { return read(index); }, pool_);
    }

    // Declared first, destroyed last: its destruction waits for the pages being read.
    quarn::WorkerPool pool_;
    std::function<Page(size_t)> read_;
    size_t ahead_;
    std::vector<quarn::Task<Page>> tasks_;
};

} // namespace vel
