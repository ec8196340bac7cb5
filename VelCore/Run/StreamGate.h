#pragma once

#include <mutex>

namespace vel {

// Keeps a streamed answer's partial texts, which hop to the main queue, from landing after its final text:
// a hop's check and its write, and the final write that closes the gate, take one lock, so a hop that passed
// its check before the close still writes before the final text.
//   auto gate = std::make_shared<StreamGate>();
//   onPartial: queue.post([gate, soFar] { gate->pass([&] { answer.setIfChanged(soFar); }); });
//   after the answer: gate->close([&] { answer.setIfChanged(final); });
class StreamGate {
  public:
    // Runs `write` unless the gate is closed.
    template <typename Write> void pass(Write&& write) {
        std::lock_guard lock(mutex_);
        if (!closed_) write();
    }
    // Closes the gate and runs `write`; later passes write nothing.
    template <typename Write> void close(Write&& write) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        write();
    }
    void close() {
        close([] {});
    }

  private:
    std::mutex mutex_;
    bool closed_ = false;
};

} // namespace vel
