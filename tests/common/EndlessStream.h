#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>

namespace quarntest {

// A reply that never ends: chunks sent for as long as the client reads, with no length announced, and a
// count of what went out. Served by a test server at a path of its choosing.
class EndlessStream {
  public:
    EndlessStream();

    // Adds the reply at `path`; before the server starts.
    void serve(httplib::Server& server, const std::string& path);
    // Bytes handed to the connection so far.
    int64_t sent() const { return state_->sent; }
    // A write failed: the client went away.
    bool ended() const { return state_->ended; }

    // The most that can have gone out past the point where the client stopped reading: what the kernel's
    // socket buffers of both ends hold at most (the third figures of tcp_wmem and tcp_rmem), the client's
    // own read buffer and a chunk.
    static int64_t inFlightBound();

    static constexpr size_t chunkBytes = 64 * 1024;

  private:
    struct State {
        std::atomic<int64_t> sent = 0;
        std::atomic<bool> ended = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace quarntest
