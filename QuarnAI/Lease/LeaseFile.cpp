#include "QuarnAI/Lease/LeaseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/SystemNotification.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Holders hold a few flat fields; anything deeper is not a lease file.
constexpr size_t kLeaseFileDepth = 16;
// Updates take a moment, so a waiting writer looks again soon.
constexpr std::chrono::milliseconds kLeaseLockPoll{20};

// The file's object, or absent when there is a file that is not one.
struct LeaseMap {
    nlohmann::json entries = nlohmann::json::object();
    bool broken = false;
};

std::optional<nlohmann::json> leaseObject(const fs::path& file) {
    auto text = readRegularFileIfPossible(file, LeaseFile::maxFileBytes);
    if (!text) return std::nullopt;
    try {
        auto json = JSONFields::parseDocument(*text, kLeaseFileDepth);
        if (json.is_object()) return json;
    } catch (const nlohmann::json::exception&) {
        // Not JSON.
    }
    return std::nullopt;
}

LeaseMap readLeaseMap(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return {};
    if (auto object = leaseObject(file)) return {std::move(*object), false};
    return {nlohmann::json::object(), true};
}

std::optional<LeaseHolder> holderIn(const nlohmann::json& entries) {
    auto found = entries.find(LeaseFile::resourceKey);
    if (found == entries.end()) return std::nullopt;
    try {
        return found->get<LeaseHolder>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Through the temporary file named by this process, flushed before it replaces the file. Why it could not
// be written, naming the file; nothing when it was.
std::optional<std::string> writeLeaseFile(const fs::path& file, const std::string& text) {
    auto failure = [&](const fs::path& path, int code) {
        return path.string() + " (" + systemErrorText(code) + ")";
    };
    auto temp = LeaseFile::tempFile(file);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failure(temp, errno);
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        return failure(temp, code);
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        return failure(file, code);
    }
    return std::nullopt;
}

} // namespace

std::string LeaseFile::notificationName() {
    std::string name(CoreStore::identifier);
    name += ".leases";
    return name;
}

void LeaseFile::notify(const fs::path& file) {
    SystemNotification(file.parent_path(), notificationName()).post();
}

fs::path LeaseFile::lockFile(const fs::path& file) {
    return file.parent_path() / lockFileName;
}

fs::path LeaseFile::tempFile(const fs::path& file) {
    return file.parent_path() / (".leases." + std::to_string(::getpid()) + ".tmp");
}

fs::path LeaseFile::badCopy(const fs::path& file) {
    return file.parent_path() / (file.filename().string() + ".bad");
}

std::optional<LeaseHolder> LeaseFile::read(const fs::path& file) {
    auto object = leaseObject(file);
    if (!object) return std::nullopt;
    return holderIn(*object);
}

std::optional<LeaseHolder> LeaseFile::update(const fs::path& file, const Change& change) {
    return write(file, change).previous;
}

LeaseFile::Written LeaseFile::write(const fs::path& file, const Change& change) {
    try {
        createFolders(file.parent_path());
    } catch (const fs::filesystem_error&) {
        // The lock file's open fails next and says the same.
    }
    std::optional<FileLock> lock;
    try {
        // A sibling that hangs while it holds the lock must not freeze the caller (a window's main thread):
        // after the wait the change goes on unlocked, as it does when the lock file cannot be opened.
        lock.emplace(lockFile(file), CancelToken::never().child(lockWait), kLeaseLockPoll);
    } catch (const QuarnError&) {
        // Unlocked: the write below fails in the same folder anyway.
    } catch (const fs::filesystem_error&) {
    } catch (const CancellationError&) {
    }

    LeaseMap map = readLeaseMap(file);
    auto previous = holderIn(map.entries);
    if (auto next = change(previous)) {
        map.entries[std::string(resourceKey)] = *next;
    } else {
        map.entries.erase(std::string(resourceKey));
    }
    std::string text = stateFileEncoder().encode(map.entries);
    if (map.broken) std::rename(file.c_str(), badCopy(file).c_str());
    return {previous, writeLeaseFile(file, text)};
}

} // namespace quarn
