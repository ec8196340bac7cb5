#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One voice tool (the worker, an install command) a program started, as the voice folder's "tools.json"
// remembers it until the tool ends. Processes are named by pid and start time, so a pid used again never
// counts; each tool leads a process group of its own (the tool, a sandbox wrapper around it, its children).
//
// A recorded tool whose starter no longer runs is a stray, whoever its parent is now (PID 1, or a
// subreaper such as a desktop session's manager); a tool nobody recorded never is. Every call may run on
// any thread; file problems are thrown as the file system's errors.
struct VoiceToolRecord {
    pid_t pid = 0;
    uint64_t startTime = 0;
    pid_t starterPID = 0;
    uint64_t starterStartTime = 0;

    bool operator==(const VoiceToolRecord&) const = default;

    // The tool's group still has a live member (and its id names the recorded process's group).
    bool isAlive() const;
    bool starterIsAlive() const;
    // A record of a tool this program has just launched.
    static VoiceToolRecord launched(pid_t pid);

    // The records whose tools still run, oldest first.
    static std::vector<VoiceToolRecord> all();
    // Adds a record, or drops the one of the same process; records of tools that are gone go at the same
    // time. Under a lock shared by every program that uses the voice folder.
    static void add(const VoiceToolRecord& record);
    static void forget(const VoiceToolRecord& record);

    // tools.json in the voice folder, and its lock ".tools.lock" beside it.
    static std::filesystem::path file();
    static std::filesystem::path lockFile();
};

void to_json(nlohmann::json& json, const VoiceToolRecord& record);
void from_json(const nlohmann::json& json, VoiceToolRecord& record);

} // namespace vel
