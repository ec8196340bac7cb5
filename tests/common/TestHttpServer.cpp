/*
 * Runs an HTTP server on a loopback port in its own thread and records requests before they are
 * routed. The constructor binds, so the port and url are known before start, which launches the
 * listening thread and waits for it to run. The request list is shared between the server's
 * threads and the test under a mutex. Stopping raises a flag that waitUntil polls, then ends the
 * server and joins the thread.
 */
#include "common/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quarntest {

std::string SeenRequest::header(const std::string& name) const {
    for (auto& [key, value] : headers) {
        // Header names are compared without regard to case; of repeated headers the first one
        // found counts.
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

TestHttpServer::TestHttpServer() {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.path, request.headers});
        }
        // The parsed ranges would make the library cut bodies and pick 206 on its own; the request object
        // itself is not const, only this view of it.
        const_cast<httplib::Request&>(request).ranges.clear();
        // Unhandled passes the request on to the handlers registered on server().
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
}

TestHttpServer::~TestHttpServer() {
    stop();
}

void TestHttpServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    waitUntil([this] { return server_.is_running(); }, std::chrono::seconds(30));
}

void TestHttpServer::stop() {
    // Set before the join so that handlers blocked in waitUntil give up; otherwise the join could
    // last until their limit. A second call, as from the destructor after an explicit stop, finds
    // no thread to join.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool TestHttpServer::waitUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested first, so one that already holds gives true even while stopping or
    // with a zero limit.
    while (!condition()) {
        if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<SeenRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, and getsockname then reads the choice back into
    // address. The socket never listens.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace quarntest
