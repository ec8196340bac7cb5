#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One program's use of the managed model server on a port, as the core folder's state keeps it: a file
// state/ollama-leases/<pid>-<start time>-<n>.json for each runtime that started or found the server, shared
// by the application, dravikctl and the developer tools. A holder is named by pid and start time, so one
// that died without its quit, or whose pid another process took since, holds nothing.
//
// Taking a lease, counting the leases and starting or stopping a server all happen under one exclusive flock
// (`lockFile`) that every program of the core folder takes: a server is never stopped while another program
// takes it up, and never started twice.
struct OllamaServerLease {
    pid_t pid = 0;
    uint64_t startTime = 0;
    int port = 0;
    // The holding program's executable, for a person reading the folder.
    std::string program;

    bool operator==(const OllamaServerLease&) const = default;

    bool isAlive() const;
    bool isOfThisProcess() const;

    // How often a waiting program tries the lock again.
    static constexpr std::chrono::milliseconds lockPoll{20};

    static std::filesystem::path folder();
    static std::filesystem::path lockFile();

    // Writes a new lease of this process on `port` and returns its file. Throws the file system's error.
    static std::filesystem::path take(int port);
    // Removes a lease file; one that is gone already is no error.
    static void drop(const std::filesystem::path& file) noexcept;
    // The leases of live holders, on every port or on `port` only. The files of holders that are gone are
    // removed on the way; files that do not read as a lease are left alone and count for nothing.
    static std::vector<OllamaServerLease> live(std::optional<int> port = std::nullopt);
    // Removes every lease file of this process; returns the ports they were on, each once.
    static std::vector<int> dropAllOfThisProcess();
};

void to_json(nlohmann::json& json, const OllamaServerLease& lease);
void from_json(const nlohmann::json& json, OllamaServerLease& lease);

} // namespace quarn
