/*
 * Reserves a loopback port by binding a TCP socket without listening on it, and keeps it until
 * release or destruction.
 */
#include "common/ClosedPort.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarntest {

ClosedPort::ClosedPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero lets the kernel pick a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket_);
        throw std::runtime_error("bind failed");
    }
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    release();
}

void ClosedPort::release() {
    if (socket_ >= 0) ::close(socket_);
    // Makes a second release, or the destructor after one, do nothing.
    socket_ = -1;
}

} // namespace quarntest
