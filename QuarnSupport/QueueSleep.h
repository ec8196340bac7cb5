#pragma once

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"

namespace quarn {

// Waits `seconds` on `queue`'s clock (a test's queue moves it by hand), off the queue's own thread; a
// cancellation of `token` ends the wait early without throwing.
void sleepOn(MainQueue& queue, double seconds, const CancelToken& token = CancelToken::current());

} // namespace quarn
