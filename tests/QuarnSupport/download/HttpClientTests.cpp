/*
 * Exercises the HTTP client against a server running inside the test process, then the line
 * splitter on its own. A client test registers its routes first, calls start(), and then sends
 * through the one shared client, so the client must carry nothing over from one transfer to the
 * next. Replies with an error status come back as ordinary responses, while transport failures,
 * refused URLs and cancellation are thrown as NetworkError and caught by networkErrorOf for
 * comparison. Handlers steer a streamed transfer by their bool result: true goes on, false ends it
 * without an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/HttpLineSplitter.h"
#include "QuarnSupport/NetworkError.h"
#include "common/TestHttpServer.h"

using namespace quarn;
using quarntest::TestHttpServer;
using Code = NetworkError::Code;

namespace {

// Runs `call` and gives the NetworkError it throws.
template <typename Call> NetworkError networkErrorOf(Call call) {
    // An exception of another type is not caught here; it passes through and fails the test.
    try {
        call();
    } catch (const NetworkError& error) {
        return error;
    }
    // The failure is recorded without stopping the test, and the placeholder returned below lets
    // the caller's comparisons still run.
    ADD_FAILURE() << "no NetworkError was thrown";
    return NetworkError(Code::other);
}

// Writes `pieces` one at a time as chunks of a chunked reply.
// "/stall" sends three bytes of a promised hundred, then nothing until the server stops.
void serveStall(TestHttpServer& server) {
    server.server().Get("/stall", [&server](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "application/octet-stream",
                                      [&server](size_t, size_t, httplib::DataSink& sink) {
                                          // With 3 of 100 bytes sent, the client is still owed 97,
                                          // so it has to wait instead of treating the body as
                                          // complete.
                                          sink.write("abc", 3);
                                          server.waitUntil([] { return false; });
                                          return false;
                                      });
    });
}

// The pieces are captured by value in both lambdas because httplib runs the provider after the
// route handler has returned, when its locals are gone.
httplib::Server::Handler chunked(std::vector<std::string> pieces) {
    return [pieces](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/x-ndjson",
                                              [pieces](size_t, httplib::DataSink& sink) {
                                                  for (auto& piece : pieces)
                                                      sink.write(piece.data(), piece.size());
                                                  // Marks the end of the chunked body. Without it
                                                  // httplib would call the provider again and the
                                                  // pieces would be sent repeatedly.
                                                  sink.done();
                                                  return true;
                                              });
    };
}

} // namespace

TEST(HttpClient, SendGivesStatusHeadersAndBodyOfErrorRepliesToo) {
    TestHttpServer server;
    server.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Method", request.method);
        // Body and token are joined so that one comparison proves both arrived: "hello" and "abc"
        // give "hello|abc".
        response.set_content(request.body + "|" + request.get_header_value("X-Token"), "text/plain");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("nothing here", "text/plain");
    });
    server.start();

    HttpRequest post{
        .method = "POST", .url = server.url("/echo"), .headers = {{"X-Token", "abc"}}, .body = "hello"};
    auto reply = HttpClient::shared().send(post);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello|abc");
    // The server set "X-Method", so finding "x-method" shows that header lookup ignores case.
    EXPECT_EQ(reply.header("x-method"), "POST");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_FALSE(reply.header("X-Absent"));
    EXPECT_EQ(reply.effectiveURL, server.url("/echo"));

    // No method is given and the route is registered with Get, so this also relies on GET being
    // the default.
    auto missing = HttpClient::shared().send({.url = server.url("/missing")});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nothing here");
}

TEST(HttpClient, HeaderValuesCannotAddLines) {
    // Sent as it stands, the CR LF would end X-Name and start a second header called Injected. The
    // value must be rejected with std::invalid_argument, not passed on.
    HttpRequest request{.url = "http://127.0.0.1:1/", .headers = {{"X-Name", "a\r\nInjected: yes"}}};
    EXPECT_THROW(HttpClient::shared().send(request), std::invalid_argument);
}

TEST(HttpClient, RefusedConnectionIsCannotConnectToHostWithTheURL) {
    auto url = "http://127.0.0.1:" + std::to_string(quarntest::closedPort()) + "/api/version";
    auto error = networkErrorOf([&] { HttpClient::shared().send({.url = url}); });
    EXPECT_EQ(error.code, Code::cannotConnectToHost);
    EXPECT_EQ(error.failingURL, url);
}

TEST(HttpClient, StreamedLinesAreJoinedAcrossChunkBoundaries) {
    TestHttpServer server;
    // The pieces break inside both objects. The first line joins `{"a":` and `1}`, the second
    // joins `{"b"` and `:2}` and loses its CR LF, the lone "\n" is an empty line, and the tail is
    // delivered although no newline ends it.
    server.server().Get("/lines", chunked({"{\"a\":", "1}\n{\"b\"", ":2}\r\n", "\n", "tail-without-end"}));
    server.start();

    std::vector<std::string> lines;
    // Stays empty until the head handler runs, which lets the line handler check the order of the
    // calls.
    std::optional<long> headStatus;
    auto reply = HttpClient::shared().streamLines(
        {.url = server.url("/lines")},
        [&](const HttpResponse& head) {
            headStatus = head.status;
            return true;
        },
        [&](std::string_view line) {
            EXPECT_TRUE(headStatus) << "the head comes before any line";
            lines.emplace_back(line);
            return true;
        });
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "tail-without-end"}));
    // Lines handed to the handler are not also gathered in the returned body.
    EXPECT_TRUE(reply.body.empty());
}

TEST(HttpClient, HandlersThatDeclineStopTheTransferWithoutError) {
    TestHttpServer server;
    server.server().Get("/lines", chunked({"one\ntwo\nthree\n"}));
    server.start();

    std::vector<std::string> lines;
    HttpClient::shared().streamLines({.url = server.url("/lines")}, nullptr, [&](std::string_view line) {
        lines.emplace_back(line);
        // The second line makes the size 2 and the result false, so "three" must not be delivered
        // even though it came in the same piece.
        return lines.size() < 2;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));

    // Declining at the head must keep the data handler from being called at all, yet the returned
    // response still carries the status.
    bool dataSeen = false;
    auto head = HttpClient::shared().stream(
        {.url = server.url("/lines")}, [](const HttpResponse&) { return false; },
        [&](std::string_view) { return dataSeen = true; });
    EXPECT_EQ(head.status, 200);
    EXPECT_FALSE(dataSeen);
}

TEST(HttpClient, ExceptionsFromHandlersReachTheCaller) {
    TestHttpServer server;
    server.server().Get("/lines", chunked({"one\n"}));
    server.start();
    // The lambda spells out `-> bool` because a body that only throws would otherwise be deduced
    // as void.
    EXPECT_THROW(
        HttpClient::shared().streamLines({.url = server.url("/lines")}, nullptr,
                                         [](std::string_view) -> bool { throw std::runtime_error("bad"); }),
        std::runtime_error);
}

TEST(HttpClient, ConnectionCutMidBodyIsConnectionLost) {
    TestHttpServer server;
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/octet-stream",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write("0123456789", 10);
                                          return false; // closes the connection with 990 bytes outstanding
                                      });
    });
    server.start();

    // Bytes that came before the cut still reach the handler; the error follows them and does not
    // replace them.
    std::string received;
    auto url = server.url("/cut");
    auto error = networkErrorOf([&] {
        HttpClient::shared().stream({.url = url}, nullptr, [&](std::string_view data) {
            received.append(data);
            return true;
        });
    });
    EXPECT_EQ(error.code, Code::networkConnectionLost);
    EXPECT_EQ(error.failingURL, url);
    EXPECT_EQ(received, "0123456789");
}

TEST(HttpClient, SilenceLongerThanTheIdleTimeOutIsTimedOut) {
    TestHttpServer server;
    serveStall(server);
    server.start();

    auto error = networkErrorOf([&] {
        HttpClient::shared().stream({.url = server.url("/stall"), .idleTimeout = 1}, nullptr, nullptr);
    });
    EXPECT_EQ(error.code, Code::timedOut);
}

TEST(HttpClient, CancellationFromAnotherThreadStopsAWaitingTransfer) {
    TestHttpServer server;
    serveStall(server);
    server.start();

    CancelToken token;
    std::promise<void> firstBytes;
    // Declared after the token and the promise, so it is destroyed, and joined, before them. The
    // bounded wait lets that join finish even if no bytes ever arrive.
    std::jthread canceller([&, arrived = firstBytes.get_future()]() mutable {
        if (arrived.wait_for(std::chrono::seconds(60)) == std::future_status::ready) token.cancel();
    });
    bool signalled = false;
    auto error = networkErrorOf([&] {
        HttpClient::shared().stream(
            {.url = server.url("/stall")}, nullptr,
            [&](std::string_view) {
                // The handler may run more than once, and a second set_value would throw
                // std::future_error, so the flag lets just the first call signal.
                if (!std::exchange(signalled, true)) firstBytes.set_value();
                return true;
            },
            token);
    });
    EXPECT_EQ(error.code, Code::cancelled);

    // The token stays cancelled, so reusing it must fail before a request goes out; the unchanged
    // count shows this.
    auto before = server.requestCount();
    EXPECT_EQ(networkErrorOf([&] { HttpClient::shared().send({.url = server.url("/stall")}, token); }).code,
              Code::cancelled);
    EXPECT_EQ(server.requestCount(), before) << "a cancelled token sends nothing";
}

TEST(HttpClient, RedirectsAreFollowedToHttpOnly) {
    TestHttpServer server;
    server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        // The address is built when a request arrives, which is after start().
        response.set_redirect(server.url("/target"));
    });
    server.server().Get("/target", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("arrived", "text/plain");
    });
    server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/passwd");
    });
    server.start();

    auto reply = HttpClient::shared().send({.url = server.url("/moved")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "arrived");
    EXPECT_EQ(reply.effectiveURL, server.url("/target"));

    // With following turned off, the redirect itself is the reply, with its 302 and Location left
    // for the caller.
    auto unfollowed = HttpClient::shared().send({.url = server.url("/moved"), .followRedirects = false});
    EXPECT_EQ(unfollowed.status, 302);
    EXPECT_EQ(unfollowed.header("Location"), server.url("/target"));

    // A redirect to a file URL must fail with the same code as asking for that URL directly, so a
    // server cannot lead the client to local files.
    auto error = networkErrorOf([&] { HttpClient::shared().send({.url = server.url("/to-file")}); });
    EXPECT_EQ(error.code, Code::unsupportedURL);
    EXPECT_EQ(networkErrorOf([] { HttpClient::shared().send({.url = "file:///etc/passwd"}); }).code,
              Code::unsupportedURL);
}

TEST(HttpClient, HttpsOnlyRequestsReachHttpOnlyOnLoopback) {
    TestHttpServer server;
    server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/target");
    });
    server.server().Get("/target", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("arrived", "text/plain");
    });
    server.server().Get("/away", [](const httplib::Request&, httplib::Response& response) {
        // The .invalid domain is reserved and never resolves, so unsupportedURL here means the
        // target was refused by rule, not by a failed lookup.
        response.set_redirect("http://downloads.invalid/archive.zip");
    });
    server.start();

    // A relative redirect stays on the loopback server.
    auto reply = HttpClient::shared().send({.url = server.url("/moved"), .httpsOnly = true});
    EXPECT_EQ(reply.body, "arrived");

    auto refused =
        networkErrorOf([&] { HttpClient::shared().send({.url = server.url("/away"), .httpsOnly = true}); });
    EXPECT_EQ(refused.code, Code::unsupportedURL);
    EXPECT_NE(refused.detail.find("http://downloads.invalid/archive.zip"), std::string::npos)
        << refused.detail;
    auto before = server.requestCount();
    auto plain = networkErrorOf([&] {
        HttpClient::shared().send({.url = "http://downloads.invalid/archive.zip", .httpsOnly = true});
    });
    EXPECT_EQ(plain.code, Code::unsupportedURL);
    EXPECT_EQ(server.requestCount(), before);

    // The first row names std::pair to fix the element type for the braced rows.
    // "127.0.0.1.u.test" merely begins like a loopback address, so the whole host must be judged,
    // not a prefix. Loopback excuses http but not ftp, and text that is no URL gives false.
    for (auto [url, allowed] : {std::pair{"https://u.test/a.zip", true},
                                {"http://127.0.0.1:9/a", true},
                                {"http://127.1.2.3/a", true},
                                {"http://[::1]:80/a", true},
                                {"http://localhost/a", true},
                                {"http://u.test/a.zip", false},
                                {"http://127.0.0.1.u.test/a", false},
                                {"ftp://127.0.0.1/a", false},
                                {"not a url", false}}) {
        EXPECT_EQ(isSecureOrLoopback(url), allowed) << url;
    }
}

struct SplitCase {
    // Becomes the end of the generated test name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::vector<std::string> pieces;
    // Counts the line without its ending: "abcd\r\n" fits a limit of 4.
    size_t maxLineBytes;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument type; without it, a failing case would be printed as raw
// bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class LineSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, DeliversWholeLines) {
    auto& c = GetParam();
    HttpLineSplitter splitter(c.maxLineBytes);
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // Each piece is a separate feed, so state kept between calls is what joins "ab" and "c\n" into
    // "abc".
    for (auto& piece : c.pieces)
        ASSERT_TRUE(splitter.feed(piece, collect));
    // Delivers a last line that had no newline, such as "last" after "a\nlast". With no input it
    // delivers nothing and still returns true.
    ASSERT_TRUE(splitter.finish(collect));
    EXPECT_EQ(lines, c.lines);
}

// In longLineCut the limit of 4 keeps "abcd" and drops "efghij" up to the newline, so the excess
// never turns into a line of its own and "xy" follows intact. In crlfSplitBetweenPieces the CR
// ends one piece and its LF starts the next, yet the line is still "ab".
INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitting,
    testing::Values(SplitCase{"plain", {"a\nb\n"}, 100, {"a", "b"}},
                    SplitCase{"splitAcrossPieces", {"ab", "c\nd", "e\n"}, 100, {"abc", "de"}},
                    SplitCase{"crlfSplitBetweenPieces", {"ab\r", "\ncd\r\n"}, 100, {"ab", "cd"}},
                    SplitCase{"emptyLinesKept", {"\n\na\n"}, 100, {"", "", "a"}},
                    SplitCase{"lastLineWithoutEnd", {"a\nlast"}, 100, {"a", "last"}},
                    SplitCase{"nothing", {}, 100, {}},
                    SplitCase{"longLineCut", {"abcdef", "ghij\nxy\n"}, 4, {"abcd", "xy"}},
                    SplitCase{"lineAtLimitWithCr", {"abcd\r\n"}, 4, {"abcd"}},
                    SplitCase{"longLastLineCut", {"abcdefgh"}, 3, {"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSplitting, StopsWhenTheHandlerDeclines) {
    HttpLineSplitter splitter;
    int calls = 0;
    // The counter gives true at 1 and false at 2, so feed stops after "b" and passes the refusal
    // on as its own false.
    EXPECT_FALSE(splitter.feed("a\nb\nc\n", [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}
