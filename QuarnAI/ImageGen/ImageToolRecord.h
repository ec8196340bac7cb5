#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One image generator a program started from the core folder's tool environment, as the core folder's
// state remembers it (state/image-tools.json) until the generator ends. Processes are named by pid and
// start time, so a pid used again never counts; each generator leads a process group of its own (the
// generator, a sandbox wrapper around it, its children).
//
// A recorded generator whose starter no longer runs is a stray, whoever its parent is now; one nobody
// recorded never is. Every call may run on any thread; file problems are thrown as the file system's.
struct ImageToolRecord {
    pid_t pid = 0;
    uint64_t startTime = 0;
    pid_t starterPID = 0;
    uint64_t starterStartTime = 0;

    bool operator==(const ImageToolRecord&) const = default;

    // The generator's group still has a live member (and its id names the recorded process's group).
    bool isAlive() const;
    bool starterIsAlive() const;
    // A record of a generator this program has just launched.
    static ImageToolRecord launched(pid_t pid);

    // The records whose generators still run, oldest first.
    static std::vector<ImageToolRecord> all();
    // Adds a record, or drops the one of the same process; records of generators that are gone go at the
    // same time. Under a lock shared by every program that uses the core folder.
    static void add(const ImageToolRecord& record);
    static void forget(const ImageToolRecord& record);
};

void to_json(nlohmann::json& json, const ImageToolRecord& record);
void from_json(const nlohmann::json& json, ImageToolRecord& record);

} // namespace quarn
