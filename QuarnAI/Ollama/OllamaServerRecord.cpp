/*
 * Builds the records of launched model servers and keeps them in one shared file. launched fills a
 * record from the process table, add and forget hand it to the same update function under a lock
 * file, and all and recorded read the records back. Whether a server or its starter is alive is
 * never stored; members and starterIsAlive work it out on each call.
 */
#include "QuarnAI/Ollama/OllamaServerRecord.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/ProcessRecords.h"
#include "QuarnSupport/ProcessTable.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// An unreadable link gives an empty string. Linux appends " (deleted)" to the link once the
// executable is removed, so the text is unfit for comparing programs.
std::string programPath() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace

std::vector<pid_t> OllamaServerRecord::members() const {
    return recordedGroupMembers(pid, startTime);
}

bool OllamaServerRecord::starterIsAlive() const {
    return isSameProcess(starterPID, starterStartTime);
}

OllamaServerRecord OllamaServerRecord::launched(pid_t pid, int port, bool stoppable) {
    OllamaServerRecord record;
    record.pid = pid;
    // Read from the live process, so this must run while pid still names the launched one; a start
    // time that cannot be read is stored as 0.
    record.startTime = ProcessTable::startTime(pid).value_or(0);
    record.port = port;
    record.starterPID = ::getpid();
    record.starterStartTime = ProcessTable::startTime(record.starterPID).value_or(0);
    record.starterProgram = programPath();
    record.stoppable = stoppable;
    return record;
}

std::vector<OllamaServerRecord> OllamaServerRecord::all() {
    return liveProcessRecords<OllamaServerRecord>(CoreStore::ollamaServersFile());
}

std::vector<OllamaServerRecord> OllamaServerRecord::recorded() {
    return readProcessRecords<OllamaServerRecord>(CoreStore::ollamaServersFile());
}

void OllamaServerRecord::add(const OllamaServerRecord& record) {
    // The last argument chooses the direction: true adds the record, false in forget drops it.
    updateProcessRecords(CoreStore::ollamaServersFile(), CoreStore::ollamaServersLockFile(), record, true);
}

void OllamaServerRecord::forget(const OllamaServerRecord& record) {
    updateProcessRecords(CoreStore::ollamaServersFile(), CoreStore::ollamaServersLockFile(), record, false);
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
    // A record without this key counts as not stoppable, the cautious reading; the pids, start
    // times and port have no default and throw when absent.
    record.stoppable = json.value("stoppable", false);
}

} // namespace quarn
