#pragma once

#include <chrono>
#include <functional>

#include "QuarnSupport/MainQueue.h"

namespace ota::UpdateIdleGate {

enum class Outcome { idle, timedOut };

// Waits, on the queue's clock, until the application is not busy, for a bounded time. `isBusy` is asked at
// once and then every `poll` after the previous answer; a false answer ends the wait with idle, a true
// answer at or after the deadline (now + `limit`) with timedOut. Both the probe and `done` run on the queue's
// thread; when the first answer ends the wait, `done` runs within this call, without a sleep. Call on the
// queue's thread. Nothing cancels the wait: a probe that stops caring answers false.
void wait(quarn::MainQueue& queue, std::chrono::duration<double> poll, std::chrono::duration<double> limit,
          std::function<bool()> isBusy, std::function<void(Outcome)> done);

} // namespace ota::UpdateIdleGate
