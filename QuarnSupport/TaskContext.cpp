#include "QuarnSupport/TaskContext.h"

namespace quarn {

namespace {
thread_local TaskContext* installed = nullptr;

} // namespace

// Outside any task the token is the program's root: it ignores cancel(), so one stray cancel cannot
// poison every later task, and only the shutdown cancels it.
const TaskContext& TaskContext::rootContext() {
    static const auto* root = new TaskContext{CancelToken::root(), {}};
    return *root;
}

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
