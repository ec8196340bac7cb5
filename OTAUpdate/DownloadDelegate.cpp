/*
 * Takes in one HTTP download: checks the reply, writes the body to a file piece by piece and
 * reports progress through the main queue. A refused reply or an excess of data is kept in
 * failure_ and answered with false; finish() must follow, as it throws that failure or commits the
 * file.
 */
#include "OTAUpdate/DownloadDelegate.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include "OTAUpdate/UpdateInstallError.h"
#include "QuarnSupport/PosixIO.h"

namespace ota {

namespace {

// The announced body length, or -1 when the reply has none (or not a number).
int64_t announcedLength(const quarn::HttpResponse& head) {
    auto text = head.header("Content-Length");
    if (!text) return -1;
    int64_t length = -1;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    // The number must fill the whole header value: "120 bytes" gives -1, not 120.
    if (error != std::errc() || end != text->data() + text->size() || length < 0) return -1;
    return length;
}

} // namespace

DownloadDelegate::DownloadDelegate(std::filesystem::path destination, std::optional<int64_t> declaredBytes,
                                   UpdateInstaller::DownloadProgress onProgress, quarn::MainQueue& queue,
                                   Clock clock)
    : destination_(std::move(destination)), declaredBytes_(declaredBytes), onProgress_(std::move(onProgress)),
      queue_(queue), clock_(std::move(clock)), file_(destination_) {}

bool DownloadDelegate::didReceiveResponse(const quarn::HttpResponse& head) {
    if (head.status < 200 || head.status > 299) {
        failure_ =
            std::make_exception_ptr(UpdateInstallError::download("HTTP " + std::to_string(head.status)));
        return false;
    }
    expected_ = announcedLength(head);
    // Compared only when both sizes are known, so a wrong length is refused before any of the body
    // is written.
    if (declaredBytes_ && expected_ >= 0 && expected_ != *declaredBytes_) {
        failure_ = std::make_exception_ptr(UpdateInstallError::sizeMismatch(*declaredBytes_, expected_));
        return false;
    }
    return true;
}

bool DownloadDelegate::didReceiveData(std::string_view data) {
    // Checked before the write: a server that sends on and on never gets past the declared size on disk.
    const int64_t received = written_ + static_cast<int64_t>(data.size());
    // With 1000 declared and 900 written, a piece of 200 makes 1100 and is refused whole; the file
    // stays at 900.
    if (declaredBytes_ && received > *declaredBytes_) {
        failure_ = std::make_exception_ptr(UpdateInstallError::sizeMismatch(*declaredBytes_, received));
        return false;
    }
    if (!quarn::writeAll(file_.descriptor(), data)) {
        // errno is saved first, because building the exception could change it.
        int code = errno;
        throw std::filesystem::filesystem_error("write", file_.path(),
                                                std::error_code(code, std::generic_category()));
    }
    written_ += static_cast<int64_t>(data.size());
    didWriteData(written_, expected_);
    return true;
}

void DownloadDelegate::didWriteData(int64_t totalWritten, int64_t totalExpected) {
    auto now = clock_();
    // The first report passes because no time is stored yet. Later ones are dropped until more
    // than reportSpacing has gone by.
    if (lastReport_ && now - *lastReport_ <= reportSpacing) return;
    lastReport_ = now;
    if (!onProgress_) return;
    // The task carries its own copy of the callback and the numbers, so it does not reach back
    // into this object when it runs.
    queue_.post([report = onProgress_, totalWritten, totalExpected] { report(totalWritten, totalExpected); });
}

void DownloadDelegate::finish() {
    // Comes before the commit, so a refused download is never committed.
    if (failure_) std::rethrow_exception(failure_);
    file_.commit();
    std::error_code error;
    auto size = std::filesystem::file_size(destination_, error);
    auto placed = error ? int64_t(0) : static_cast<int64_t>(size);
    // Posted without regard to the spacing, so the last report shows the final size on both sides
    // even if earlier ones were dropped.
    if (onProgress_) queue_.post([report = onProgress_, placed] { report(placed, placed); });
}

} // namespace ota
