#include "QuarnSupport/TaskContext.h"

namespace quarn {

namespace {
thread_local TaskContext* installed = nullptr;

// Outside any task nobody may cancel the process-wide context: its token ignores cancel().
const TaskContext& rootContext() {
    static const TaskContext root{CancelToken::never(), {}};
    return root;
}
} // namespace

const TaskContext& TaskContext::current() {
    return installed ? *installed : rootContext();
}

TaskContext TaskContext::forChild() {
    TaskContext context = current();
    context.token = context.token.child();
    return context;
}

TaskContextScope::TaskContextScope(TaskContext context)
    : previous_(installed), context_(std::move(context)) {
    installed = &context_;
}

TaskContextScope::~TaskContextScope() {
    installed = previous_;
}

} // namespace quarn
