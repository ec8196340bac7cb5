#include "Dravik/UI/Components/RunBinding.h"

#include <QPointer>

#include "VelCore/Run/RunState.h"

namespace dravik {

RunBinding::RunBinding(QObject* owner, std::function<void()> refresh)
    : QObject(owner), refresh_(std::move(refresh)) {}

void RunBinding::watch(const vel::RunState& state) {
    watch(state.current());
    watch(state.status());
    watch(state.calls());
    watch(state.outputs());
    watch(state.folder());
    watch(state.message());
    watch(state.presenterAlerts());
    watch(state.awaited());
    watch(state.stale());
    watch(state.runs());
}

void RunBinding::schedule() {
    if (pending_) return;
    pending_ = true;
    // Through the main queue, behind the deliveries already waiting there: a burst that spans several of
    // the queue's batches still ends in one refresh.
    quarn::MainQueue::shared().post([binding = QPointer<RunBinding>(this)] {
        if (binding) binding->flush();
    });
}

void RunBinding::flush() {
    if (!pending_) return;
    pending_ = false;
    ++refreshes_;
    if (refresh_) refresh_();
}

} // namespace dravik
