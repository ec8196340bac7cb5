#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One model server a runtime launched from the core folder's installation, as the core folder's state
// remembers it (state/ollama-servers.json), shared by every program that uses the folder. Processes are
// named by pid and start time, so a pid used again by another process never counts. The launched process
// leads a process group of its own, which holds the server, any sandbox wrapper around it, and its runners.
//
// A recorded server whose starter no longer runs is a stray; a server that is not recorded never is.
struct OllamaServerRecord {
    // The launched process; its pid is also the id of its process group.
    pid_t pid = 0;
    uint64_t startTime = 0;
    int port = 0;
    // The program whose runtime launched it.
    pid_t starterPID = 0;
    uint64_t starterStartTime = 0;
    std::string starterProgram;
    // Started in the foreground by a tool (`quarnctl ollama-runtime start`), which lets `ollama-runtime
    // stop` end it from elsewhere; an application's server is never stopped from outside.
    bool stoppable = false;

    bool operator==(const OllamaServerRecord&) const = default;

    // The live processes of the server's group; none once the group is gone (or its id names another).
    std::vector<pid_t> members() const;
    bool isAlive() const { return !members().empty(); }
    bool starterIsAlive() const;
    // A record of a process this program launches now.
    static OllamaServerRecord launched(pid_t pid, int port, bool stoppable);

    // The records whose servers still run, oldest first.
    static std::vector<OllamaServerRecord> all();
    // Every record as stored, those of servers that are gone too, oldest first.
    static std::vector<OllamaServerRecord> recorded();
    // Adds a record, or drops the one of the same process; records of servers that are gone go at the same
    // time. Under a lock shared by every program that uses the core folder; file errors are thrown.
    static void add(const OllamaServerRecord& record);
    static void forget(const OllamaServerRecord& record);
};

void to_json(nlohmann::json& json, const OllamaServerRecord& record);
void from_json(const nlohmann::json& json, OllamaServerRecord& record);

} // namespace quarn
