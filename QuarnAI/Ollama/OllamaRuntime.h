#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Ollama/OllamaAPI.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Subprocess.h"
#include "QuarnSupport/Task.h"

namespace quarn {

class ChildProcess;

// What the installer fetches and how it measures free space.
struct OllamaInstallOptions {
    OllamaPin::Settings pin = OllamaPin::Settings::fromEnvironment();
    // Free bytes of the volume holding a folder; absent when unknown. Empty: Downloader::availableSpace.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace;
};

// The runtime's fixed values, which tests shorten or move.
struct OllamaRuntimeOptions {
    int port = OllamaClient::port;
    int probeCount = 100;
    std::chrono::duration<double> probePause{0.2};
    double probeTimeout = 2;
    // How long a stop waits for the server to exit, and then for its runners after SIGTERM.
    std::chrono::milliseconds exitWait{2000};
    std::chrono::milliseconds runnerGrace{2000};
    // Between SIGTERM and SIGKILL when the server itself is terminated.
    std::chrono::duration<double> killGrace{3.0};
    // The servers it launches may be stopped from elsewhere by `quarnctl ollama-runtime stop`: set by a
    // tool that runs a server in the foreground, never by an application.
    bool stoppableFromOutside = false;
    OllamaInstallOptions installer;
};

// A launched server whose record the core folder's state could not take (a full disk, a read-only folder,
// something else in the record's place); the message names the file and why. The server was stopped, as
// every program of the folder would refuse it unrecorded, and a start again meets the same until the state
// folder is mended.
class UnrecordedServerError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// The one managed local model server: the pinned release installed in the core folder, the `ollama serve`
// it launches on the loopback port, its stop, the clean-up of servers an earlier run left behind, and a
// few model operations on it.
//
// Bound to the main queue given at creation: members are called on it, except the class-level ones. An
// operation that waits returns its Task at once; the blocking work runs on the worker pool and every change
// of the runtime's own fields hops back to the main queue. Never wait for such a task on the main thread,
// since it needs that thread to finish. The runtime works in the core folder in force where it was created
// (a bound CoreStore::rootOverride included), and its tasks outlive it when they must.
class OllamaRuntime {
  public:
    struct ServerState {
        enum class Kind { running, failed, stopped, starting };
        Kind kind = Kind::stopped;
        // running: the version the server reported; failed: the message shown.
        std::string text;

        static ServerState running(std::string version) { return {Kind::running, std::move(version)}; }
        static ServerState failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static ServerState stopped() { return {}; }
        static ServerState starting() { return {Kind::starting, {}}; }
        bool operator==(const ServerState&) const = default;
    };

    enum class Install { none, managed };

    // What the instance install shows while it works.
    struct Progress {
        std::string text;
        int64_t done = 0;
        int64_t total = 0;
        bool operator==(const Progress&) const = default;
    };

    // A text and a fraction from 0 to 1; called on the installing thread.
    using InstallProgress = std::function<void(const std::string& text, double fraction)>;
    // Called on the main queue, once per event, in stream order.
    using PullProgress = std::function<void(const OllamaAPI::PullEvent& event)>;

    using InstallOptions = OllamaInstallOptions;
    using Options = OllamaRuntimeOptions;

    static constexpr const char* childName = "ollama serve";

    // Sets the install state from installedVersion(). On the main thread.
    OllamaRuntime(OllamaClient client, int context, MainQueue& queue = MainQueue::shared(),
                  Options options = {});
    // Leaves a launched server running; stopServer() stops it. The hold on it goes once the runtime's tasks
    // have ended too.
    ~OllamaRuntime();
    OllamaRuntime(const OllamaRuntime&) = delete;
    OllamaRuntime& operator=(const OllamaRuntime&) = delete;

    const OllamaClient& client() const;
    const Options& options() const;
    Observable<ServerState>& serverState() const;
    // The `install` field (a member cannot share the name of the install operations).
    Observable<Install>& installState() const;
    Observable<std::optional<std::string>>& serverVersion() const;
    Observable<bool>& serverIsExternal() const;
    Observable<std::optional<Progress>>& installing() const;
    // Context length of the current model plan; kept for its owner, never read here.
    int context() const;
    void setContext(int context);
    // Receives the install's log line.
    void setLog(std::function<void(const std::string& line)> log);

    bool isRunning() const;
    // The launched server's process id while it runs.
    std::optional<pid_t> serverPID() const;

    // --- Installation ---

    // True when the installed executable is an executable file and ".version" holds exactly the pin.
    static bool installedVersion();
    // The installed executable: "bin/ollama" in the core folder's ollama/bin.
    static std::filesystem::path executable();
    // Downloads, checks, unpacks and places the pinned release; uses no runtime. Throws what failed.
    static void install(const InstallProgress& progress, const InstallOptions& options = InstallOptions());
    // The same, shown through `installing` and `installState`.
    Task<void> install();

    // --- Server ---

    // The server's complete environment (12 variables) for `port`.
    static Environment serverEnvironment(int port = OllamaClient::port);
    // Returns when a server of the pinned version answers; concurrent calls share one attempt. The runtime
    // holds the server from then on (see OllamaServerLease) until stopServer(): a server of the core folder
    // that answers, or is still coming up, is shared rather than launched again.
    Task<void> start();
    // Gives up the runtime's hold on the server and marks it stopped. The server ends only when no other
    // live program holds it: then the one this runtime launched and every recorded server on the port that
    // a holder gone before launched (never a server nobody recorded). A start under way is cancelled.
    // Blocks while it waits for the servers and their runners to end.
    void stopServer();
    // Holds the core folder's server for this program from now on, running or not: a program that finds it
    // up (started by another) uses it as much as the one that launched it, and another program's stop must
    // not end it under this one. Let go by stopServer and at the program's end. Main thread.
    void holdServer();
    // For a program on its way out without its runtimes' stops (an interrupted command): gives up every
    // hold of this program, and ends the recorded servers on the ports it held, or launched on, that no
    // live program holds any more. Any thread.
    static void releaseHeld(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Terminates the servers left without their program, and removes the pid file when it names none of
    // the servers still running. Left without their program are: processes of the installed executable
    // whose parent is PID 1, with their runners; and recorded servers (see OllamaServerRecord) whose
    // starter no longer runs, with their whole process group. Nothing else is: a server re-parented to
    // a subreaper is found by its record, an unrecorded one started by a program that still runs (a
    // terminal, `quarnctl run`, a sibling application) is left alone, and so is a recorded server on a
    // port that a live program holds.
    static void removeStaleFiles(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // The start-up clean-up of an application: ends the recorded servers whose starter no longer runs,
    // each with its whole process group, except those on a port a live program holds and those `keep`
    // names; then removes the pid file when it names no process that still runs. A server nobody recorded
    // is never ended, whoever its parent is: a sibling application's server may be orphaned by design.
    // Returns the servers it ended.
    static std::vector<OllamaServerRecord>
    stopOrphans(const std::function<bool(const OllamaServerRecord&)>& keep,
                std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // The process the pid file names, when it is alive and runs the installed executable or leads the
    // process group of a recorded server (a sandbox wrapper around it).
    static std::optional<pid_t> recordedServer();
    // The recorded servers that still run (see OllamaServerRecord).
    static std::vector<OllamaServerRecord> recordedServers();
    // Ends a recorded server's whole process group and forgets it; the pid file goes when it names it.
    static void stopRecorded(const OllamaServerRecord& record,
                             std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // --- Model operations ---

    Task<void> refresh();
    Task<std::vector<OllamaModel>> models();
    // Empty when the server cannot be asked.
    Task<std::vector<OllamaLoaded>> loaded();
    Task<void> unloadAll();
    Task<OllamaAPI::ModelInfo> show(const std::string& name);
    Task<void> pull(const std::string& name, PullProgress progress);
    // A model the server does not have counts as deleted.
    Task<void> deleteModel(const std::string& name);
    // POSTs `body` as JSON to `path` under the client's base; the body of a 200 reply.
    Task<std::string> post(const std::string& path, JSONValue::Object body);

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

void to_json(nlohmann::json& json, const OllamaRuntime::ServerState& state);
void from_json(const nlohmann::json& json, OllamaRuntime::ServerState& state);
void to_json(nlohmann::json& json, const OllamaRuntime::Progress& progress);
void from_json(const nlohmann::json& json, OllamaRuntime::Progress& progress);

} // namespace quarn
