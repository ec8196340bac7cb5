#include "QuarnSupport/Downloader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Sha256.h"
#include "QuarnSupport/Transfer.h"

namespace quarn::Downloader {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDigestReadBytes = 8 * 1024 * 1024;
constexpr auto kLockPoll = std::chrono::milliseconds(50);
// Digests are named in messages by their start only.
constexpr size_t kShownDigestDigits = 12;
constexpr size_t kShownTextBytes = 80;

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Byte counts as file sizes are usually shown: decimal units, no decimals for KB, one for MB, two from GB
// up, trailing zeros dropped ("Zero KB", "999 bytes", "1 KB", "767.6 MB", "1.23 GB").
std::string fileSizeText(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    std::string sign = bytes < 0 ? "-" : "";
    uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
    constexpr int kLast = 5;
    double value = static_cast<double>(magnitude) / 1000;
    int unit = 0;
    while (unit < kLast && value >= 1000) {
        value /= 1000;
        ++unit;
    }
    // 999,999 bytes round to "1,000 KB"; that is "1 MB".
    double scale = std::pow(10.0, kDecimals[unit]);
    if (unit < kLast && std::round(value * scale) / scale >= 1000) {
        value /= 1000;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", kDecimals[unit], value);
    std::string number = buffer;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return sign + number + " " + kUnits[unit];
}

std::string digestStart(const std::string& digest) {
    return digest.size() > kShownDigestDigits ? digest.substr(0, kShownDigestDigits) + "…" : digest;
}

std::string describe(const Failure::Case& value) {
    struct Text {
        std::string operator()(const Failure::Http& c) const {
            return "서버가 오류로 답했다(HTTP " + std::to_string(c.status) + ")";
        }
        std::string operator()(const Failure::Digest& c) const {
            return "받은 파일의 SHA-256이 맞지 않는다(기대 " + digestStart(c.expected) + ", 받음 " +
                   digestStart(c.got) + ") — 받은 것을 버렸으니 다시 시도하면 처음부터 받는다";
        }
        std::string operator()(const Failure::NotEnoughSpace& c) const {
            return "디스크 공간이 모자라다: " + fileSizeText(c.needed) + " 필요, " +
                   fileSizeText(c.available) + " 남음";
        }
        std::string operator()(const Failure::Incomplete&) const {
            return "받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다";
        }
        std::string operator()(const Failure::Network& c) const { return c.message; }
        std::string operator()(const Failure::SizeMismatch& c) const {
            return "서버의 파일 크기(" + Format::grouped(c.server) + "바이트)가 기대한 크기(" +
                   Format::grouped(c.expected) + "바이트)와 다르다 — 받지 않았다";
        }
        std::string operator()(const Failure::Overrun& c) const {
            return "서버가 기대한 크기(" + Format::grouped(c.expected) +
                   "바이트)보다 많이 보냈다 — 받기를 멈추고 받은 것을 버렸다";
        }
    };
    return std::visit(Text{}, value);
}

int64_t lengthOr0(const fs::path& file) {
    std::error_code error;
    auto length = fs::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(length);
}

void forgetPart(const fs::path& part) {
    std::error_code ignored;
    fs::remove(part, ignored);
    fs::remove(partValidatorURL(part), ignored);
}

void createEmptyPart(const fs::path& part) {
    std::error_code ignored;
    fs::remove(partValidatorURL(part), ignored);
    // Never through a link, never blocking: a link or a FIFO put there meanwhile fails the transfer's own
    // open, which says what it found.
    int fd = ::open(part.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
}

// The part file and its validator are this program's own: a symbolic link there would have the download
// written to, or its validator read from, a file outside that the link names.
void refuseLink(const fs::path& file) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(file, error))) throw NotRegularFileError(file, "심볼릭 링크");
}

// A digest given by a caller, made fit to show: control bytes replaced, length bounded.
std::string shownText(std::string_view text) {
    std::string shown(text.substr(0, kShownTextBytes));
    for (char& c : shown) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) c = '?';
    }
    return text.size() > kShownTextBytes ? shown + "…" : shown;
}

// Downloads to one destination take turns on "<part>.lock" (flock, so two threads of one program exclude
// each other as two programs do). The holder removes the lock file when it is done; a waiter that then
// holds a lock on the removed file sees that the path names another file, and locks again.
class PartLock {
  public:
    PartLock(const fs::path& part, const CancelToken& token) : path_(partLockURL(part)) {
        while (true) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd_ < 0) throwErrno("open", path_);
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    int saved = errno;
                    ::close(fd_);
                    errno = saved;
                    throwErrno("flock", path_);
                }
                try {
                    sleepFor(kLockPoll, token);
                } catch (...) {
                    ::close(fd_);
                    throw;
                }
            }
            if (namesLockedFile()) return;
            ::close(fd_);
        }
    }

    ~PartLock() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }

    PartLock(const PartLock&) = delete;
    PartLock& operator=(const PartLock&) = delete;

  private:
    bool namesLockedFile() const {
        struct stat locked {};
        struct stat named {};
        return ::fstat(fd_, &locked) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
               locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
    }

    fs::path path_;
    int fd_ = -1;
};

void requireDigestForm(const Item& item) {
    if (item.sha256 && !isHexDigest(*item.sha256))
        throw QuarnError("기대한 SHA-256이 16진수 64자리가 아니다: " + shownText(*item.sha256));
}

// Runs one request into the part file; false when the server answered the resume with another version of
// the file, so that nothing was written and the part must be started over.
bool runTransfer(const Item& item, const fs::path& part, int64_t offset, const Progress& progress,
                 const CancelToken& token, std::chrono::duration<double> idleTimeout) {
    HttpRequest request;
    request.url = item.url;
    request.idleTimeout = idleTimeout.count();
    // The one request time-out covers the wait for the connection as well as for further data.
    request.connectTimeout = idleTimeout.count();
    if (offset >= 1) {
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        // With the validator of the stored bytes, a server whose file has changed sends it whole (200)
        // instead of splicing new bytes onto old ones.
        if (auto validator = readPartValidator(part)) request.headers.emplace_back("If-Range", *validator);
    }
    Transfer transfer(part, offset, item.size, progress);
    transfer.run(request, token);
    return !transfer.partIsStale();
}

// Brings the part file as far as one request (or two, when a stale part is started over) can.
void fetchIntoPart(const Item& item, const fs::path& part, const Progress& progress, const CancelToken& token,
                   std::chrono::duration<double> idleTimeout) {
    std::error_code ignored;
    if (!fs::exists(part, ignored)) createEmptyPart(part);
    int64_t offset = lengthOr0(part);

    // A part longer than the file can never verify; keeping it would fail the same way on every attempt.
    if (item.size && offset > *item.size) {
        forgetPart(part);
        createEmptyPart(part);
        offset = lengthOr0(part);
    }

    bool alreadyWhole = item.size && offset > 0 && offset >= *item.size;
    if (alreadyWhole || runTransfer(item, part, offset, progress, token, idleTimeout)) return;
    forgetPart(part);
    createEmptyPart(part);
    runTransfer(item, part, 0, progress, token, idleTimeout);
}

void flushToDisk(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("open", file);
    int result = ::fsync(fd);
    int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (result != 0) throwErrno("fsync", file);
}

void verifyAndPlace(const Item& item, const fs::path& part, const Progress& progress) {
    int64_t length = lengthOr0(part);
    if (item.size && length != *item.size) throw Failure(Failure::Incomplete{length, *item.size});
    if (item.sha256) {
        auto expected = lowercased(*item.sha256);
        auto got = fileDigest(part);
        if (got != expected) {
            forgetPart(part);
            throw Failure(Failure::Digest{expected, got});
        }
    }
    flushToDisk(part);
    // The rename replaces an older destination in one step, so no moment passes without a file there.
    fs::rename(part, item.destination);
    std::error_code ignored;
    fs::remove(partValidatorURL(part), ignored);
    if (progress) progress(length, item.size ? *item.size : length);
}

} // namespace

Failure::Failure(Case value) : value_(std::move(value)), description_(describe(value_)) {}

void to_json(nlohmann::json& json, const Item& item) {
    json = nlohmann::json{{"url", item.url}, {"destination", item.destination.string()}};
    if (item.size) json["size"] = *item.size;
    if (item.sha256) json["sha256"] = *item.sha256;
}

void from_json(const nlohmann::json& json, Item& item) {
    item.url = json.at("url").get<std::string>();
    item.destination = json.at("destination").get<std::string>();
    item.size = json.contains("size") && !json["size"].is_null() ? std::optional(json["size"].get<int64_t>())
                                                                 : std::nullopt;
    item.sha256 = json.contains("sha256") && !json["sha256"].is_null()
                      ? std::optional(json["sha256"].get<std::string>())
                      : std::nullopt;
}

void download(const Item& item, const Progress& progress, const CancelToken& token,
              std::chrono::duration<double> idleTimeout) {
    requireDigestForm(item);
    auto part = partURL(item.destination);
    // A FIFO at any of these would block the first open for good; a device would be written to.
    auto refuseSpecialFiles = [&] {
        for (const auto& file : {item.destination, part, partValidatorURL(part)})
            refuseSpecialFile(file);
        refuseLink(part);
        refuseLink(partValidatorURL(part));
    };
    refuseSpecialFiles();
    if (fs::exists(item.destination) && isComplete(item.destination, item)) return;
    if (item.destination.has_parent_path()) createFolders(item.destination.parent_path());

    PartLock lock(part, token);
    refuseSpecialFiles();
    // Whoever held the lock before may have finished this very file.
    if (fs::exists(item.destination) && isComplete(item.destination, item)) return;
    try {
        fetchIntoPart(item, part, progress, token, idleTimeout);
    } catch (const Failure& failure) {
        // A part of a file whose size is wrong can never complete; an empty one holds nothing to resume.
        if (failure.as<Failure::SizeMismatch>() || failure.as<Failure::Overrun>() || lengthOr0(part) == 0)
            forgetPart(part);
        throw;
    } catch (...) {
        if (lengthOr0(part) == 0) forgetPart(part);
        throw;
    }
    verifyAndPlace(item, part, progress);
}

std::optional<int64_t> availableSpace(const fs::path& path) {
    fs::path probe = path;
    std::error_code error;
    while (!fs::exists(probe, error) && std::distance(probe.begin(), probe.end()) >= 2)
        probe = probe.parent_path();
    struct statvfs volume {};
    if (::statvfs(probe.c_str(), &volume) != 0) return std::nullopt;
    // Blocks free to unprivileged users: what a download can really use.
    int64_t bytes;
    if (__builtin_mul_overflow(static_cast<int64_t>(volume.f_bavail), static_cast<int64_t>(volume.f_frsize),
                               &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

void checkSpace(int64_t bytes, const fs::path& path) {
    checkSpace(bytes, availableSpace(path));
}

void checkSpace(int64_t bytes, std::optional<int64_t> available) {
    int64_t required = bytes + bytes / 10;
    if (available && *available < required) throw Failure(Failure::NotEnoughSpace{required, *available});
}

std::string fileDigest(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("open", file);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto buffer = std::make_unique_for_overwrite<char[]>(kDigestReadBytes);
    Sha256 hasher;
    while (true) {
        ssize_t count = ::read(fd, buffer.get(), kDigestReadBytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throwErrno("read", file);
        if (count == 0) break;
        hasher.update(buffer.get(), static_cast<size_t>(count));
    }
    return Sha256::hex(hasher.finish());
}

std::string hexDigest(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return Sha256::hex(hasher.finish());
}

bool isComplete(const fs::path& file, const Item& item) {
    auto length = static_cast<int64_t>(fs::file_size(file));
    if (item.size && length != *item.size) return false;
    if (!item.sha256) return item.size.has_value();
    return fileDigest(file) == lowercased(*item.sha256);
}

fs::path partURL(const fs::path& destination) {
    fs::path part = destination;
    part += ".part";
    return part;
}

fs::path partValidatorURL(const fs::path& part) {
    fs::path validator = part;
    validator += ".validator";
    return validator;
}

fs::path partLockURL(const fs::path& part) {
    fs::path lock = part;
    lock += ".lock";
    return lock;
}

bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace quarn::Downloader
