#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Models/ModelStore.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/InstallProgress.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"

namespace quarn {

// The runtime's fixed values, which tests shorten or move.
struct MLXRuntimeOptions {
    int port = 18601;
    int probeCount = 150;
    std::chrono::duration<double> probePause{0.2};
    double probeTimeout = 2;
    // Between SIGTERM and SIGKILL when the server is stopped.
    std::chrono::duration<double> stopGrace{5.0};
};

// A local language-model server on mlx-lm: the mlx-lm Python environment, `python -m mlx_lm.server` on a
// loopback port as a supervised child, its health, and the models it can serve (inspection of a hub
// repository before it is fetched, downloads through the model store).
//
// Bound to the main queue given at creation: instance members are called on it. Operations that wait
// return a Task at once; the blocking work runs on the worker pool and every change of the runtime's own
// fields hops back to the main queue, so never wait for such a task on the main thread. The class-level
// operations run on any thread. The runtime works in the core folder in force where it was created.
class MLXRuntime {
  public:
    using Options = MLXRuntimeOptions;

    // What a repository offers before it is fetched.
    struct Inspection {
        std::string repo;
        // The top-level files without hidden ones.
        std::vector<HuggingFace::RepoFile> files;
        int64_t totalBytes = 0;
        // The mlx-lm tool-call parser its chat template asks for.
        std::optional<std::string> toolParser;
        std::optional<int64_t> contextLength;
        // A key/value cache of kvTokens tokens at 2 bytes per element.
        std::optional<int64_t> kvBytes64K;

        bool operator==(const Inspection&) const = default;
        // A tool parser and a context of at least kvTokens.
        bool isAgentCapable() const;
    };

    static constexpr int defaultPort = 18601;
    // Agrees with the mlx-lm environment's pin.
    static constexpr std::string_view mlxLMVersion = "0.32.0";
    static constexpr int64_t kvTokens = 65'536;
    static constexpr const char* childName = "mlx_lm.server";

    // Reads the environment's readiness. On the main thread.
    explicit MLXRuntime(MainQueue& queue = MainQueue::shared(), Options options = {});
    // Stops a launched server and cancels a start in progress, which then launches none: nothing would
    // supervise it any more.
    ~MLXRuntime();
    MLXRuntime(const MLXRuntime&) = delete;
    MLXRuntime& operator=(const MLXRuntime&) = delete;

    const Options& options() const;
    // The mlx-lm environment is ready.
    Observable<bool>& installed() const;
    // Present exactly while an installation runs: step 0 to 4 of 4.
    Observable<std::optional<InstallProgress>>& installProgress() const;
    // The port of a server that has answered its health check.
    Observable<std::optional<int>>& serverPort() const;
    // Receives the runtime's log lines (the installation's).
    void setLog(std::function<void(const std::string& line)> log);

    // "http://127.0.0.1:PORT/v1" while a server has answered.
    std::optional<std::string> baseURL() const;
    // Builds the mlx-lm environment. Throws QuarnError "이미 설치하는 중이다" at once while one runs.
    Task<void> install();
    // Reuses the server that answers, or launches one and waits for its health check; gives the base URL.
    Task<std::string> start();
    // Stops and forgets the server.
    void stop();
    Task<bool> isHealthy();
    // Of the supervised server while it runs.
    std::optional<pid_t> serverPID() const;

    // The interpreter that runs the server: python/venvs/mlx-lm/bin/python.
    static std::filesystem::path python();
    static std::filesystem::path modelsFolder();
    static std::filesystem::path modelFolder(const std::string& repo);
    static std::filesystem::path logFile();
    // The installation's progress fraction as a step of 4.
    static int64_t installStep(double fraction);
    // -m mlx_lm.server --host 127.0.0.1 --port PORT --max-tokens 16384 --prompt-cache-size 1
    static std::vector<std::string> serverArguments(int port);
    // True exactly when GET /health on the loopback port answers 200 within `timeout` seconds.
    static bool probe(int port, double timeout = 2, const CancelToken& token = CancelToken::current());

    // Reads a hub repository's top level: its files and size, and from its chat template and config.json
    // the tool parser, context length and the memory of a 64K-token cache.
    static Inspection inspect(const std::string& repo, const CancelToken& token = CancelToken::current());
    // The repository's folder, downloading every file of it (all folders, not only those inspected) unless
    // it is complete. Blocks; shared per repository with every other caller of the model store.
    static std::filesystem::path download(const Inspection& inspection,
                                          ModelStore::Progress progress = nullptr);
    static std::vector<std::string> installedModels();
    static bool isDownloaded(const std::string& repo);
    static void remove(const std::string& repo);
    // A top-level file of the listing, fetched; nothing when the listing lacks it, the hub refuses it, the
    // transfer fails or it is larger than a configuration file can be.
    static std::optional<std::string> fetchFile(const std::string& name,
                                                const std::vector<HuggingFace::RepoFile>& listing,
                                                const std::string& repo,
                                                const CancelToken& token = CancelToken::current());

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

void to_json(nlohmann::json& json, const MLXRuntime::Inspection& inspection);

} // namespace quarn
