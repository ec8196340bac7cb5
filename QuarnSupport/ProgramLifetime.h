#pragma once

#include <chrono>
#include <memory>

#include "QuarnSupport/MainQueue.h"

namespace quarn {

// The program's orderly end, owned by main():
//   int main() { quarn::ProgramLifetime program(std::make_shared<quarn::ThreadMainQueue>()); ... }
// Installs the shared main queue; at the end of main it cancels every task (through the root token,
// CancelReason::shutdown), closes the shared queue to further posts and waits, at most `joinLimit`, for
// the worker pool to run dry. A program that installs a queue with MainQueue::setShared alone gets the
// same shutdown at exit.
class ProgramLifetime {
  public:
    explicit ProgramLifetime(std::shared_ptr<MainQueue> queue,
                             std::chrono::duration<double> joinLimit = std::chrono::seconds(2));
    ~ProgramLifetime();
    ProgramLifetime(const ProgramLifetime&) = delete;
    ProgramLifetime& operator=(const ProgramLifetime&) = delete;

    // Cancels the root token, closes the shared queue and waits for the pool; true when the pool ran dry
    // in time. Only the first call does the work; later calls just wait, never past the end of the first
    // call's limit (main's end and the one at exit take one limit together).
    static bool shutdown(std::chrono::duration<double> joinLimit);
    static bool isShuttingDown();

  private:
    std::chrono::duration<double> joinLimit_;
};

} // namespace quarn
