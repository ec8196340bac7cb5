#include "QuarnSupport/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn::Downloader {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReportInterval = std::chrono::milliseconds(250);
constexpr size_t kMaxValidatorBytes = 1024;

std::exception_ptr fileError(const char* what, const std::filesystem::path& path) {
    return std::make_exception_ptr(
        std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category())));
}

std::exception_ptr httpFailure(int status) {
    return std::make_exception_ptr(Failure(Failure::Http{status}));
}

std::optional<int64_t> parseCount(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The first byte of "bytes START-END/TOTAL".
std::optional<int64_t> contentRangeStart(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return parseCount(value.substr(0, dash));
}

// The TOTAL of "bytes START-END/TOTAL"; absent for "*" or a malformed value.
std::optional<int64_t> contentRangeTotal(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    auto slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return parseCount(value.substr(slash + 1));
}

bool usableValidator(std::string_view value) {
    return !value.empty() && value.size() <= kMaxValidatorBytes &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What a later request can name in If-Range: a strong ETag, else Last-Modified (weak ETags cannot be used
// there).
std::optional<std::string> validatorOf(const HttpResponse& response) {
    if (auto etag = response.header("ETag"); etag && !etag->starts_with("W/") && usableValidator(*etag))
        return etag;
    if (auto modified = response.header("Last-Modified"); modified && usableValidator(*modified))
        return modified;
    return std::nullopt;
}

} // namespace

std::optional<std::string> readPartValidator(const std::filesystem::path& part) {
    // Only a small regular file: a FIFO there must not block the read.
    auto value = readRegularFileIfPossible(partValidatorURL(part), kMaxValidatorBytes);
    if (!value || !usableValidator(*value)) return std::nullopt;
    return value;
}

Transfer::Transfer(std::filesystem::path part, int64_t offset, std::optional<int64_t> expected,
                   Progress progress)
    : part_(std::move(part)), offset_(offset), expected_(expected), progress_(std::move(progress)) {}

Transfer::~Transfer() {
    finish();
}

void Transfer::run(const HttpRequest& request, const CancelToken& token, HttpClient& client) {
    std::exception_ptr error;
    try {
        client.stream(
            request, [this](const HttpResponse& response) { return didReceiveResponse(response); },
            [this](std::string_view data) { return didReceiveData(data); }, token);
    } catch (const NetworkError&) {
        error = std::current_exception();
    }
    didComplete(error);
}

bool Transfer::didReceiveResponse(const HttpResponse& response) {
    auto length = response.header("Content-Length");
    auto announced = length ? parseCount(*length) : std::nullopt;
    switch (response.status) {
    case 200:
        if (!sizeMatches(announced)) return false;
        offset_ = 0;
        if (!openPart(response, true)) return false;
        break;
    case 206: {
        if (offset_ < 1) {
            fail(httpFailure(206));
            return false;
        }
        // A server or proxy that ignores If-Range sends the range of whatever file it has now; joined to
        // the stored bytes that would make a file that is neither version.
        auto stored = readPartValidator(part_);
        if (stored && validatorOf(response) != stored) {
            partIsStale_ = true;
            return false;
        }
        // A partial reply that starts anywhere but our offset would splice foreign bytes into the file.
        auto range = response.header("Content-Range");
        auto start = range ? contentRangeStart(*range) : std::nullopt;
        if (start && *start != offset_) {
            fail(httpFailure(206));
            return false;
        }
        if (!sizeMatches(range ? contentRangeTotal(*range) : std::nullopt)) return false;
        if (!openPart(response, false)) return false;
        break;
    }
    case 416:
        if (expected_ && offset_ >= *expected_) {
            alreadyComplete_ = true;
            return false;
        }
        fail(httpFailure(416));
        return false;
    default:
        fail(httpFailure(static_cast<int>(response.status)));
        return false;
    }
    if (announced && *announced >= 1) total_ = offset_ + *announced;
    return true;
}

bool Transfer::sizeMatches(std::optional<int64_t> serverTotal) {
    if (!expected_ || !serverTotal || *serverTotal == *expected_) return true;
    fail(std::make_exception_ptr(Failure(Failure::SizeMismatch{*expected_, *serverTotal})));
    return false;
}

bool Transfer::openPart(const HttpResponse& response, bool fromStart) {
    // Non-blocking, so that a FIFO put there meanwhile fails the open instead of blocking it.
    // Nor through a link put there meanwhile: the bytes would land in the file it names.
    int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fail(fileError("open", part_));
        return false;
    }
    handle_ = fd;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        auto kind = specialFileKind(opened.st_mode).value_or("특수 파일");
        fail(std::make_exception_ptr(NotRegularFileError(part_, kind)));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto validatorFile = partValidatorURL(part_);
    std::error_code ignored;
    if (fromStart) {
        // The old validator goes before the old bytes do, so it can never describe bytes of another reply.
        std::filesystem::remove(validatorFile, ignored);
        if (::ftruncate(fd, 0) != 0) {
            fail(fileError("ftruncate", part_));
            return false;
        }
        // Without a stored validator a later resume simply asks for the range unconditionally.
        if (auto validator = validatorOf(response)) {
            try {
                writeAtomically(validatorFile, *validator);
            } catch (const std::exception&) {
            }
        }
        return true;
    }
    if (::ftruncate(fd, offset_) != 0) {
        fail(fileError("ftruncate", part_));
        return false;
    }
    if (::lseek(fd, offset_, SEEK_SET) != offset_) {
        fail(fileError("lseek", part_));
        return false;
    }
    return true;
}

bool Transfer::didReceiveData(std::string_view data) {
    if (handle_ < 0) return true;
    // Checked before the write: a reply that streams on without a length never fills the disk.
    if (expected_ && offset_ + written_ + static_cast<int64_t>(data.size()) > *expected_) {
        fail(std::make_exception_ptr(Failure(Failure::Overrun{*expected_})));
        return false;
    }
    for (std::string_view rest = data; !rest.empty();) {
        ssize_t count = ::write(handle_, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            fail(fileError("write", part_));
            return false;
        }
        rest.remove_prefix(static_cast<size_t>(count));
    }
    written_ += static_cast<int64_t>(data.size());
    auto now = Clock::now();
    if (!lastReport_ || now - *lastReport_ > kReportInterval) {
        lastReport_ = now;
        report();
    }
    return true;
}

void Transfer::didComplete(std::exception_ptr error) {
    std::exception_ptr outcome = failure_;
    if (!outcome && error) {
        try {
            std::rethrow_exception(error);
        } catch (const NetworkError& network) {
            if (network.code == NetworkError::Code::cancelled)
                outcome = std::make_exception_ptr(CancellationError());
            else
                outcome = std::make_exception_ptr(Failure(Failure::Network{network.description}));
        }
    }
    if (!outcome && !alreadyComplete_ && !partIsStale_) report();
    finish();
    if (outcome) std::rethrow_exception(outcome);
}

void Transfer::report() {
    if (progress_) progress_(offset_ + written_, total_ ? total_ : expected_);
}

void Transfer::fail(std::exception_ptr failure) {
    if (!failure_) failure_ = std::move(failure);
}

void Transfer::finish() {
    if (handle_ < 0) return;
    ::close(handle_);
    handle_ = -1;
}

} // namespace quarn::Downloader
