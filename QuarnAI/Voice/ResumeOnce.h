#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

// Ends one wait for whichever party gets there first: the end of a synthesis or its watchdog. Any thread
// may call any member.
class ResumeOnce {
  public:
    // Ends the wait. True for the call that ended it; every later call does nothing and gives false.
    bool resume();
    // Blocks until resumed or until `timeout` has passed; in the latter case the watchdog resumes it
    // itself, so a late resume() does nothing. True when something else resumed it first. Throws
    // CancellationError when `token` is cancelled.
    bool wait(std::chrono::duration<double> timeout, const CancelToken& token);
    bool isSpent() const;

  private:
    mutable std::mutex lock_;
    std::condition_variable_any resumed_;
    bool spent_ = false;
};

} // namespace quarn
