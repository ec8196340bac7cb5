#include "VelCore/Voice/VoiceToolRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

// A few tools at a time; another user's program may share the folder, so reading is bounded.
constexpr size_t kMaxToolFileBytes = 256 * 1024;
constexpr size_t kMaxToolRecords = 256;

bool isSameProcess(pid_t pid, uint64_t startTime) {
    return pid > 0 && quarn::ProcessTable::startTime(pid) == startTime && quarn::ProcessTable::isAlive(pid);
}

std::vector<VoiceToolRecord> readToolRecords() {
    std::vector<VoiceToolRecord> records;
    auto text = quarn::readRegularFileIfPossible(VoiceToolRecord::file(), kMaxToolFileBytes);
    if (!text) return records;
    auto json = quarn::parseJSONDocument(*text);
    if (!json || !json->is_array()) return records;
    for (const auto& entry : *json) {
        if (records.size() >= kMaxToolRecords) break;
        try {
            auto record = entry.get<VoiceToolRecord>();
            if (record.pid > 1 && record.starterPID > 0) records.push_back(record);
        } catch (const nlohmann::json::exception&) {
            // A malformed entry names no tool of ours.
        }
    }
    return records;
}

// Runs `change` on the records under the shared lock and writes back those whose tools still run.
void updateToolRecords(const std::function<void(std::vector<VoiceToolRecord>&)>& change) {
    quarn::createFolders(VoiceToolRecord::file().parent_path());
    auto lockFile = VoiceToolRecord::lockFile();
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
    auto records = readToolRecords();
    change(records);
    std::erase_if(records, [](const VoiceToolRecord& record) { return !record.isAlive(); });
    quarn::writeAtomically(VoiceToolRecord::file(), nlohmann::json(records).dump(2) + "\n", 0600);
}

} // namespace

bool VoiceToolRecord::isAlive() const {
    // A pid in use as a group id is never given to a new process; once it names another process, the
    // recorded group had no member left.
    auto leaderStart = quarn::ProcessTable::startTime(pid);
    if (leaderStart && *leaderStart != startTime) return false;
    return !quarn::ProcessTable::members(pid).empty();
}

bool VoiceToolRecord::starterIsAlive() const {
    return isSameProcess(starterPID, starterStartTime);
}

VoiceToolRecord VoiceToolRecord::launched(pid_t pid) {
    VoiceToolRecord record;
    record.pid = pid;
    record.startTime = quarn::ProcessTable::startTime(pid).value_or(0);
    record.starterPID = ::getpid();
    record.starterStartTime = quarn::ProcessTable::startTime(record.starterPID).value_or(0);
    return record;
}

std::vector<VoiceToolRecord> VoiceToolRecord::all() {
    auto records = readToolRecords();
    std::erase_if(records, [](const VoiceToolRecord& record) { return !record.isAlive(); });
    return records;
}

void VoiceToolRecord::add(const VoiceToolRecord& record) {
    updateToolRecords([&](std::vector<VoiceToolRecord>& records) {
        std::erase_if(records, [&](const VoiceToolRecord& other) {
            return other.pid == record.pid && other.startTime == record.startTime;
        });
        records.push_back(record);
    });
}

void VoiceToolRecord::forget(const VoiceToolRecord& record) {
    updateToolRecords([&](std::vector<VoiceToolRecord>& records) {
        std::erase_if(records, [&](const VoiceToolRecord& other) {
            return other.pid == record.pid && other.startTime == record.startTime;
        });
    });
}

fs::path VoiceToolRecord::file() {
    return VoiceRuntime::item("tools.json");
}

fs::path VoiceToolRecord::lockFile() {
    return VoiceRuntime::item(".tools.lock");
}

void to_json(nlohmann::json& json, const VoiceToolRecord& record) {
    json = nlohmann::json{{"pid", record.pid},
                          {"startTime", record.startTime},
                          {"starterPID", record.starterPID},
                          {"starterStartTime", record.starterStartTime}};
}

void from_json(const nlohmann::json& json, VoiceToolRecord& record) {
    record.pid = json.at("pid").get<pid_t>();
    record.startTime = json.at("startTime").get<uint64_t>();
    record.starterPID = json.at("starterPID").get<pid_t>();
    record.starterStartTime = json.at("starterStartTime").get<uint64_t>();
}

} // namespace vel
