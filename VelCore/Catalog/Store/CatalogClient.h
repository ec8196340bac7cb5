#pragma once

#include <optional>
#include <string>

#include "QuarnSupport/HttpClient.h"
#include "VelCore/Catalog/Store/CatalogManifest.h"

namespace vel {

// The catalog server's answer to a manifest request.
struct ManifestAnswer {
    enum class Kind {
        // `envelope` holds the track's envelope, `etag` the response's entity tag when it gave one.
        manifest,
        // HTTP 304: the tag sent still matches.
        notModified,
        // The server refused; `text` is its message.
        rejected,
        // Not reachable or no usable answer; `text` is the reason ("HTTP 400" for an unknown track).
        unreachable,
        notFound,
        // A successful answer without an envelope.
        noManifest,
    };

    Kind kind = Kind::noManifest;
    ManifestEnvelope envelope{};
    std::optional<std::string> etag{};
    std::string text{};
};

// The catalog server's answer to a file request.
struct FileAnswer {
    enum class Kind { data, rejected, unreachable, notFound };

    Kind kind = Kind::notFound;
    // The body for `data` (cut just past the largest size a catalog file may have).
    std::string bytes{};
    // The server's message or the reason.
    std::string text{};
};

// Client of the catalog server: "BASE/catalog/manifest?track=T" (If-None-Match with the stored tag, 30 s)
// and "BASE/catalog/file/SHA256?track=T" (120 s), each limit the longest wait for a byte and also the
// longest whole transfer ("요청 시간이 초과되었다", unreachable). HTTP 304 is notModified, 400 unreachable
// "HTTP 400", 404 notFound, other 4xx rejected with the server's {"error": "…"} message, 5xx and transport
// failures unreachable. Bodies are read up to a cap, so a hostile server cannot fill memory. Any thread may
// call it; the calls block and honour the current task's cancellation.
class CatalogClient {
  public:
    static constexpr double manifestTimeout = 30;
    static constexpr double fileTimeout = 120;

    // `base` is an http or https address; a missing final "/" is added.
    explicit CatalogClient(std::string base, quarn::HttpClient& http = quarn::HttpClient::shared());

    ManifestAnswer manifest(const std::string& track, const std::optional<std::string>& etag) const;
    FileAnswer file(const std::string& sha256, const std::string& track) const;

    const std::string& base() const { return base_; }

    // The whole-transfer limits in seconds; tests shorten them.
    double manifestLimit = manifestTimeout;
    double fileLimit = fileTimeout;

  private:
    std::string base_;
    quarn::HttpClient* http_;
};

} // namespace vel
