#include "QuarnSupport/TaskContext.h"

namespace quarn {

namespace {
thread_local TaskContext* installed = nullptr;

const TaskContext& rootContext() {
    static const TaskContext root;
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
