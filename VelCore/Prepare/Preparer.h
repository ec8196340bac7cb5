#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"

namespace quarn {
class OllamaRuntime;
}

namespace vel {

class Catalog;
class EngineHub;
class StateStore;

// Resource readiness and preparation over the session's catalog, state, runtime and hub. Lives on the main
// thread; its work runs as tasks.
class Preparer : public std::enable_shared_from_this<Preparer> {
  public:
    using Log = std::function<void(const std::string& line)>;

    Preparer(std::shared_ptr<const Catalog> catalog, std::shared_ptr<StateStore> store,
             std::shared_ptr<quarn::OllamaRuntime> runtime, std::shared_ptr<EngineHub> hub,
             quarn::MainQueue& queue = quarn::MainQueue::shared());
    Preparer(const Preparer&) = delete;
    Preparer& operator=(const Preparer&) = delete;

    // The names of the models installed on the local server, as last read.
    const quarn::Observable<std::set<std::string>>& installedModels() const { return installedModels_; }
    // The memory the voice choices use.
    int64_t memoryBytes;
    // Receives the preparer's lines; drops them unless set. Called on the main thread.
    void setLog(Log log);

    // Moves older model folders into the shared core folder once, starts the managed server when it is
    // installed, re-reads the installed models and refreshes the hub's runners. Call on the main thread;
    // the task reports nothing as a failure (what fails goes to the log).
    quarn::Task<void> refresh();

  private:
    void refreshBody();
    void log(const std::string& line);

    std::shared_ptr<const Catalog> catalog_;
    std::shared_ptr<StateStore> store_;
    std::shared_ptr<quarn::OllamaRuntime> runtime_;
    std::shared_ptr<EngineHub> hub_;
    quarn::MainQueue& queue_;
    quarn::Observable<std::set<std::string>> installedModels_;
    Log log_;
};

} // namespace vel
