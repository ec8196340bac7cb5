/*
 * Carries out HTTP requests with libcurl on the calling thread and returns the reply, or throws
 * when no usable one came. The client's calls build an Exchange, whose run() drives one curl
 * transfer inside a private multi handle. While that loop runs, curl calls back into the exchange:
 * header lines gather in pending fields until a final head is complete, then body bytes go to a
 * handler or into the response. Callbacks can't throw through curl, so they note the reason for
 * stopping in shared members, and run() turns those into an exception or a return after the loop.
 */
#include "QuarnSupport/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "QuarnSupport/CryptoAtExit.h"
#include "QuarnSupport/HttpLineSplitter.h"
#include "QuarnSupport/NetworkError.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

// Going past this count makes curl fail the transfer, and codeFor has no case for that result, so
// it surfaces as Code::other.
constexpr long kMaxRedirects = 20;
constexpr long kReceiveBufferBytes = 128 * 1024;
// Longest wait inside the transfer loop before cancellation and idle time are looked at again; a
// cancellation also wakes the wait at once.
constexpr int kPollMillis = 250;

// The four-iterator std::equal also compares lengths, so "http" and "https" differ instead of
// matching on a prefix. Folding covers ASCII letters alone and so doesn't depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Line ends are stripped at the back because curl passes header lines with their "\r\n"; the blank
// line that closes a head thus becomes empty, which headerLine tests for. The result is a view
// into the argument and lives no longer than its text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Must run before a curl handle is made. If the lambda throws, call_once leaves the flag unset, so
// the next request tries again.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

bool isHTTPAddress(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    auto scheme = url.substr(0, colon);
    return equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https");
}

// `url` is the address asked for; `gotStatus` says whether an HTTP status line arrived before the failure.
NetworkError::Code codeFor(CURLcode result, std::string_view url, bool gotStatus) {
    using Code = NetworkError::Code;
    switch (result) {
    case CURLE_URL_MALFORMAT:
        return Code::unsupportedURL;
    // curl says this both for an address it will not fetch (another scheme, also as a redirect's
    // target, which follows a status line) and for an http(s) reply that is not HTTP at all (no status
    // line: an HTTP/0.9 answer, say from another kind of server on that port).
    case CURLE_UNSUPPORTED_PROTOCOL:
        return isHTTPAddress(url) && !gotStatus ? Code::badServerResponse : Code::unsupportedURL;
    case CURLE_COULDNT_CONNECT:
        return Code::cannotConnectToHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // A body that ends before its announced length counts as a lost connection, so a cut-off
    // download isn't taken for a complete one.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return Code::networkConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Code::cannotFindHost;
    case CURLE_WEIRD_SERVER_REPLY:
        return Code::badServerResponse;
    // TLS failures, among others, land here; the detail text that run() adds is what tells them
    // apart.
    default:
        return Code::other;
    }
}

// A header line must not smuggle in further lines.
void checkHeader(const std::string& name, const std::string& value) {
    auto bad = [](const std::string& text) {
        // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
        // string would end before it.
        return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    };
    if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos)
        throw std::invalid_argument("invalid HTTP header '" + name + "'");
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The deleters let unique_ptr own curl's handles, so early returns and exceptions release them.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL, or none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    // A part that the URL lacks is reported as an error code, so a missing host comes back as
    // none, not as an empty string.
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string part = text;
    // curl allocated the text, so it has to be given back through curl_free once copied.
    curl_free(text);
    return part;
}

bool isLoopbackHost(std::string_view host) {
    if (equalsIgnoringCase(host, "localhost") || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// `location` resolved against `base`, the way a redirect is followed; none when it is no URL.
std::optional<std::string> resolvedURL(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return urlPart(url.get(), CURLUPART_URL);
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request in flight. It runs on an easy handle inside its own multi handle, so that a cancellation
// from another thread can wake the wait at once (curl_multi_wakeup) instead of at the next progress tick.
class Exchange {
  public:
    // Request, token and handlers are held by reference or pointer, so they must outlive run(). A
    // null onData means that the body is collected in the response. Limits of zero or less become
    // one millisecond, and the head limit falls back to the idle limit when unset.
    Exchange(const HttpRequest& request, const CancelToken& token, const HttpClient::HeadHandler* onHead,
             const HttpClient::DataHandler* onData)
        : request_(request), token_(token), onHead_(onHead), onData_(onData),
          idleLimit_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(std::max(request.idleTimeout, 0.001)))),
          headLimit_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
              std::max(request.headTimeout.value_or(request.idleTimeout), 0.001)))) {}

    // Meant for one call per object, since it moves the response out and leaves the flags set.
    HttpResponse run();

  private:
    // Reasons found by the exchange itself; a stop by a handler and a refused redirect are
    // recorded in their own members.
    enum class Abort { none, cancelled, idle };

    void configure();
    void fail(NetworkError::Code code, std::string detail) const {
        throw NetworkError(code, request_.url, std::move(detail));
    }
    // Before the first connection only curl's connect time-out counts. With an idle limit of 60 s
    // and a head limit of 300 s, a server may stay silent for 200 s after connecting, but a 61 s
    // gap within the body ends the transfer.
    bool idleTooLong(Clock::time_point now) const {
        return connected_ && now - lastActivity_ > (headDelivered_ ? idleLimit_ : headLimit_);
    }
    bool deliverHead();
    bool redirectAllowed();
    size_t headerLine(std::string_view line);
    size_t body(std::string_view data);
    int progress(curl_off_t downloaded, curl_off_t uploaded);

    // curl's C interface needs plain functions, so these static ones pass the call on to the
    // object given as user data. A return value other than the byte count makes curl abort the
    // transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->headerLine({data, size * count});
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->body({data, size * count});
    }
    static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        return static_cast<Exchange*>(self)->progress(downloaded, uploaded);
    }
    static int onConnected(void* self, char* address, char*, int port, int) {
        auto* exchange = static_cast<Exchange*>(self);
        exchange->connected_ = true;
        // Restarts the idle clock, so time spent on resolving and connecting isn't charged to the
        // head limit.
        exchange->lastActivity_ = Clock::now();
        return exchange->maySend(address ? address : "", port) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
    bool maySend(const std::string& address, int port);

    const HttpRequest& request_;
    const CancelToken& token_;
    const HttpClient::HeadHandler* onHead_;
    const HttpClient::DataHandler* onData_;
    Clock::duration idleLimit_;
    Clock::duration headLimit_;

    std::unique_ptr<CURL, EasyDeleter> easy_;
    // curl keeps pointers to this list and to the error buffer below, so both are members that
    // last through the transfer, not locals of configure().
    std::unique_ptr<curl_slist, ListDeleter> headerList_;
    char errorText_[CURL_ERROR_SIZE] = {};

    HttpResponse response_;
    // Status and headers of the head being read. They start afresh at each status line, so nothing
    // from an interim or redirect response reaches the final reply.
    long pendingStatus_ = 0;
    std::vector<std::pair<std::string, std::string>> pendingHeaders_;
    // Switches idleTooLong to the idle limit and makes headerLine treat later lines as trailers;
    // it also keeps the head handler from being called twice.
    bool headDelivered_ = false;
    // Set when a handler returns false or throws. It lets run() tell a wanted stop from the write
    // error that curl reports for it.
    bool stoppedByCaller_ = false;
    // A redirect that an https-only request may not follow.
    std::optional<std::string> refusedRedirect_;
    // An exception must not unwind through curl's C frames, so callbacks park it here and run()
    // rethrows it.
    std::exception_ptr callbackError_;
    Abort abort_ = Abort::none;
    bool connected_ = false;
    // Moved forward by a new connection, header lines, body data and changed transfer counts.
    Clock::time_point lastActivity_ = Clock::now();
    curl_off_t lastDownloaded_ = 0;
    curl_off_t lastUploaded_ = 0;
};

void Exchange::configure() {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
    // Keeps curl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request_.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Loopback servers are never reached through a proxy named in the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Without this, a proxy's own "200" answer to CONNECT would reach headerLine and be delivered
    // as the head of the reply.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Rounded up and at least 1, because curl reads 0 as its own default and not as "at once":
    // 0.0004 s becomes 1 ms, 15 s becomes 15000 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, std::ceil(request_.connectTimeout * 1000))));
    // Idle limit only: a transfer may take as long as it needs while bytes keep coming. The exchange also
    // measures idle time itself, to the second, because curl averages its speed over several seconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl knows one limit for the whole transfer, so it gets the larger of the two: 60 s idle and
    // 300 s for the head give 300. idleTooLong applies the shorter one in its phase. The floor of
    // 1 matters because 0 would switch the check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(
                         1.0, std::ceil(std::max(request_.idleTimeout,
                                                 request_.headTimeout.value_or(request_.idleTimeout))))));

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // The progress callback is off by default; it has to be enabled for cancellation and idle time
    // to be looked at there.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);

    const std::string& method = request_.method;
    // The method goes into the request line as it stands, so a space or line break in it would
    // alter that line.
    if (method.empty() || method.find_first_of(" \r\n\t") != std::string::npos)
        throw std::invalid_argument("invalid HTTP method '" + method + "'");
    // GET and HEAD take this branch and the next, neither of which looks at the request's body.
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Naming HEAD as a custom method would leave curl waiting for a body that doesn't come.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (method == "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        // An empty POST must still set its size and data, or curl would turn to its read callback
        // for the body. Other methods with an empty body send none.
        if (method == "POST" || !request_.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request_.body.size()));
            // curl doesn't copy these bytes, so the request's body must stay unchanged until the
            // transfer ends. The size set above lets it contain NUL bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
        }
    }

    auto append = [&](const std::string& line) {
        // Appending returns the list's head, or null (leaving the list as it was) when out of memory.
        curl_slist* head = curl_slist_append(headerList_.get(), line.c_str());
        if (!head) throw std::bad_alloc();
        (void)headerList_.release();
        // The returned head is the same pointer as before once the list has an entry; ownership is
        // released first because resetting over it would free the list still in use.
        headerList_.reset(head);
    };
    bool hasExpect = false;
    for (auto& [name, value] : request_.headers) {
        checkHeader(name, value);
        hasExpect = hasExpect || equalsIgnoringCase(name, "Expect");
        // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "100-continue" round trip before request bodies.
    if (!hasExpect) append("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());
}

// Runs inside curl_multi_perform. False makes curl drop the connection's request before sending
// it, and run() then rethrows the stored exception.
bool Exchange::maySend(const std::string& address, int port) {
    if (!request_.beforeSending) return true;
    try {
        request_.beforeSending(address, port);
        return true;
    } catch (...) {
        callbackError_ = std::current_exception();
        return false;
    }
}

// Turns the pending head into the response and shows it to the caller. The flag is set before the
// handler runs, so a handler that throws or declines isn't asked again. False tells the curl
// callback to abort.
bool Exchange::deliverHead() {
    headDelivered_ = true;
    response_.status = pendingStatus_;
    response_.headers = std::move(pendingHeaders_);
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response_.effectiveURL = effective;
    else
        response_.effectiveURL = request_.url;
    if (!onHead_ || !*onHead_) return true;
    try {
        if ((*onHead_)(response_)) return true;
    } catch (...) {
        callbackError_ = std::current_exception();
    }
    stoppedByCaller_ = true;
    return false;
}

// Called at the blank line that ends a redirect's head, while curl hasn't yet contacted the
// target, so refusing here stops the request in time. A location that can't be resolved is refused
// as well and reported in its raw form.
bool Exchange::redirectAllowed() {
    if (!request_.httpsOnly) return true;
    std::string location;
    for (auto& [name, value] : pendingHeaders_) {
        if (equalsIgnoringCase(name, "Location")) {
            location = value;
            break;
        }
    }
    char* current = nullptr;
    std::string base = request_.url;
    // After earlier redirects the current address differs from the one requested, and a relative
    // Location refers to the current one.
    if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current)
        base = current;
    auto target = resolvedURL(base, location);
    if (target && isSecureOrLoopback(*target)) return true;
    refusedRedirect_ = target ? *target : location;
    return false;
}

// Gets one line per call for each response in a redirect chain. For "HTTP/1.1 301", "Location: /b"
// and a blank line nothing is delivered; the next "HTTP/1.1 200" clears the pending fields, and
// its blank line delivers the head.
size_t Exchange::headerLine(std::string_view line) {
    lastActivity_ = Clock::now();
    if (headDelivered_) return line.size(); // trailers
    if (line.starts_with("HTTP/")) {
        pendingHeaders_.clear();
        pendingStatus_ = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads digits up to the first other character: "HTTP/1.1 404 Not Found" gives 404,
            // and a reply without a reason phrase works alike.
            for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                pendingStatus_ = pendingStatus_ * 10 + (line[i] - '0');
        }
        return line.size();
    }
    auto content = trim(line);
    if (content.empty()) {
        // End of one response head; interim and followed responses are not the reply.
        if (pendingStatus_ >= 100 && pendingStatus_ < 200) return line.size();
        bool followed = request_.followRedirects && isFollowedRedirect(pendingStatus_);
        // A redirect status without a Location leads nowhere, so it's handed to the caller as the
        // reply.
        auto hasLocation = std::any_of(pendingHeaders_.begin(), pendingHeaders_.end(), [](auto& header) {
            return equalsIgnoringCase(header.first, "Location");
        });
        if (followed && hasLocation) return redirectAllowed() ? line.size() : 0;
        return deliverHead() ? line.size() : 0;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return line.size();
    pendingHeaders_.emplace_back(std::string(trim(content.substr(0, colon))),
                                 std::string(trim(content.substr(colon + 1))));
    return line.size();
}

// Returns the chunk's length to go on and 0 to make curl stop. The head is delivered first if that
// hasn't happened, so handlers see it before body bytes.
size_t Exchange::body(std::string_view data) {
    lastActivity_ = Clock::now();
    if (!headDelivered_ && !deliverHead()) return 0;
    if (stoppedByCaller_) return 0;
    if (!onData_) {
        response_.body.append(data);
        return data.size();
    }
    try {
        if ((*onData_)(data)) return data.size();
    } catch (...) {
        callbackError_ = std::current_exception();
    }
    stoppedByCaller_ = true;
    return 0;
}

// Changed counts in either direction are activity, so a slow upload that still moves doesn't run
// into the head limit. A non-zero result aborts the transfer.
int Exchange::progress(curl_off_t downloaded, curl_off_t uploaded) {
    auto now = Clock::now();
    if (downloaded != lastDownloaded_ || uploaded != lastUploaded_) {
        lastDownloaded_ = downloaded;
        lastUploaded_ = uploaded;
        lastActivity_ = now;
    }
    if (token_.isCancelled()) {
        abort_ = Abort::cancelled;
        return 1;
    }
    if (idleTooLong(now)) {
        abort_ = Abort::idle;
        return 1;
    }
    return 0;
}

HttpResponse Exchange::run() {
    if (token_.isCancelled()) fail(NetworkError::Code::cancelled, "cancelled before the request");
    if (request_.httpsOnly && !isSecureOrLoopback(request_.url))
        fail(NetworkError::Code::unsupportedURL, "only https addresses are fetched");
    initialiseCurlOnce();
    easy_.reset(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy_ || !multi) fail(NetworkError::Code::other, "curl could not make a handle");
    configure();
    if (curl_multi_add_handle(multi.get(), easy_.get()) != CURLM_OK)
        fail(NetworkError::Code::other, "curl could not start the request");

    CURLcode result = CURLE_OK;
    {
        // curl_multi_wakeup may be called from another thread while this one waits. The enclosing
        // block ends the registration's life before the multi handle it captures is destroyed.
        auto wake = token_.onCancel([handle = multi.get()] { curl_multi_wakeup(handle); });
        int running = 1;
        while (true) {
            // The callbacks run inside this call, so the members they share with the loop need no
            // lock.
            CURLMcode status = curl_multi_perform(multi.get(), &running);
            if (status != CURLM_OK) {
                curl_multi_remove_handle(multi.get(), easy_.get());
                fail(NetworkError::Code::other, curl_multi_strerror(status));
            }
            // Checked before cancellation, so a transfer that has just finished isn't thrown away
            // for a cancel arriving after its last step.
            if (running == 0) break;
            // Repeats the checks of progress(), which may not be called in each round; a reason it
            // has already recorded is kept.
            if (abort_ == Abort::none && token_.isCancelled()) abort_ = Abort::cancelled;
            if (abort_ == Abort::none && idleTooLong(Clock::now())) abort_ = Abort::idle;
            if (abort_ != Abort::none) break;
            curl_multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
                result = message->data.result;
        }
    }
    // The easy handle must leave the multi handle before either is cleaned up, so this comes ahead
    // of the throws below.
    curl_multi_remove_handle(multi.get(), easy_.get());

    // Recorded reasons come before curl's result, because curl reports such stops as errors of its
    // own. When a handler throws, stoppedByCaller_ is set as well, so the exception has to be
    // looked at first.
    if (callbackError_) std::rethrow_exception(callbackError_);
    if (refusedRedirect_)
        fail(NetworkError::Code::unsupportedURL, "redirect to " + *refusedRedirect_ + " refused: not https");
    if (abort_ == Abort::cancelled) fail(NetworkError::Code::cancelled, "cancelled");
    if (abort_ == Abort::idle) fail(NetworkError::Code::timedOut, "no data within the idle time-out");
    // Stopping early is a normal return with what has arrived so far. The explicit move is needed
    // because a member isn't moved on return by itself.
    if (stoppedByCaller_) return std::move(response_);
    if (result != CURLE_OK) {
        std::string detail = curl_easy_strerror(result);
        if (errorText_[0]) detail += std::string(": ") + errorText_;
        // Stays 0 when no status line arrived, which is how codeFor tells a non-HTTP answer from a
        // refused scheme.
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        fail(codeFor(result, request_.url, status > 0), std::move(detail));
    }
    if (!headDelivered_) deliverHead();
    return std::move(response_);
}

} // namespace

bool isSecureOrLoopback(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    auto host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host) return false;
    if (equalsIgnoringCase(*scheme, "https")) return true;
    return equalsIgnoringCase(*scheme, "http") && isLoopbackHost(*host);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// The static local is initialised once even when threads race for it. The client has no fields, so
// concurrent calls share no state through it.
HttpClient& HttpClient::shared() {
    static HttpClient client;
    return client;
}

HttpResponse HttpClient::send(const HttpRequest& request, const CancelToken& token) {
    return Exchange(request, token, nullptr, nullptr).run();
}

HttpResponse HttpClient::stream(const HttpRequest& request, const HeadHandler& onHead,
                                const DataHandler& onData, const CancelToken& token) {
    // An empty handler is replaced by one that accepts and drops the data; a null pointer would
    // make the exchange collect the body instead.
    DataHandler sink = onData ? onData : DataHandler([](std::string_view) { return true; });
    auto response = Exchange(request, token, &onHead, &sink).run();
    return response;
}

HttpResponse HttpClient::streamLines(const HttpRequest& request, const HeadHandler& onHead,
                                     const DataHandler& onLine, const CancelToken& token,
                                     size_t maxLineBytes) {
    HttpLineSplitter splitter(maxLineBytes);
    // Remembers that the line handler declined, since the response returned by stream() doesn't
    // show it.
    bool stopped = false;
    auto deliver = [&](std::string_view line) {
        if (!onLine || onLine(line)) return true;
        stopped = true;
        return false;
    };
    auto response = stream(
        request, onHead, [&](std::string_view data) { return splitter.feed(data, deliver); }, token);
    // Hands over a last line without a line end. It's skipped after a stop, so onLine isn't called
    // again, and not reached when the transfer throws, so a line cut off by a failure isn't passed
    // on as complete.
    if (!stopped) splitter.finish(deliver);
    return response;
}

} // namespace quarn
