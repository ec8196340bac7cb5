/*
 * Keeps each use of a model server as its own small JSON file in one folder, so counting the uses
 * means reading the directory. take writes a file and returns its path, which the caller keeps for
 * drop. live and dropAllOfThisProcess both start from serverLeaseFiles and then choose by holder:
 * the first clears out dead holders, the second this process's own leases. None of these functions
 * acquires lockFile() itself, so a caller whose decision depends on the count must hold it around
 * them.
 */
#include "QuarnAI/Ollama/OllamaServerLease.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/ProcessRecords.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Far more than the programs of one machine; a folder stuffed beyond it is not read further.
constexpr size_t kMaxServerLeaseFiles = 1024;
constexpr std::string_view kServerLeaseSuffix = ".json";

std::string holderProgram() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

struct FoundLease {
    fs::path file;
    OllamaServerLease lease;
};

// A file that cannot be read, does not parse or lacks a required key gives nullopt, so one bad
// file does not spoil the whole listing.
std::optional<OllamaServerLease> readServerLease(const fs::path& file) {
    auto text = readRegularFileIfPossible(file, FileLimit::tiny);
    if (!text) return std::nullopt;
    auto json = parseJSONDocument(*text, 4);
    if (!json) return std::nullopt;
    try {
        return json->get<OllamaServerLease>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Every file of the folder that reads as a lease, whoever holds it.
std::vector<FoundLease> serverLeaseFiles() {
    // The list is complete before it is returned, so callers delete files only after the directory
    // walk has ended.
    std::vector<FoundLease> found;
    std::error_code error;
    fs::directory_iterator entries(OllamaServerLease::folder(), error);
    // A folder that cannot be opened, such as one not created yet, means no leases.
    if (error) return found;
    size_t seen = 0;
    for (const auto& entry : entries) {
        // Every entry counts, also those the name test skips, so the walk stops at the 1025th
        // entry whatever the files are.
        if (++seen > kMaxServerLeaseFiles) break;
        const auto name = entry.path().filename().string();
        if (!name.ends_with(kServerLeaseSuffix) || name.starts_with(".")) continue;
        if (auto lease = readServerLease(entry.path())) found.push_back({entry.path(), std::move(*lease)});
    }
    return found;
}

} // namespace

bool OllamaServerLease::isAlive() const {
    return isSameProcess(pid, startTime);
}

bool OllamaServerLease::isOfThisProcess() const {
    // An unreadable start time is an empty optional and equals no number. If pid 500 is recorded
    // with start time 1000 and this process is 500 started at 9000, the lease belongs to an
    // earlier process.
    return pid == ::getpid() && ProcessTable::startTime(pid) == startTime;
}

fs::path OllamaServerLease::folder() {
    return CoreStore::stateFolder() / "ollama-leases";
}

fs::path OllamaServerLease::lockFile() {
    return CoreStore::stateFolder() / ".ollama-leases.lock";
}

fs::path OllamaServerLease::take(int port) {
    // One file per runtime: two runtimes of one program on one port each hold the server on their own.
    static std::atomic<uint64_t> serial{0};
    OllamaServerLease lease;
    lease.pid = ::getpid();
    lease.startTime = ProcessTable::startTime(lease.pid).value_or(0);
    lease.port = port;
    lease.program = holderProgram();
    createFolders(folder());
    // With pid 4321 and start time 98765 the first lease is 4321-98765-1.json and the next ends in
    // -2.json.
    auto file = folder() / (std::to_string(lease.pid) + "-" + std::to_string(lease.startTime) + "-" +
                            std::to_string(++serial) + std::string(kServerLeaseSuffix));
    writeAtomically(file, nlohmann::json(lease).dump() + "\n", 0600);
    return file;
}

void OllamaServerLease::drop(const fs::path& file) noexcept {
    std::error_code ignored;
    fs::remove(file, ignored);
}

std::vector<OllamaServerLease> OllamaServerLease::live(std::optional<int> port) {
    std::vector<OllamaServerLease> leases;
    for (auto& [file, lease] : serverLeaseFiles()) {
        // Checked before the port filter, so a dead holder's file goes even when another port was
        // asked for.
        if (!lease.isAlive()) {
            drop(file);
            continue;
        }
        if (!port || lease.port == *port) leases.push_back(std::move(lease));
    }
    return leases;
}

std::vector<int> OllamaServerLease::dropAllOfThisProcess() {
    std::vector<int> ports;
    for (const auto& [file, lease] : serverLeaseFiles()) {
        if (!lease.isOfThisProcess()) continue;
        drop(file);
        // Two leases on port 11534 lose both files but report the port once.
        if (std::find(ports.begin(), ports.end(), lease.port) == ports.end()) ports.push_back(lease.port);
    }
    return ports;
}

void to_json(nlohmann::json& json, const OllamaServerLease& lease) {
    json = nlohmann::json{
        {"pid", lease.pid}, {"startTime", lease.startTime}, {"port", lease.port}, {"program", lease.program}};
}

void from_json(const nlohmann::json& json, OllamaServerLease& lease) {
    lease.pid = json.at("pid").get<pid_t>();
    lease.startTime = json.at("startTime").get<uint64_t>();
    lease.port = json.at("port").get<int>();
    // Only program may be missing; at() throws for the other three, which makes readServerLease
    // reject the file.
    lease.program = json.value("program", std::string());
}

} // namespace quarn
