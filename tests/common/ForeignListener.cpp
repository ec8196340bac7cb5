/*
 * Runs a small HTTP listener in a forked child, optionally under another user, so that a port is
 * held by a process that is not the test. The parent makes and binds the socket, opens two log
 * files and forks; the child answers connections and appends what it sees. The files are the only
 * way back: the parent reads them for the received bytes and the connection count. The destructor
 * kills the child, reaps it and removes the folder.
 */
#include "common/ForeignListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarntest {

namespace fs = std::filesystem;

namespace {

// Content-Length must match the body, which is 20 bytes long; change both together.
constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n"
                          "Connection: close\r\n\r\n{\"version\":\"0.40.6\"}";
// The child's fixed descriptors, directly above the standard three, so that one close_range from 6
// upward drops everything else.
constexpr int kListener = 3;
constexpr int kReceived = 4;
constexpr int kMarks = 5;

// The child's whole life, in system calls only: it was forked from a program with threads.
[[noreturn]] void serve(int listener, int received, int marks, std::optional<uid_t> user) {
    // Moved to 100 and above first: if `received` were descriptor 3, putting the listener there
    // directly would close it. The high copies go with the close_range below.
    const int moved[3] = {::fcntl(listener, F_DUPFD, 100), ::fcntl(received, F_DUPFD, 100),
                          ::fcntl(marks, F_DUPFD, 100)};
    ::dup2(moved[0], kListener);
    ::dup2(moved[1], kReceived);
    ::dup2(moved[2], kMarks);
    // Nothing of the test program stays open in it: its servers' sockets are not this listener's.
    ::syscall(SYS_close_range, kMarks + 1, ~0U, 0);
    if (user) {
        const long group = static_cast<long>(*user);
        // Groups go before the user, because after giving up its user id the process may no longer
        // change them.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, group, group, group) != 0 ||
            ::syscall(SYS_setresuid, *user, *user, *user) != 0)
            ::_exit(1);
    }
    char buffer[4096];
    for (;;) {
        long client = ::syscall(SYS_accept4, kListener, nullptr, nullptr, 0);
        if (client < 0) {
            // An interrupted call or a client that left before being accepted does not end the
            // listener.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            ::_exit(1);
        }
        ::syscall(SYS_write, kMarks, "c", 1);
        bool answered = false;
        for (;;) {
            pollfd entry{static_cast<int>(client), POLLIN, 0};
            timespec wait{2, 0};
            // Two seconds without data, or an error, ends the connection. Clients are served one
            // at a time, so a silent one delays the next by that long.
            if (::syscall(SYS_ppoll, &entry, 1, &wait, nullptr, 0) <= 0) break;
            long count = ::syscall(SYS_read, client, buffer, sizeof buffer);
            if (count <= 0) break;
            ::syscall(SYS_write, kReceived, buffer, count);
            // Answers after the first read without parsing the request, then keeps reading so that
            // parts arriving later are recorded too. The size leaves out the terminating zero.
            if (!answered) ::syscall(SYS_write, client, kReply, sizeof kReply - 1);
            answered = true;
        }
        ::syscall(SYS_close, client);
    }
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ForeignListener::ForeignListener(int port, std::optional<uid_t> user) {
    // mkdtemp replaces the XXXXXX in this string with the name it chose.
    std::string pattern = (fs::temp_directory_path() / "foreign-listener-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // A socket's owner is the file-system user of the thread that makes it; that user is this thread's alone.
    if (user) {
        ::setfsuid(*user);
        // setfsuid answers the user in force before it, whether or not the change was allowed.
        if (static_cast<uid_t>(::setfsuid(*user)) != *user)
            throw std::runtime_error("cannot act as uid " + std::to_string(*user));
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Put back as soon as the socket exists, so the bind and the log files below are done as the
    // test's own user.
    if (user) ::setfsuid(::geteuid());
    if (listener < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port_ = ntohs(address.sin_port);
    // Opened before the fork because the child, once it is another user, could not open files with
    // mode 0600.
    int received = ::open((folder_ / "received").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int marks = ::open((folder_ / "connections").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The socket is already listening, so a client may connect before the child first runs. A
    // failed open takes the same path as a failed fork.
    pid_ = received < 0 || marks < 0 ? -1 : ::fork();
    // serve never returns, so the code below runs in the parent only. Closing its copies leaves
    // the child as the port's sole holder.
    if (pid_ == 0) serve(listener, received, marks, user);
    ::close(listener);
    ::close(received);
    ::close(marks);
    if (pid_ < 0) throw std::runtime_error("cannot start the listener");
}

ForeignListener::~ForeignListener() {
    ::kill(pid_, SIGKILL);
    // Waiting for the killed child means that it has let go of the port and the logs before the
    // folder is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string ForeignListener::received() const {
    return fileText(folder_ / "received");
}

size_t ForeignListener::connections() const {
    // The child writes one byte for each accepted connection, so the file's size is the count.
    return fileText(folder_ / "connections").size();
}

} // namespace quarntest
