/*
 * Asks a catalog server for a track's manifest or for one file and turns the outcome into an
 * answer value, so callers branch on a kind instead of catching network errors. Both requests run
 * through fetchCapped, which bounds the body's size and the total time, and then map the HTTP
 * status to a kind. The caller's own cancellation is not turned into an answer; it leaves as an
 * exception. Signatures and digests are not checked here, and the requests change no state of the
 * client.
 */
#include "VelCore/Catalog/Store/CatalogClient.h"

#include <algorithm>
#include <chrono>

#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Catalog/Store/CatalogStore.h"

namespace vel {

namespace {

constexpr size_t kMaxManifestAnswerBytes = 16 * 1024 * 1024;
// One byte past the largest file: enough to tell that a body is too large.
constexpr size_t kMaxFileAnswerBytes = static_cast<size_t>(CatalogStore::maxFileBytes) + 1;
constexpr size_t kMaxMessageBytes = 600;

// `body` never exceeds the cap given to fetchCapped; `overflowed` tells a cut body from one that
// ends exactly at the cap.
struct CappedResponse {
    quarn::HttpResponse response;
    std::string body;
    bool overflowed = false;
};

// A failed transfer names its reason and the address; a cancelled one is the caller's cancellation.
std::string transportReason(const quarn::NetworkError& error, const std::string& url) {
    // A caller's cancellation leaves from here as an exception, out of the catch block in
    // manifest() or file(), so it is not reported as unreachable.
    if (error.code == quarn::NetworkError::Code::cancelled) quarn::CancelToken::current().throwIfCancelled();
    return error.description + " (" + url + ")";
}

// The idle time-out alone lets a server that trickles a byte now and then hold a request open for ever;
// `limit` seconds bound the whole transfer, and running out of them is a time-out like any other.
CappedResponse fetchCapped(quarn::HttpClient& http, quarn::HttpRequest request, size_t cap, double limit) {
    CappedResponse result;
    const quarn::CancelToken caller = quarn::CancelToken::current();
    const quarn::CancelToken bounded = caller.child(std::chrono::duration<double>(limit));
    try {
        result.response = http.stream(
            request, [](const quarn::HttpResponse&) { return true; },
            [&result, cap](std::string_view chunk) {
                // The stored size never passes `cap`, so the subtraction cannot wrap. With a cap
                // of 10, 8 bytes held and a chunk of 5, the first 2 are kept, the flag is set and
                // false asks the transfer to stop.
                if (result.body.size() + chunk.size() > cap) {
                    result.body.append(chunk.substr(0, cap - result.body.size()));
                    result.overflowed = true;
                    return false;
                }
                result.body.append(chunk);
                return true;
            },
            bounded);
    } catch (const quarn::NetworkError& error) {
        // A passed deadline also surfaces as a cancelled error. The caller's token is tested as
        // well, so a real cancellation stays one; as timedOut, the error gets past the
        // cancellation test in transportReason and becomes an unreachable answer.
        if (error.code == quarn::NetworkError::Code::cancelled && !caller.isCancelled() &&
            bounded.reason() == quarn::CancelReason::deadline)
            throw quarn::NetworkError(quarn::NetworkError::Code::timedOut, request.url,
                                      "no complete answer within " + std::to_string(limit) + " s");
        throw;
    }
    return result;
}

// The server's own words from {"error": "…"}, made safe to show; "HTTP <status>" when it gave none.
std::string serverMessage(const CappedResponse& answer) {
    std::string fallback = "HTTP " + std::to_string(answer.response.status);
    auto json = quarn::parseJSONDocument(answer.body, 4);
    if (!json || !json->is_object()) return fallback;
    auto error = json->find("error");
    if (error == json->end() || !error->is_string()) return fallback;
    std::string message = quarn::Unicode::repairUTF8(error->get<std::string>());
    std::string shown;
    for (char c : message) {
        // The cast keeps the bytes of multi-byte characters: where char is signed they are
        // negative and would count as control characters without it.
        bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        shown.push_back(control ? ' ' : c);
    }
    // The limit counts bytes; cutting at a whole character keeps the UTF-8 repaired above valid.
    if (shown.size() > kMaxMessageBytes)
        shown.resize(quarn::Unicode::wholeCharactersWithin(shown, kMaxMessageBytes));
    return shown.empty() ? fallback : shown;
}

std::string withQuery(const std::string& url, const std::string& track) {
    return url + "?track=" + quarn::HuggingFace::percentEncodedSegment(track);
}

} // namespace

// Keeps only the address of `http`, which must therefore outlive this client.
CatalogClient::CatalogClient(std::string base, quarn::HttpClient& http)
    : base_(std::move(base)), http_(&http) {
    if (base_.empty() || base_.back() != '/') base_ += "/";
}

ManifestAnswer CatalogClient::manifest(const std::string& track,
                                       const std::optional<std::string>& etag) const {
    quarn::HttpRequest request;
    request.url = withQuery(base_ + "catalog/manifest", track);
    request.idleTimeout = manifestTimeout;
    request.connectTimeout = manifestTimeout;
    if (etag) request.headers.emplace_back("If-None-Match", *etag);
    CappedResponse answer;
    try {
        answer = fetchCapped(*http_, request, kMaxManifestAnswerBytes, manifestLimit);
    } catch (const quarn::NetworkError& error) {
        return {ManifestAnswer::Kind::unreachable, {}, {}, transportReason(error, request.url)};
    }
    long status = answer.response.status;
    if (status == 304) return {ManifestAnswer::Kind::notModified};
    // 400 and 404 are picked out before the 4xx range, which would otherwise report them as
    // rejected.
    if (status == 400) return {ManifestAnswer::Kind::unreachable, {}, {}, "HTTP 400"};
    if (status == 404) return {ManifestAnswer::Kind::notFound};
    if (status >= 400 && status < 500) return {ManifestAnswer::Kind::rejected, {}, {}, serverMessage(answer)};
    if (status < 200 || status >= 300)
        return {ManifestAnswer::Kind::unreachable, {}, {}, "HTTP " + std::to_string(status)};
    // Tested before decoding, since a cut envelope would otherwise look like an answer that holds
    // none.
    if (answer.overflowed)
        return {ManifestAnswer::Kind::unreachable, {}, {}, "목록 응답이 너무 크다 (" + request.url + ")"};
    auto envelope = ManifestEnvelope::decode(answer.body);
    if (!envelope) return {ManifestAnswer::Kind::noManifest};
    return {ManifestAnswer::Kind::manifest, std::move(*envelope), answer.response.header("ETag"), {}};
}

FileAnswer CatalogClient::file(const std::string& sha256, const std::string& track) const {
    quarn::HttpRequest request;
    request.url =
        withQuery(base_ + "catalog/file/" + quarn::HuggingFace::percentEncodedSegment(sha256), track);
    request.idleTimeout = fileTimeout;
    request.connectTimeout = std::min(fileTimeout, 30.0);
    CappedResponse answer;
    try {
        answer = fetchCapped(*http_, request, kMaxFileAnswerBytes, fileLimit);
    } catch (const quarn::NetworkError& error) {
        return {FileAnswer::Kind::unreachable, {}, transportReason(error, request.url)};
    }
    long status = answer.response.status;
    // A body over the limit still counts as data here: it arrives cut to maxFileBytes + 1 bytes, a
    // size that CatalogStore::install refuses.
    if (status >= 200 && status < 300) return {FileAnswer::Kind::data, std::move(answer.body), {}};
    if (status == 404) return {FileAnswer::Kind::notFound};
    if (status >= 400 && status < 500 && status != 400)
        return {FileAnswer::Kind::rejected, {}, serverMessage(answer)};
    return {FileAnswer::Kind::unreachable, {}, "HTTP " + std::to_string(status)};
}

} // namespace vel
