#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The system's TCP sockets as the kernel lists them (/proc/net/tcp, /proc/net/tcp6) and the processes that
// hold them (/proc/PID/fd), for this program's network namespace. Stateless; every call may run on any
// thread. Failures give an empty or false answer.
namespace quarn::SocketTable {

// A socket in the LISTEN state.
struct Listener {
    uint64_t inode = 0;
    // Its owner as the kernel records it, whichever user that is: a socket of another user's program is
    // named here even though that program's open files cannot be looked into.
    uid_t uid = 0;

    bool operator==(const Listener&) const = default;
};

// The sockets listening on `port` that take a connection made to `address` (an IPv4 or IPv6 address as
// text, "127.0.0.1", "::1"): those bound to that address, to the wildcard of its family, and for IPv4 those
// bound to the IPv6 wildcard or to the address mapped into IPv6. Nothing for an address that is not one.
std::vector<Listener> listeners(const std::string& address, int port);

// Whether process `pid` holds the socket among its open files; false when they cannot be read (another
// user's process, one that has ended).
bool holds(pid_t pid, uint64_t inode);

// Every process whose open files can be read that holds the socket, in the system's order.
std::vector<pid_t> holders(uint64_t inode);

} // namespace quarn::SocketTable
