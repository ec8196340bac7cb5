#include "QuarnAI/Ollama/OllamaServerRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/ProcessTable.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// The file is written by this program only, but another user's program may share the folder: bounded.
constexpr size_t kMaxFileBytes = 256 * 1024;
constexpr size_t kMaxRecords = 256;

bool sameProcess(pid_t pid, uint64_t startTime) {
    return pid > 0 && ProcessTable::startTime(pid) == startTime && ProcessTable::isAlive(pid);
}

std::vector<OllamaServerRecord> readRecords() {
    std::vector<OllamaServerRecord> records;
    auto file = CoreStore::ollamaServersFile();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return records;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<size_t>(info.st_size) <= kMaxFileBytes) {
        text.resize(static_cast<size_t>(info.st_size));
        ssize_t count = ::read(fd, text.data(), text.size());
        text.resize(count > 0 ? static_cast<size_t>(count) : 0);
    }
    ::close(fd);
    auto json = parseJSONDocument(text);
    if (!json || !json->is_array()) return records;
    for (const auto& entry : *json) {
        if (records.size() >= kMaxRecords) break;
        try {
            auto record = entry.get<OllamaServerRecord>();
            if (record.pid > 1 && record.starterPID > 0) records.push_back(std::move(record));
        } catch (const nlohmann::json::exception&) {
            // A malformed entry names no process of ours.
        }
    }
    return records;
}

// Runs `change` on the records under the shared lock and writes back those whose servers still run.
void updateRecords(const std::function<void(std::vector<OllamaServerRecord>&)>& change) {
    createFolders(CoreStore::stateFolder());
    auto lockFile = CoreStore::ollamaServersLockFile();
    int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        throw fs::filesystem_error("open", lockFile, std::error_code(errno, std::generic_category()));
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw fs::filesystem_error("flock", lockFile, std::error_code(errno, std::generic_category()));
    }
    auto records = readRecords();
    change(records);
    std::erase_if(records, [](const OllamaServerRecord& record) { return !record.isAlive(); });
    writeAtomically(CoreStore::ollamaServersFile(), nlohmann::json(records).dump(2) + "\n", 0600);
}

std::string programPath() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace

std::vector<pid_t> OllamaServerRecord::members() const {
    // A pid in use as a group id is never given to a new process; once it names another process, the group
    // of this record had no member left.
    auto leaderStart = ProcessTable::startTime(pid);
    if (leaderStart && *leaderStart != startTime) return {};
    return ProcessTable::members(pid);
}

bool OllamaServerRecord::starterIsAlive() const {
    return sameProcess(starterPID, starterStartTime);
}

OllamaServerRecord OllamaServerRecord::launched(pid_t pid, int port, bool stoppable) {
    OllamaServerRecord record;
    record.pid = pid;
    record.startTime = ProcessTable::startTime(pid).value_or(0);
    record.port = port;
    record.starterPID = ::getpid();
    record.starterStartTime = ProcessTable::startTime(record.starterPID).value_or(0);
    record.starterProgram = programPath();
    record.stoppable = stoppable;
    return record;
}

std::vector<OllamaServerRecord> OllamaServerRecord::all() {
    auto records = readRecords();
    std::erase_if(records, [](const OllamaServerRecord& record) { return !record.isAlive(); });
    return records;
}

void OllamaServerRecord::add(const OllamaServerRecord& record) {
    updateRecords([&](std::vector<OllamaServerRecord>& records) {
        std::erase_if(records, [&](const OllamaServerRecord& other) {
            return other.pid == record.pid && other.startTime == record.startTime;
        });
        records.push_back(record);
    });
}

void OllamaServerRecord::forget(const OllamaServerRecord& record) {
    updateRecords([&](std::vector<OllamaServerRecord>& records) {
        std::erase_if(records, [&](const OllamaServerRecord& other) {
            return other.pid == record.pid && other.startTime == record.startTime;
        });
    });
}

void to_json(nlohmann::json& json, const OllamaServerRecord& record) {
    json = nlohmann::json{{"pid", record.pid},
                          {"startTime", record.startTime},
                          {"port", record.port},
                          {"starterPID", record.starterPID},
                          {"starterStartTime", record.starterStartTime},
                          {"starterProgram", record.starterProgram},
                          {"stoppable", record.stoppable}};
}

void from_json(const nlohmann::json& json, OllamaServerRecord& record) {
    record.pid = json.at("pid").get<pid_t>();
    record.startTime = json.at("startTime").get<uint64_t>();
    record.port = json.at("port").get<int>();
    record.starterPID = json.at("starterPID").get<pid_t>();
    record.starterStartTime = json.at("starterStartTime").get<uint64_t>();
    record.starterProgram = json.value("starterProgram", std::string());
    record.stoppable = json.value("stoppable", false);
}

} // namespace quarn
