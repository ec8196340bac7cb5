#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Longest wait to connect, in seconds.
    double connectTimeout = 15;
    // Longest wait for further data, in seconds; there is never a total time-out.
    double idleTimeout = 60;
    // Longest wait for the reply's head once connected, in seconds, when it differs from the idle time-out
    // (a server that answers only after loading a model); the idle time-out holds from the head on.
    std::optional<double> headTimeout{};
    // Redirects are followed to http and https only.
    bool followRedirects = true;
    // Only https, and plain http to a loopback address (test servers): the address and every redirect
    // target are checked, and anything else fails as unsupportedURL before it is fetched.
    bool httpsOnly = false;
    // Called on the requesting thread once a connection is made, before any byte of the request goes out,
    // with the address and port connected to (a redirect's connection too); what it throws ends the request
    // with that error.
    std::function<void(const std::string& address, int port)> beforeSending{};
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Whole body for `send`; empty for the streaming calls.
    std::string body;
    // URL after redirects.
    std::string effectiveURL;

    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// Whether `url` is https, or http to a loopback host (127.0.0.0/8, ::1, localhost).
bool isSecureOrLoopback(const std::string& url);

// The one HTTP client (libcurl). HTTP error statuses are replies, not failures; transport failures throw
// NetworkError (cannotConnectToHost, networkConnectionLost, timedOut, cancelled, ...) naming the URL.
// Every call blocks its thread and can be cancelled through `token` (NetworkError cancelled).
class HttpClient {
public:
    // Head of a streamed reply (status and headers) before any body byte; returning false stops the transfer
    // without error.
    using HeadHandler = std::function<bool(const HttpResponse& head)>;
    // A body chunk or line; returning false stops the transfer without error.
    using DataHandler = std::function<bool(std::string_view data)>;

    static HttpClient& shared();

    HttpResponse send(const HttpRequest& request, const CancelToken& token = CancelToken::current());

    // Streams the body in the chunks the transport delivers.
    HttpResponse stream(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onData,
                        const CancelToken& token = CancelToken::current());

    // Streams the body as lines cut at "\n" (a trailing "\r" removed, a last line without a line end
    // delivered at the end). A line longer than `maxLineBytes` is delivered cut at that length and the
    // rest of it is dropped.
    HttpResponse streamLines(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onLine,
                             const CancelToken& token = CancelToken::current(),
                             size_t maxLineBytes = 16 * 1024 * 1024);
};

} // namespace quarn
