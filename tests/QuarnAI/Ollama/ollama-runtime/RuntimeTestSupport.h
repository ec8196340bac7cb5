#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/TaskContext.h"
#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace ollamatest {

namespace fs = std::filesystem;

// The stand-in server program built beside the tests; it answers like the pinned release.
fs::path fakeOllamaProgram();

// Runs /usr/bin/tar with the test's own arguments; fails the test on a non-zero status.
void runTar(const std::vector<std::string>& arguments);

struct PackedArchive {
    fs::path file;
    std::string sha256;
    int64_t bytes = 0;
};

PackedArchive describe(const fs::path& file);

// A folder laid out like the Linux release: bin/ollama (a copy of `program`) and lib/ollama/ with a library.
fs::path releaseFolder(const fs::path& folder, const fs::path& program);
// A .tgz of `folder`'s bin and lib (and any `extra` arguments tar should add, before them).
PackedArchive pack(const fs::path& folder, const fs::path& archive,
                   const std::vector<std::string>& extra = {});
// The first half of an archive: gzip and tar both notice the missing end.
PackedArchive truncated(const PackedArchive& archive, const fs::path& file);

// Files served over HTTP on 127.0.0.1 at "/<name>".
class FileServer {
  public:
    FileServer();
    void add(const std::string& name, const fs::path& file);
    std::string url(const std::string& name) const { return server_.url("/" + name); }
    size_t requestCount() const { return server_.requestCount(); }

  private:
    quarntest::TestHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

// quarnctl running in the background with its standard output piped; SIGTERM and a wait when it is dropped.
class Background {
  public:
    Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The next line of standard output, waiting up to 30 s.
    std::optional<std::string> line();
    // The exit code, or -1 for an end by a signal.
    int wait();

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }

  private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool exited_ = false;
};

// Every process whose executable lies under `folder`.
std::vector<pid_t> processesUnder(const fs::path& folder);
using quarntest::eventually;

// A core folder of its own, a main queue on its own thread and a runtime made on it. The core folder is
// bound on the test thread and where the runtime is made, so class-level calls and the runtime agree.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `work` on the main queue, inside the test's core folder, and returns its value.
    template <typename Work> auto onMain(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            queue.sync([&] {
                quarn::TaskContextScope scope(quarn::TaskContext{quarn::CancelToken(), locals});
                work();
            });
        } else {
            std::optional<Result> result;
            queue.sync([&] {
                quarn::TaskContextScope scope(quarn::TaskContext{quarn::CancelToken(), locals});
                result.emplace(work());
            });
            return std::move(*result);
        }
    }

    // Probes and waits shortened for tests; the port is where the server is expected.
    quarn::OllamaRuntime::Options fastOptions(int port, quarn::OllamaPin::Settings pin = {}) const;
    // The pin that accepts `archive` from `url` and the stand-in as its executable.
    quarn::OllamaPin::Settings pinFor(const PackedArchive& archive, const std::string& url) const;
    quarn::OllamaRuntime& makeRuntime(quarn::OllamaRuntime::Options options);

    // Packs the stand-in as a release, serves it and installs it through the class-level installer.
    void installStandIn();
    // The archive of the stand-in release (packed on first use).
    const PackedArchive& standInArchive();

    quarntest::TempDir dir;
    fs::path root;
    std::map<const void*, std::shared_ptr<const void>> locals;
    quarn::ThreadMainQueue queue;
    std::unique_ptr<quarn::OllamaRuntime> runtime;
    std::unique_ptr<FileServer> files;

  private:
    std::optional<quarn::TaskContextScope> scope_;
    std::optional<PackedArchive> standIn_;
};

// The QuarnError message a task fails with, "(no error)" when it succeeds, or the text of another error.
template <typename T> std::string failureOf(const quarn::Task<T>& task) {
    try {
        task.get();
    } catch (const quarn::QuarnError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return std::string("(other) ") + error.what();
    }
    return "(no error)";
}

} // namespace ollamatest
