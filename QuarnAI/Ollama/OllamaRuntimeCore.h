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

// A launched server and the last line it printed, kept for the message when it ends at once.
struct LaunchedServer {
    struct LastLine {
        std::mutex lock;
        std::string text;
    };

    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<LastLine> lastLine = std::make_shared<LastLine>();
    OllamaServerRecord record;
};

// Tasks hold it, so a start or pull that outlives its runtime still has the fields it writes.
struct OllamaRuntime::Core {
    Core(OllamaClient client, int context, MainQueue& queue, Options options);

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

    // The start body and its two steps; on a worker with the runtime's task-locals.
    void startBody();
    LaunchedServer launch();
    void waitUntilUp(const LaunchedServer& launched);
    // Ends a launched server that did not come up, with its whole process group.
    void endGroup(const LaunchedServer& launched) const;

    const OllamaClient client;
    const Options options;
    MainQueue& queue;
    const std::map<const void*, std::shared_ptr<const void>> locals;

    Observable<ServerState> serverState;
    Observable<Install> install;
    Observable<std::optional<std::string>> serverVersion;
    Observable<bool> serverIsExternal;
    Observable<std::optional<Progress>> installing;

    // --- main queue only ---
    int context = 0;
    std::function<void(const std::string& line)> log = [](const std::string&) {};
    std::shared_ptr<ChildProcess> child;
    // The record of `child` in the core folder's state.
    std::optional<OllamaServerRecord> childRecord;
    std::optional<Task<void>> starting;
};

} // namespace quarn
