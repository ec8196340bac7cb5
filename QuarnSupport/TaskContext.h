#pragma once

#include <map>
#include <memory>
#include <optional>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

// What a task carries with it: its cancellation token and its task-local values.
// Captured when a task is created and installed on the thread that runs it.
struct TaskContext {
    CancelToken token;
    std::map<const void*, std::shared_ptr<const void>> locals;

    // The context of the task running on this thread; outside any task one without locals whose token
    // only the program's shutdown cancels.
    static const TaskContext& current();

    // A context for a child task: same locals, a child token of the current one.
    static TaskContext forChild();

  private:
    static const TaskContext& rootContext();
};

// Installs a context on the current thread for the lifetime of the scope.
class TaskContextScope {
  public:
    explicit TaskContextScope(TaskContext context);
    ~TaskContextScope();
    TaskContextScope(const TaskContextScope&) = delete;
    TaskContextScope& operator=(const TaskContextScope&) = delete;

  private:
    TaskContext* previous_;
    TaskContext context_;
};

// A value bound to the current task and inherited by the tasks it creates.
//   static TaskLocal<std::filesystem::path> rootOverride;
//   { auto scope = rootOverride.bind(path); ... rootOverride.get() ... }
template <typename T> class TaskLocal {
  public:
    std::optional<T> get() const {
        const auto& locals = TaskContext::current().locals;
        auto found = locals.find(this);
        if (found == locals.end() || !found->second) return std::nullopt;
        return *static_cast<const T*>(found->second.get());
    }

    // Binds `value` for the current thread until the returned scope ends.
    [[nodiscard]] TaskContextScope bind(T value) const {
        TaskContext context = TaskContext::current();
        context.locals[this] = std::make_shared<const T>(std::move(value));
        return TaskContextScope(std::move(context));
    }
};

} // namespace quarn
