#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "VelCore/Catalog/Scenario.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace runcoretest {

// A data root of its own for each test.
class DataRoot {
  public:
    DataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~DataRoot() { ::unsetenv("DRAVIK_HOME"); }

    quarntest::TempDir folder;
};

inline vel::Scenario scenarioWith(std::string id, std::vector<std::string> titles) {
    vel::Scenario scenario;
    scenario.id = std::move(id);
    for (auto& title : titles)
        scenario.steps.push_back(vel::Step{std::move(title), {}});
    return scenario;
}

using quarntest::eventually;

// A gate a scripted step waits at until the test opens it; the wait ends early when the step's task is
// cancelled.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    void pass() {
        const auto token = quarn::CancelToken::current();
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        auto wake = token.onCancel([this] {
            std::lock_guard inner(mutex_);
            changed_.notify_all();
        });
        changed_.wait(lock, [&] { return open_ || token.isCancelled(); });
        token.throwIfCancelled();
    }

    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return entered_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
    bool entered_ = false;
};

} // namespace runcoretest
