#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarntest {

// A request as the test server saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;

    // The header's value, or "" when absent.
    std::string header(const std::string& name) const;
};

// A real HTTP server on 127.0.0.1 at an ephemeral port. Register handlers on `server()`, then `start()`.
// Ranges are never answered by the library itself: handlers read the "Range" header and reply as they
// choose. Handlers that hold a connection open wait with `waitUntil`, which gives up when the server stops.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    // Waits until `condition` holds; false when the server is stopping or `limit` passed first.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    std::vector<SeenRequest> requests() const;
    size_t requestCount() const;

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
};

// A loopback port on which nothing listens (bound once, then released).
int closedPort();

} // namespace quarntest
