#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn {

// Small JSON files in which programs that share a folder remember the processes they started (a model
// server, a voice tool), so that a later program can end what a crashed one left behind. Each record names
// its process and its starter by pid and start time, so a pid used again never counts; the launched
// process leads a process group of its own.

// The process `pid` that started at `startTime` still runs.
bool isSameProcess(pid_t pid, uint64_t startTime);

// The live members of the group that the process (`pid`, `startTime`) leads; none once the group is gone.
// A pid in use as a group id is never given to a new process, so once it names another process, the
// recorded group had no member left.
std::vector<pid_t> recordedGroupMembers(pid_t pid, uint64_t startTime);

namespace detail {
// The file's JSON array, read bounded (another user's program may share the folder); null when missing,
// too large or malformed.
nlohmann::json readRecordArray(const std::filesystem::path& file);
// Runs `body` holding an exclusive lock on `lockFile`; file errors are thrown as the file system's.
void withRecordLock(const std::filesystem::path& lockFile, const std::function<void()>& body);
void writeRecordArray(const std::filesystem::path& file, const nlohmann::json& records);
inline constexpr size_t kMaxRecords = 256;
} // namespace detail

// The records of `file` whose fields decode and name a process and a starter. `Record` has `pid`,
// `startTime`, `starterPID` and JSON coding.
template <class Record> std::vector<Record> readProcessRecords(const std::filesystem::path& file) {
    std::vector<Record> records;
    auto json = detail::readRecordArray(file);
    if (!json.is_array()) return records;
    for (const auto& entry : json) {
        if (records.size() >= detail::kMaxRecords) break;
        try {
            auto record = entry.get<Record>();
            if (record.pid > 1 && record.starterPID > 0) records.push_back(std::move(record));
        } catch (const nlohmann::json::exception&) {
            // A malformed entry names no process of ours.
        }
    }
    return records;
}

// The records whose processes still run (`Record::isAlive()`), oldest first.
template <class Record> std::vector<Record> liveProcessRecords(const std::filesystem::path& file) {
    auto records = readProcessRecords<Record>(file);
    std::erase_if(records, [](const Record& record) { return !record.isAlive(); });
    return records;
}

// Adds `record` to the file (`add`) or drops the one of the same process, under `lockFile`; records of
// processes that are gone go at the same time.
template <class Record>
void updateProcessRecords(const std::filesystem::path& file, const std::filesystem::path& lockFile,
                          const Record& record, bool add) {
    detail::withRecordLock(lockFile, [&] {
        auto records = readProcessRecords<Record>(file);
        std::erase_if(records, [&](const Record& other) {
            return (other.pid == record.pid && other.startTime == record.startTime) || !other.isAlive();
        });
        if (add) records.push_back(record);
        detail::writeRecordArray(file, records);
    });
}

} // namespace quarn
