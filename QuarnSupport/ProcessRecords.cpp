/*
 * Checks whether a recorded process or its group still runs, and reads, locks and writes the JSON
 * record files. The header's templates build on this: an update reads, filters and writes back
 * inside the lock, while a plain read takes no lock.
 */
#include "QuarnSupport/ProcessRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxRecordFileBytes = 256 * 1024;
}

bool isSameProcess(pid_t pid, uint64_t startTime) {
    // A zombie keeps its start time in the process table, so a matching start time alone would
    // count it as running.
    return pid > 0 && ProcessTable::startTime(pid) == startTime && ProcessTable::isAlive(pid);
}

std::vector<pid_t> recordedGroupMembers(pid_t pid, uint64_t startTime) {
    auto leaderStart = ProcessTable::startTime(pid);
    // A missing leader does not end the search: it may have exited while its children remain in
    // the group.
    if (leaderStart && *leaderStart != startTime) return {};
    return ProcessTable::members(pid);
}

namespace detail {

nlohmann::json readRecordArray(const fs::path& file) {
    auto text = readRegularFileIfPossible(file, kMaxRecordFileBytes);
    if (!text) return nullptr;
    auto json = parseJSONDocument(*text);
    return json ? *json : nlohmann::json();
}

void withRecordLock(const fs::path& lockFile, const std::function<void()>& body) {
    createFolders(lockFile.parent_path());
    int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        throw fs::filesystem_error("open", lockFile, std::error_code(errno, std::generic_category()));
    struct Unlock {
        int fd;
        // Closing the descriptor releases the lock, also when `body` throws.
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw fs::filesystem_error("flock", lockFile, std::error_code(errno, std::generic_category()));
    }
    body();
}

void writeRecordArray(const fs::path& file, const nlohmann::json& records) {
    writeAtomically(file, records.dump(2) + "\n", 0600);
}

} // namespace detail

} // namespace quarn
