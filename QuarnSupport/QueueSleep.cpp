#include "QuarnSupport/QueueSleep.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quarn {

void sleepOn(MainQueue& queue, double seconds, const CancelToken& token) {
    struct Wait {
        std::mutex lock;
        std::condition_variable_any ended;
        bool done = false;
    };
    // Shared with the timer job, which may still run after an early, cancelled return.
    auto wait = std::make_shared<Wait>();
    auto timer = queue.postAfter(std::chrono::duration<double>(seconds), [wait] {
        {
            std::lock_guard guard(wait->lock);
            wait->done = true;
        }
        wait->ended.notify_all();
    });
    {
        std::unique_lock guard(wait->lock);
        wait->ended.wait(guard, token.stopToken(), [&] { return wait->done; });
    }
    timer.cancel();
}

} // namespace quarn
