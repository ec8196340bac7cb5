#pragma once

#include <memory>
#include <thread>

#include "QuarnSupport/MainQueue.h"

class QObject;
class QTimer;

namespace dravik {

// The main queue on the Qt event loop: jobs posted from any thread run on the thread that made the queue
// (the GUI thread), timers in due order. Its clock counts through suspend, as the design's continuous
// clock does, so a timed snapshot after a lid close is due at once.
class QtMainQueue : public quarn::TimerQueueBase {
  public:
    // Made on the GUI thread after the QApplication.
    QtMainQueue();
    ~QtMainQueue() override;

    // Makes the queue and installs it as MainQueue::shared(); call once at start, before anything posts.
    static std::shared_ptr<QtMainQueue> install();

    bool isMainThread() const override;
    double now() const override;

  private:
    void wake() override;
    // Runs the jobs that are due, then sets the timer for the next one.
    void drain();

    std::thread::id mainThread_;
    double start_;
    std::unique_ptr<QObject> context_;
    QTimer* timer_;
};

} // namespace dravik
