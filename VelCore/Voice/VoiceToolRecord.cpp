/*
 * Turns voice tools into JSON records and leaves the reading, writing and liveness checks to
 * generic process helpers, which get this type's paths and JSON conversions. Adding and forgetting
 * go through one update call that differs only in its last argument.
 */
#include "VelCore/Voice/VoiceToolRecord.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuarnSupport/ProcessRecords.h"
#include "QuarnSupport/ProcessTable.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace fs = std::filesystem;

bool VoiceToolRecord::isAlive() const {
    return !quarn::recordedGroupMembers(pid, startTime).empty();
}

// Compares a single process, not a group as isAlive does: children the starter leaves behind do
// not count as the starter.
bool VoiceToolRecord::starterIsAlive() const {
    return quarn::isSameProcess(starterPID, starterStartTime);
}

// A start time the process table cannot give becomes 0, so a tool that has already gone still
// yields a record instead of an error.
VoiceToolRecord VoiceToolRecord::launched(pid_t pid) {
    VoiceToolRecord record;
    record.pid = pid;
    record.startTime = quarn::ProcessTable::startTime(pid).value_or(0);
    record.starterPID = ::getpid();
    record.starterStartTime = quarn::ProcessTable::startTime(record.starterPID).value_or(0);
    return record;
}

std::vector<VoiceToolRecord> VoiceToolRecord::all() {
    return quarn::liveProcessRecords<VoiceToolRecord>(file());
}

void VoiceToolRecord::add(const VoiceToolRecord& record) {
    quarn::updateProcessRecords(file(), lockFile(), record, true);
}

void VoiceToolRecord::forget(const VoiceToolRecord& record) {
    quarn::updateProcessRecords(file(), lockFile(), record, false);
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

// at() throws on a missing key, so an incomplete entry is not read as one with zeros.
void from_json(const nlohmann::json& json, VoiceToolRecord& record) {
    record.pid = json.at("pid").get<pid_t>();
    record.startTime = json.at("startTime").get<uint64_t>();
    record.starterPID = json.at("starterPID").get<pid_t>();
    record.starterStartTime = json.at("starterStartTime").get<uint64_t>();
}

} // namespace vel
