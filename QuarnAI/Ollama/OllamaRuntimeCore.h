#pragma once

// The shared state behind OllamaRuntime; only its own source files include this.

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/TaskContext.h"

namespace quarn {

// Folder paths of the core folder end with a separator; a variable's value or a tar argument reads
// better without.
inline std::string plainPath(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// A server this runtime launched, with its record in the core folder's state.
struct LaunchedServer {
    std::shared_ptr<ChildProcess> process;
    OllamaServerRecord record;
};

// What a start found under the lease lock: a port held by another program, a server that answers, a
// recorded one of the core folder still on its way up, or the one it launched itself.
struct FoundServer {
    // The port is held by a program that is not the core folder's server: the refusal to show.
    std::optional<std::string> refusal;
    std::optional<std::string> version;
    std::optional<OllamaServerRecord> comingUp;
    std::optional<LaunchedServer> launched;
};

// Tasks hold it, so a start or pull that outlives its runtime still has the fields it writes.
struct OllamaRuntime::Core {
    Core(OllamaClient client, int context, MainQueue& queue, Options options);
    // Gives up the lease with the last holder of the runtime's state.
    ~Core();

    // Throws std::logic_error off the main queue: the fields below the line are confined to it.
    void requireMain() const;
    // A context for the runtime's tasks: a token of their own and the task-locals seen at creation.
    TaskContext taskContext() const;
    // Installs those task-locals on the main thread for the scope's lifetime.
    [[nodiscard]] TaskContextScope bindLocals() const;

    // Runs `work` on the main queue and waits for it; at once when already there.
    template <typename Work> auto onMain(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if (queue.isMainThread()) return work();
        auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        auto done = job->get_future();
        // A queue that drops the job breaks the promise, so the wait ends with an error, never hangs.
        queue.post([job] { (*job)(); });
        return done.get();
    }

    template <typename T> Task<T> spawn(std::function<T()> body) const {
        return Task<T>::run(taskContext(), std::move(body));
    }

    // The client for version probes, with the probe time-out.
    OllamaClient probeClient() const;

    // The start body and its steps; on a worker with the runtime's task-locals. `stopsAtStart` is the
    // count of stops when the start began: a start that a stop overtook changes no field.
    void startBody(uint64_t stopsAtStart);
    FoundServer findOrLaunch(const CancelToken& token);
    LaunchedServer launch();
    // The server answers `version`: its state says so, unless a stop came since the start began;
    // `launchedHere`: this runtime launched it (never external).
    void markRunning(const std::string& version, uint64_t stopsAtStart, bool launchedHere);
    // The version a server answers on `request`, or none while it does not answer yet. A port taken by
    // another program meanwhile fails the start with its refusal.
    std::optional<std::string> probeVersion(const HttpRequest& request, const CancelToken& token);
    void waitUntilUp(const LaunchedServer& launched, uint64_t stopsAtStart);
    // Waits for another launch's server to answer; false once it has ended without answering.
    bool waitForRecorded(const OllamaServerRecord& record, uint64_t stopsAtStart);
    // Ends a launched server that did not come up, with its whole process group.
    void endGroup(const LaunchedServer& launched) const;

    // Takes this runtime's lease on its port unless it holds one; a lease that cannot be written is
    // skipped, as the server runs without it. Any thread.
    void holdLease();
    void dropLease();

    const OllamaClient client;
    const Options options;
    MainQueue& queue;
    const std::map<const void*, std::shared_ptr<const void>> locals;

    Observable<ServerState> serverState;
    Observable<Install> install;
    Observable<std::optional<std::string>> serverVersion;
    Observable<bool> serverIsExternal;
    Observable<std::optional<Progress>> installing;

    std::mutex leaseMutex;
    // This runtime's lease file while it holds the server; guarded by leaseMutex.
    std::optional<std::filesystem::path> lease;

    // --- main queue only ---
    int context = 0;
    std::function<void(const std::string& line)> log = [](const std::string&) {};
    std::shared_ptr<ChildProcess> child;
    // The record of `child` in the core folder's state.
    std::optional<OllamaServerRecord> childRecord;
    std::optional<Task<void>> starting;
    // How many times the server was stopped.
    uint64_t stops = 0;
};

} // namespace quarn
