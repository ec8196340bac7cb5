/*
 * Serves an unbounded chunked reply and counts what went out, so a test can tell whether a client
 * stopped reading. The handler and the test's object share one atomic state.
 */
#include "common/EndlessStream.h"

#include <fstream>
#include <sstream>

namespace quarntest {

namespace {

// The largest of the three sizes in /proc/sys/net/ipv4/<name> ("4096 131072 6291456").
int64_t largestBuffer(const char* name) {
    std::ifstream in(std::string("/proc/sys/net/ipv4/") + name);
    int64_t least = 0;
    int64_t usual = 0;
    int64_t most = 0;
    in >> least >> usual >> most;
    // Falls back to 64 MiB when the three figures cannot be read.
    return in ? most : int64_t{64} << 20;
}

// Far beyond what curl reads into its own buffer at once.
constexpr int64_t kClientBufferBytes = 1 << 20;

} // namespace

EndlessStream::EndlessStream() : state_(std::make_shared<State>()) {}

void EndlessStream::serve(httplib::Server& server, const std::string& path) {
    // Captures the shared state, not `this`, so the handler may outlive the EndlessStream.
    server.Get(path, [state = state_](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [state](size_t, httplib::DataSink& sink) {
            static const std::string chunk(chunkBytes, 'z');
            if (!sink.write(chunk.data(), chunk.size())) {
                state->ended = true;
                return false;
            }
            // Counted only after a successful write.
            state->sent += static_cast<int64_t>(chunk.size());
            return true;
        });
    });
}

int64_t EndlessStream::inFlightBound() {
    // With maxima of 4 MiB and 6 MiB the bound is 4194304 + 6291456 + 1048576 + 65536 = 11599872
    // bytes.
    return largestBuffer("tcp_wmem") + largestBuffer("tcp_rmem") + kClientBufferBytes +
           static_cast<int64_t>(chunkBytes);
}

} // namespace quarntest
