#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakehub {

// One file of a stand-in repository.
struct HubFile {
    std::string path;
    std::string bytes;
    // Listed with an "lfs" member (size and SHA-256), as the hub lists large files; else size only.
    bool lfs = true;
    // Listed in place of the real digest, to make a download fail its check.
    std::optional<std::string> listedSha256 = std::nullopt;
};

// A stand-in for the model hub on 127.0.0.1: the recursive listing at
// /api/models/OWNER/NAME/tree/REVISION?recursive=true, the top level (files and folders) without
// "recursive", and the files at /OWNER/NAME/resolve/REVISION/PATH (with
// ranges, an ETag and If-Range), plus plain files at any other path. It counts what it serves. Serves from
// construction until destruction; any thread may use it.
class FakeHub {
  public:
    // 0: an ephemeral port. Throws std::runtime_error when it cannot bind.
    explicit FakeHub(int port = 0);
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string baseURL() const;

    // Adds or replaces a repository; its listing is made from the files.
    void addRepo(const std::string& repo, std::vector<HubFile> files);
    // Answers the repository's listing with this status and body instead (a private repository: 401).
    void setListing(const std::string& repo, int status, std::string body);
    // Serves the repository at this revision only; other revisions are not found (default: any).
    void setRevision(const std::string& repo, std::string revision);
    // Lists at most `entries` entries per reply, with a "Link" header to the next page as the hub does for
    // large repositories (0: no pages).
    void setPageSize(const std::string& repo, size_t entries);
    // Serves `bytes` at `path` ("/downloads/uv.tar.gz").
    void addAsset(const std::string& path, std::string bytes);

    // While held, file downloads wait before sending anything until release().
    void holdDownloads(bool hold);
    void release();

    size_t listingRequests(const std::string& repo) const;
    // Requests for one file of a repository, and for all of them.
    size_t fileRequests(const std::string& repo, const std::string& path) const;
    size_t fileRequests() const;
    size_t assetRequests(const std::string& path) const;
    // The Range headers of a file's requests, in order ("" for none).
    std::vector<std::string> ranges(const std::string& repo, const std::string& path) const;
    // Waits until at least `count` file requests have arrived; false when `limit` passes first.
    bool waitForFileRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Lower-case hexadecimal SHA-256.
    static std::string sha256(const std::string& bytes);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace fakehub
