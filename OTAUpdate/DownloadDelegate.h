#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/MainQueue.h"

namespace ota {

// Receives one download's reply on the downloading thread: refuses a status outside 2xx, writes the body
// into a temporary file beside the destination, reports progress to the main queue at most once per
// 0.2 s and finally puts the file in place. With a declared size it refuses a reply announcing another
// length and stops the transfer once more would arrive. Confined to the thread that runs the download.
class DownloadDelegate {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Creates the temporary file at once, so a destination in a missing folder fails before any request.
    DownloadDelegate(std::filesystem::path destination, std::optional<int64_t> declaredBytes,
                     UpdateInstaller::DownloadProgress onProgress, quarn::MainQueue& queue,
                     Clock clock = std::chrono::steady_clock::now);

    // The reply's head; false (the failure kept for `finish`) for a status outside 200 to 299 or a length
    // other than the declared size.
    bool didReceiveResponse(const quarn::HttpResponse& head);
    // A piece of the body; false (sizeMismatch kept for `finish`, nothing of it written) when it would
    // take the file past the declared size. File-system errors are thrown.
    bool didReceiveData(std::string_view data);
    // Reports (received, total) when more than 0.2 s passed since the last report; the first always.
    void didWriteData(int64_t totalWritten, int64_t totalExpected);
    // After the transfer ended without a transport failure: throws a refused status, else renames the file
    // over the destination and reports (size, size).
    void finish();

    static constexpr std::chrono::milliseconds reportSpacing{200};

  private:
    std::filesystem::path destination_;
    std::optional<int64_t> declaredBytes_;
    UpdateInstaller::DownloadProgress onProgress_;
    quarn::MainQueue& queue_;
    Clock clock_;
    quarn::TemporaryBeside file_;
    int64_t written_ = 0;
    int64_t expected_ = -1;
    // None until the first report, which therefore always goes out.
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
    std::exception_ptr failure_;
};

} // namespace ota
