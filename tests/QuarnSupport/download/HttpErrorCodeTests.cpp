/*
 * Checks that a reply which is not HTTP, and an address that cannot be used, each reach the caller
 * as a NetworkError with a fixed code and a fixed text. A loopback server supplies the bad reply;
 * its accept thread runs from construction to destruction and shares the listening socket with the
 * owner. A helper turns the thrown error into a return value, so the test can compare code and
 * text row by row.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;
using Code = NetworkError::Code;

namespace {

// A loopback server of another kind: it answers every connection with one line that is not HTTP.
class NotHTTPServer {
  public:
    NotHTTPServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one and parallel runs do not collide;
        // getsockname reads it back below.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) return;
                char request[4096];
                // The request is read before the reply: closing a socket with unread data can
                // reset the connection and lose the reply.
                [[maybe_unused]] auto ignored = ::recv(connection, request, sizeof request, 0);
                const char reply[] = "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n";
                // The "- 1" leaves out the terminating NUL. MSG_NOSIGNAL keeps a client that has
                // hung up from killing the test with SIGPIPE.
                [[maybe_unused]] auto sent = ::send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    // Shutting the listener down makes the blocked accept fail, which ends the thread's loop;
    // without that the join would wait forever.
    ~NotHTTPServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url(const std::string& host) const {
        return "http://" + host + ":" + std::to_string(port_) + "/";
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

NetworkError networkErrorFor(const std::string& url) {
    try {
        HttpClient::shared().send({.url = url});
    } catch (const NetworkError& error) {
        return error;
    }
    // Reached only when send returned normally. The failure is recorded and a placeholder error
    // lets the caller carry on.
    ADD_FAILURE() << "no network error for " << url;
    return NetworkError(Code::other);
}

TEST(HttpErrorCodes, ANonHTTPReplyIsABadReplyAndAnInvalidAddressABadAddress) {
    NotHTTPServer server;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto error = networkErrorFor(server.url(host));
        EXPECT_EQ(error.code, Code::badServerResponse) << host;
        EXPECT_EQ(QuarnError::describe(error), "서버가 잘못된 응답을 보냈다");
    }
    for (const char* url : {"http://[::1", "ht!tp://x/", "http://exa mple.com/"}) {
        auto error = networkErrorFor(url);
        EXPECT_EQ(error.code, Code::unsupportedURL) << url;
        EXPECT_EQ(QuarnError::describe(error), "지원하지 않는 주소다") << url;
    }
    EXPECT_EQ(networkErrorFor("gopher://127.0.0.1/").code, Code::unsupportedURL);
}

} // namespace
