/*
 * Keeps the list of running image generators in a JSON file that programs share, with generator
 * and starter each named by pid and start time. launched fills a record without storing it; add
 * and forget make the same locked update and differ only in its last flag, and all reads the list
 * back.
 */
#include "QuarnAI/ImageGen/ImageToolRecord.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/ProcessRecords.h"
#include "QuarnSupport/ProcessTable.h"

namespace quarn {

bool ImageToolRecord::isAlive() const {
    return !recordedGroupMembers(pid, startTime).empty();
}

bool ImageToolRecord::starterIsAlive() const {
    return isSameProcess(starterPID, starterStartTime);
}

ImageToolRecord ImageToolRecord::launched(pid_t pid) {
    ImageToolRecord record;
    record.pid = pid;
    // 0 stands in when no start time can be had, as when the generator has already ended; launched
    // itself does not fail for that.
    record.startTime = ProcessTable::startTime(pid).value_or(0);
    record.starterPID = ::getpid();
    record.starterStartTime = ProcessTable::startTime(record.starterPID).value_or(0);
    return record;
}

std::vector<ImageToolRecord> ImageToolRecord::all() {
    return liveProcessRecords<ImageToolRecord>(CoreStore::imageToolsFile());
}

void ImageToolRecord::add(const ImageToolRecord& record) {
    updateProcessRecords(CoreStore::imageToolsFile(), CoreStore::imageToolsLockFile(), record, true);
}

void ImageToolRecord::forget(const ImageToolRecord& record) {
    updateProcessRecords(CoreStore::imageToolsFile(), CoreStore::imageToolsLockFile(), record, false);
}

void to_json(nlohmann::json& json, const ImageToolRecord& record) {
    json = nlohmann::json{{"pid", record.pid},
                          {"startTime", record.startTime},
                          {"starterPID", record.starterPID},
                          {"starterStartTime", record.starterStartTime}};
}

void from_json(const nlohmann::json& json, ImageToolRecord& record) {
    // A missing field or a wrong type throws, so a damaged entry is never taken for one with pid
    // 0.
    record.pid = json.at("pid").get<pid_t>();
    record.startTime = json.at("startTime").get<uint64_t>();
    record.starterPID = json.at("starterPID").get<pid_t>();
    record.starterStartTime = json.at("starterStartTime").get<uint64_t>();
}

} // namespace quarn
