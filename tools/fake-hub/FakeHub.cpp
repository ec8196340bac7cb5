/*
 * Runs an HTTP server on the loopback address that imitates a model hub from memory: it lists
 * repositories, serves their files with resumable downloads, and serves loose assets by path.
 * Callers fill it and read its request counts while the server's threads answer, so both sides go
 * through one State object and its mutex. A condition variable links them further: a caller can
 * hold downloads, wait until they have arrived and let them through one at a time. Construction
 * returns once the server is running, and destruction frees held downloads before it stops the
 * server.
 */
#include "FakeHub.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace fakehub {

struct FakeHub::State {
    httplib::Server server;
    // Written in the constructor before the listening thread starts and not changed afterwards,
    // which is why port() and baseURL() read it without the lock.
    int port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    // Shared by held downloads and by waitForFileRequests. They wait for different conditions, so
    // each signal is a notify_all; waking a single thread could pick the wrong one.
    std::condition_variable changed;
    std::map<std::string, std::vector<HubFile>> repos;
    // A fixed status and body per repository, which take the place of the listing built from its
    // files.
    std::map<std::string, std::pair<int, std::string>> listings;
    // Entries per listing page; 0 or no entry means the listing is not split.
    std::map<std::string, size_t> pageSizes;
    std::map<std::string, std::string> revisions;
    std::map<std::string, std::string> assets;
    bool holding = false;
    // Permits for held downloads: each one lets a single request through and is used up by it.
    size_t releases = 0;
    bool stopping = false;

    std::map<std::string, size_t> listingCounts;
    // One element per download request, holding its Range header, or an empty string when it sent
    // none. The length therefore doubles as the request count.
    std::map<std::string, std::vector<std::string>> fileRanges;
    std::map<std::string, size_t> assetCounts;
    size_t fileCount = 0;
};

namespace {

std::string fileKey(const std::string& repo, const std::string& path) {
    // The line break keeps the two parts apart: repository "a/b" with file "c" and repository "a"
    // with file "b/c" would look the same if joined by a slash.
    return repo + "\n" + path;
}

std::string etagOf(const std::string& bytes) {
    // The tag depends on the content alone, so replacing a file's bytes changes it, and a client
    // resuming with the old tag gets the whole new body.
    return "\"" + FakeHub::sha256(bytes).substr(0, 16) + "\"";
}

// "bytes=N-" → N; anything else (or nothing) → 0.
size_t rangeStart(const std::string& header) {
    if (header.rfind("bytes=", 0) != 0) return 0;
    try {
        size_t used = 0;
        auto start = std::stoull(header.substr(6), &used);
        // The header must consist of the prefix, the digits and a closing dash. "bytes=100-" has 6
        // + 3 + 1 = 10 characters and gives 100; "bytes=100-200" has 13 and falls through to 0.
        if (header.size() == 6 + used + 1 && header.back() == '-') return start;
    } catch (...) {
    }
    return 0;
}

// Answers with the whole body, or from a range's start when the request's validator still holds.
void serveBytes(const httplib::Request& request, const std::string& range, httplib::Response& response,
                const std::string& bytes) {
    std::string etag = etagOf(bytes);
    response.set_header("ETag", etag);
    response.set_header("Accept-Ranges", "bytes");
    size_t start = rangeStart(range);
    std::string validator = request.get_header_value("If-Range");
    // A start of 0 or one at or past the end gets the full body with status 200, not a range
    // error. A request without If-Range resumes unconditionally; one with an outdated tag starts
    // over.
    bool resume = start > 0 && start < bytes.size() && (validator.empty() || validator == etag);
    if (!resume) {
        response.status = 200;
        response.set_content(bytes, "application/octet-stream");
        return;
    }
    response.status = 206;
    // The last position is inclusive: 10 bytes resumed from 4 give "bytes 4-9/10" and a body of 6
    // bytes.
    response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                             std::to_string(bytes.size() - 1) + "/" +
                                             std::to_string(bytes.size()));
    response.set_content(bytes.substr(start), "application/octet-stream");
}

// Any revision, unless the repository was pinned to one. The state's mutex is held.
bool servesRevision(const std::map<std::string, std::string>& revisions, const std::string& repo,
                    const std::string& revision) {
    auto pinned = revisions.find(repo);
    return pinned == revisions.end() || pinned->second == revision;
}

} // namespace

FakeHub::FakeHub(int port) : state_(std::make_shared<State>()) {
    // The handlers are stored in the server, which is part of State, so a captured shared_ptr
    // would keep State alive through itself. A plain pointer avoids that cycle, and the destructor
    // joins the listening thread before State is released.
    auto* state = state_.get();
    // Only the parsed ranges are cleared. The Range header itself stays on the request, and the
    // handlers below read it from there.
    state->server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // Ranges are answered below; the library would otherwise cut bodies on its own.
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The repository part may contain slashes, while the revision is a single segment:
    // /api/models/org/name/tree/main gives "org/name" and "main".
    state->server.Get(R"(/api/models/(.+)/tree/([^/]+))", [state](const httplib::Request& request,
                                                                  httplib::Response& response) {
        std::string repo = request.matches[1];
        std::string revision = request.matches[2];
        std::lock_guard lock(state->mutex);
        // Counted before any check, so requests that end in 404 are included.
        ++state->listingCounts[repo];
        if (!servesRevision(state->revisions, repo, revision)) {
            response.status = 404;
            response.set_content(R"({"error":"Revision not found"})", "application/json");
            return;
        }
        // Looked up before the repository itself, so a fixed answer works for a repository that
        // has no files here. A pinned revision that doesn't match still wins over it.
        if (auto found = state->listings.find(repo); found != state->listings.end()) {
            response.status = found->second.first;
            response.set_content(found->second.second, "application/json");
            return;
        }
        if (!state->repos.contains(repo)) {
            response.status = 404;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        bool recursive = request.get_param_value("recursive") == "true";
        nlohmann::json listing = nlohmann::json::array();
        std::vector<std::string> folders;
        for (const auto& file : state->repos[repo]) {
            // Without recursion, anything in a folder is shown as its top folder, once: "a/x.bin"
            // and "a/b/y.bin" together give a single directory entry "a".
            if (!recursive && file.path.find('/') != std::string::npos) {
                std::string top = file.path.substr(0, file.path.find('/'));
                if (std::find(folders.begin(), folders.end(), top) != folders.end()) continue;
                folders.push_back(top);
                listing.push_back(
                    {{"type", "directory"}, {"path", top}, {"oid", std::string(40, '0')}, {"size", 0}});
                continue;
            }
            nlohmann::json entry{{"type", "file"}, {"path", file.path}, {"size", file.bytes.size()}};
            if (file.lfs) {
                // For such a file the outer size is that of the pointer, and the real byte count
                // moves into the lfs object.
                entry["size"] = 134;
                // A listed hash, when given, replaces the computed one, so a listing can announce
                // a hash that the served bytes don't have.
                entry["lfs"] = {{"oid", file.listedSha256.value_or(sha256(file.bytes))},
                                {"size", file.bytes.size()},
                                {"pointerSize", 134}};
            }
            listing.push_back(std::move(entry));
        }
        // An unknown repository gets an entry of 0 here, which means no paging.
        size_t page = state->pageSizes[repo];
        if (page > 0 && listing.size() > page) {
            size_t cursor = 0;
            if (auto given = request.get_param_value("cursor"); !given.empty()) cursor = std::stoul(given);
            nlohmann::json part = nlohmann::json::array();
            // With 5 entries and a page of 2, cursor 0 gives entries 0 and 1 and a link to cursor
            // 2, cursor 2 gives entries 2 and 3 and a link to 4, and cursor 4 gives the last entry
            // without a link. A cursor past the end gives an empty page.
            for (size_t index = cursor; index < listing.size() && index < cursor + page; ++index)
                part.push_back(listing[index]);
            if (cursor + page < listing.size()) {
                response.set_header(
                    "Link", "<http://127.0.0.1:" + std::to_string(state->port) + "/api/models/" + repo +
                                "/tree/" + revision + "?recursive=" + (recursive ? "true" : "false") +
                                "&cursor=" + std::to_string(cursor + page) + ">; rel=\"next\"");
            }
            listing = std::move(part);
        }
        response.set_content(listing.dump(), "application/json");
    });
    // The repository match is lazy and ends at the first "/resolve/"; the file path takes the
    // rest, slashes included.
    state->server.Get(R"(/(.+?)/resolve/([^/]+)/(.+))",
                      [state](const httplib::Request& request, httplib::Response& response) {
                          std::string repo = request.matches[1];
                          std::string revision = request.matches[2];
                          std::string path = request.matches[3];
                          std::string range = request.get_header_value("Range");
                          std::unique_lock lock(state->mutex);
                          ++state->fileCount;
                          // Recorded and signalled before the hold below, so waitForFileRequests
                          // also sees downloads that are still being held.
                          state->fileRanges[fileKey(repo, path)].push_back(range);
                          state->changed.notify_all();
                          // Waiting gives up the mutex, so callers can go on changing the state
                          // and other requests are still answered meanwhile.
                          state->changed.wait(lock, [state] {
                              return !state->holding || state->releases > 0 || state->stopping;
                          });
                          // The permit is taken under the lock. Although every held request is
                          // woken, one release lets only one pass, and the others find no permit
                          // and wait again.
                          if (state->holding && state->releases > 0) --state->releases;
                          // The file is looked up after the hold, so a repository replaced in the
                          // meantime is served with its new content. If a path occurs twice, the
                          // last one is used.
                          const HubFile* found = nullptr;
                          if (auto repoFiles = state->repos.find(repo); repoFiles != state->repos.end()) {
                              for (const auto& file : repoFiles->second) {
                                  if (file.path == path) found = &file;
                              }
                          }
                          if (!found || !servesRevision(state->revisions, repo, revision)) {
                              response.status = 404;
                              response.set_content("Entry not found", "text/plain");
                              return;
                          }
                          // The lock is still held here because the file pointer leads into the
                          // repository map, which addRepo may replace.
                          serveBytes(request, range, response, found->bytes);
                      });
    // Matches any path, so it has to be registered last: routes are tried in order and this one
    // would otherwise swallow listings and downloads.
    state->server.Get(R"(/.*)", [state](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        ++state->assetCounts[request.path];
        auto found = state->assets.find(request.path);
        if (found == state->assets.end()) {
            response.status = 404;
            return;
        }
        serveBytes(request, request.get_header_value("Range"), response, found->second);
    });
    // Port 0 asks for any free port. Either way a failed bind comes out as a value that isn't
    // positive, which the check below turns into an exception.
    state->port = port == 0 ? state->server.bind_to_any_port("127.0.0.1")
                            : (state->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (state->port <= 0) throw std::runtime_error("fake hub could not bind");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // Waits for the server loop to be running, so that a request or a stop right after
    // construction finds it active.
    while (!state->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHub::~FakeHub() {
    {
        std::lock_guard lock(state_->mutex);
        // Held downloads wait without a time limit, so they must be told to leave before the
        // server stops; otherwise the join below would wait for them forever. The lock is released
        // before stopping because those handlers need it to wake up.
        state_->stopping = true;
        state_->changed.notify_all();
    }
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeHub::port() const {
    return state_->port;
}

std::string FakeHub::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeHub::addRepo(const std::string& repo, std::vector<HubFile> files) {
    std::lock_guard lock(state_->mutex);
    state_->repos[repo] = std::move(files);
    // Adding files drops a fixed listing set earlier, so setListing has to come after addRepo to
    // have an effect.
    state_->listings.erase(repo);
}

void FakeHub::setListing(const std::string& repo, int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->listings[repo] = {status, std::move(body)};
}

void FakeHub::setRevision(const std::string& repo, std::string revision) {
    std::lock_guard lock(state_->mutex);
    // From here on both listings and downloads answer 404 for any other revision of this
    // repository.
    state_->revisions[repo] = std::move(revision);
}

void FakeHub::setPageSize(const std::string& repo, size_t entries) {
    std::lock_guard lock(state_->mutex);
    state_->pageSizes[repo] = entries;
}

void FakeHub::addAsset(const std::string& path, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    // The key is compared with the whole request path, so it has to begin with a slash.
    state_->assets[path] = std::move(bytes);
}

void FakeHub::holdDownloads(bool hold) {
    std::lock_guard lock(state_->mutex);
    state_->holding = hold;
    // Unused permits are dropped whenever holding is switched, so a new hold begins with no
    // download let through in advance.
    state_->releases = 0;
    state_->changed.notify_all();
}

void FakeHub::release() {
    std::lock_guard lock(state_->mutex);
    // Permits add up: a release made during a hold before its request arrives is kept, and that
    // request then passes without stopping.
    ++state_->releases;
    state_->changed.notify_all();
}

size_t FakeHub::listingRequests(const std::string& repo) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->listingCounts.find(repo);
    return found == state_->listingCounts.end() ? 0 : found->second;
}

size_t FakeHub::fileRequests(const std::string& repo, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->fileRanges.find(fileKey(repo, path));
    // Includes requests that were answered with 404 and those still being held.
    return found == state_->fileRanges.end() ? 0 : found->second.size();
}

size_t FakeHub::fileRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->fileCount;
}

size_t FakeHub::assetRequests(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->assetCounts.find(path);
    return found == state_->assetCounts.end() ? 0 : found->second;
}

std::vector<std::string> FakeHub::ranges(const std::string& repo, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->fileRanges.find(fileKey(repo, path));
    return found == state_->fileRanges.end() ? std::vector<std::string>{} : found->second;
}

bool FakeHub::waitForFileRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The count runs from construction, not from this call, so it returns at once if enough
    // requests have already come. The result is false when the limit passes first.
    return state_->changed.wait_for(lock, limit, [&] { return state_->fileCount >= count; });
}

std::string FakeHub::sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The buffer has room for the largest digest the library offers; length receives the bytes
    // actually written, 32 for SHA-256.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        // High half first, then low: byte 0xAB becomes "ab". A leading zero is kept, so the text
        // is 64 characters long.
        text += kHex[digest[index] >> 4];
        text += kHex[digest[index] & 0x0F];
    }
    return text;
}

} // namespace fakehub
