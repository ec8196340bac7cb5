#include "OTAUpdate/UpdateIdleGate.h"

#include <memory>

namespace ota::UpdateIdleGate {

namespace {

struct IdleWait : std::enable_shared_from_this<IdleWait> {
    IdleWait(quarn::MainQueue& queue, double poll, double deadline, std::function<bool()> isBusy,
             std::function<void(Outcome)> done)
        : queue(queue), poll(poll), deadline(deadline), isBusy(std::move(isBusy)), done(std::move(done)) {}

    void ask() {
        if (!isBusy || !isBusy()) return finish(Outcome::idle);
        // The deadline is looked at only after a busy answer, so the wait ends at the first question at
        // or after it.
        if (queue.now() >= deadline) return finish(Outcome::timedOut);
        // The job keeps the wait alive until it has run.
        queue.postAfter(std::chrono::duration<double>(poll), [self = shared_from_this()] { self->ask(); });
    }

    void finish(Outcome outcome) {
        auto receiver = std::move(done);
        isBusy = nullptr;
        if (receiver) receiver(outcome);
    }

    quarn::MainQueue& queue;
    double poll;
    double deadline;
    std::function<bool()> isBusy;
    std::function<void(Outcome)> done;
};

} // namespace

void wait(quarn::MainQueue& queue, std::chrono::duration<double> poll, std::chrono::duration<double> limit,
          std::function<bool()> isBusy, std::function<void(Outcome)> done) {
    quarn::requireMainThread(queue, "UpdateIdleGate::wait");
    auto idleWait = std::make_shared<IdleWait>(queue, poll.count(), queue.now() + limit.count(),
                                               std::move(isBusy), std::move(done));
    idleWait->ask();
}

} // namespace ota::UpdateIdleGate
