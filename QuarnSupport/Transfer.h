#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/HttpClient.h"

namespace quarn::Downloader {

// One request of a download: writes the reply into the part file, from `offset` for a partial reply and
// from 0 when the server sends the whole file. One transfer serves one request; confined to the thread
// that runs it.
//
// Before any byte is written the reply's head is checked: the whole file it announces must have the
// expected size (else Failure::SizeMismatch), and a partial reply must carry the validator stored with the
// part file (else nothing is written and `partIsStale()` tells the caller to start over from byte 0).
// A reply that announces nothing is stopped as soon as it would pass the expected size (Failure::Overrun).
class Transfer {
  public:
    Transfer(std::filesystem::path part, int64_t offset, std::optional<int64_t> expected, Progress progress);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Runs `request` to its end. Throws the failure that decided the outcome; a cancellation through `token`
    // throws CancellationError. The part file stays in every case.
    void run(const HttpRequest& request, const CancelToken& token, HttpClient& client = HttpClient::shared());

    // Where this transfer started writing (0 after the server restarted from the beginning).
    int64_t offset() const { return offset_; }
    int64_t written() const { return written_; }
    // The server answered the resume with bytes of another version of the file (its validator differs from
    // the stored one, as when it ignores If-Range); the part file was left untouched.
    bool partIsStale() const { return partIsStale_; }

  private:
    bool didReceiveResponse(const HttpResponse& response);
    bool didReceiveData(std::string_view data);
    void didComplete(std::exception_ptr error);
    bool openPart(const HttpResponse& response, bool fromStart);
    bool sizeMatches(std::optional<int64_t> serverTotal);
    void report();
    void finish();
    void fail(std::exception_ptr failure);

    std::filesystem::path part_;
    int64_t offset_;
    std::optional<int64_t> expected_;
    Progress progress_;
    int handle_ = -1;
    int64_t written_ = 0;
    std::optional<int64_t> total_;
    // Absent until the first report: the first chunk is always reported.
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
    std::exception_ptr failure_;
    // The 416 reply for a part that already holds the whole file.
    bool alreadyComplete_ = false;
    bool partIsStale_ = false;
};

// The validator stored beside a part file, when there is a usable one.
std::optional<std::string> readPartValidator(const std::filesystem::path& part);

} // namespace quarn::Downloader
