#include "QuarnSupport/SupervisedProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <utility>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/LineSplitter.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

constexpr double kRestartPauses[] = {2.0, 5.0, 15.0, 30.0};
constexpr int kFailureLimit = 5;
constexpr double kHealthyRun = 60.0;
// A program that ends with an immediate-restart status sooner than this counts as failing, so that one
// exiting at once is not relaunched in a tight loop.
constexpr double kImmediateRestartMinimumRun = 5.0;

// The supervisor behind `owner`, if it still exists. No reference is kept, so that a callback destroying
// the supervisor is seen at once; both happen on the main queue, so nothing can come in between.
SupervisedProcess* alive(const std::weak_ptr<SupervisedProcess*>& owner) {
    auto self = owner.lock();
    return self ? *self : nullptr;
}

} // namespace

// What the reading thread of one launch shares with the main queue.
struct SupervisedProcess::Run : std::enable_shared_from_this<Run> {
    std::mutex mutex;
    // Cleared when the supervisor goes away, so nothing is posted to a queue that may be gone too.
    MainQueue* queue = nullptr;
    std::weak_ptr<SupervisedProcess*> owner;
    // What the queue has not taken yet; one job is pending while `posted` holds.
    std::vector<std::string> lines;
    std::optional<int> exitStatus;
    bool posted = false;
    // Touched only by the reading thread.
    LineSplitter output{LineSplitter::Cutting::atFeed};
    LineSplitter error{LineSplitter::Cutting::atFeed};

    void add(std::vector<std::string> more, std::optional<int> exit = std::nullopt) {
        std::lock_guard lock(mutex);
        if (!queue) return;
        if (lines.empty()) {
            lines = std::move(more);
        } else {
            for (auto& line : more)
                lines.push_back(std::move(line));
        }
        if (exit) exitStatus = exit;
        if (posted) return;
        posted = true;
        queue->post([run = shared_from_this()] { run->hand(); });
    }

    // On the queue: gives what has arrived to the supervisor, if it is still there.
    void hand() {
        std::vector<std::string> taken;
        std::optional<int> exit;
        {
            std::lock_guard lock(mutex);
            posted = false;
            taken.swap(lines);
            exit = std::exchange(exitStatus, std::nullopt);
        }
        if (auto* supervisor = alive(owner)) supervisor->receive(std::move(taken), exit);
    }
};

SupervisedProcess::SupervisedProcess(MainQueue& queue, std::string name, std::filesystem::path executable,
                                     std::vector<std::string> arguments, Environment environment,
                                     std::optional<std::filesystem::path> logFile,
                                     std::chrono::duration<double> stopGrace)
    : environment(std::move(environment)), queue_(queue), name_(std::move(name)),
      executable_(std::move(executable)), arguments_(std::move(arguments)), stopGrace_(stopGrace),
      startedAt_(queue.now()), self_(std::make_shared<SupervisedProcess*>(this)) {
    if (logFile) {
        std::error_code ignored;
        if (logFile->has_parent_path()) createFolders(logFile->parent_path(), 0700, ignored);
        // Anything but a regular file (a FIFO, a device, a link) is refused: the process runs without a log.
        logFd_ = openLogForAppend(*logFile, 0644);
    }
}

SupervisedProcess::~SupervisedProcess() {
    cancelRestart();
    if (run_) {
        std::lock_guard lock(run_->mutex);
        run_->queue = nullptr;
    }
    if (logFd_ >= 0) ::close(logFd_);
}

std::optional<pid_t> SupervisedProcess::pid() const {
    if (state_.kind != State::Kind::running) return std::nullopt;
    return state_.pid;
}

void SupervisedProcess::start() {
    requireMainThread(queue_, "SupervisedProcess::start");
    cancelRestart();
    if (state_.kind == State::Kind::failed) failures_ = 0;
    if (process_ && stopping_) {
        restartAfterStop_ = true;
    } else if (!process_) {
        stopping_ = false;
        launch();
    }
    callOut();
}

void SupervisedProcess::stop() {
    requireMainThread(queue_, "SupervisedProcess::stop");
    cancelRestart();
    restartAfterStop_ = false;
    if (!process_) {
        stopping_ = false;
        state_ = State::stopped();
    } else {
        stopping_ = true;
        process_->terminate(stopGrace_);
    }
    callOut();
}

void SupervisedProcess::launch() {
    auto run = std::make_shared<Run>();
    run->queue = &queue_;
    run->owner = self_;

    Subprocess::Handlers handlers;
    handlers.onOutput = [run](Subprocess::Stream stream, std::string_view chunk) {
        auto& splitter = stream == Subprocess::Stream::output ? run->output : run->error;
        auto lines = splitter.feed(chunk);
        if (!lines.empty()) run->add(std::move(lines));
    };
    handlers.onExit = [run](int status) {
        std::vector<std::string> lines;
        if (auto line = run->output.flush()) lines.push_back(std::move(*line));
        if (auto line = run->error.flush()) lines.push_back(std::move(*line));
        run->add(std::move(lines), status);
    };

    LaunchRequest request{executable_, arguments_, environment, std::nullopt};
    try {
        process_ = Subprocess::launch(request, std::move(handlers));
    } catch (const std::exception& error) {
        addLines({"[" + name_ + "] could not start: " + QuarnError::describe(error)});
        ++failures_;
        scheduleRestart();
        return;
    }
    run_ = std::move(run);
    startedAt_ = queue_.now();
    state_ = State::running(process_->pid());
}

void SupervisedProcess::addLines(std::vector<std::string> lines) {
    for (auto& line : lines) {
        recentLines_.push_back(line);
        if (logFd_ >= 0) writeAll(logFd_, line + "\n");
        unannounced_.push_back(std::move(line));
    }
    if (recentLines_.size() > recentLineLimit) {
        recentLines_.erase(recentLines_.begin(), recentLines_.end() - recentLineLimit);
    }
}

void SupervisedProcess::receive(std::vector<std::string> lines, std::optional<int> exitStatus) {
    addLines(std::move(lines));
    // The output comes before the exit that follows it.
    if (!callOut() || !exitStatus) return;
    handleExit(*exitStatus);
    callOut(exitStatus);
}

void SupervisedProcess::handleExit(int status) {
    process_.reset();
    run_.reset();
    double ran = queue_.now() - startedAt_;
    if (stopping_) {
        stopping_ = false;
        if (!restartAfterStop_) {
            state_ = State::stopped();
            return;
        }
        restartAfterStop_ = false;
        failures_ = 0;
        launch();
        return;
    }
    if (immediateRestartCodes.count(status) && ran >= kImmediateRestartMinimumRun) {
        launch();
        return;
    }
    if (ran >= kHealthyRun) failures_ = 0;
    ++failures_;
    addLines({"[" + name_ + "] exited with status " + std::to_string(status)});
    scheduleRestart();
}

void SupervisedProcess::scheduleRestart() {
    if (failures_ >= kFailureLimit) {
        state_ = State::failed(name_ + " stopped " + std::to_string(failures_) + " times in a row");
        return;
    }
    state_ = State::backingOff(failures_);
    cancelRestart();
    std::weak_ptr<SupervisedProcess*> owner = self_;
    auto pause = std::chrono::duration<double>(kRestartPauses[failures_ - 1]);
    restartTimer_ = queue_.postAfter(pause, [owner] {
        auto* supervisor = alive(owner);
        if (!supervisor) return;
        supervisor->restartTimer_.reset();
        if (supervisor->stopping_ || supervisor->process_) return;
        supervisor->launch();
        supervisor->callOut();
    });
}

bool SupervisedProcess::callOut(std::optional<int> exitStatus) {
    std::weak_ptr<SupervisedProcess*> alive = self_;
    // Copies: a callback that destroys the supervisor must not destroy the function it runs in.
    if (exitStatus && onExit) {
        auto callback = onExit;
        callback(*exitStatus);
        if (alive.expired()) return false;
    }
    while (!unannounced_.empty()) {
        auto lines = std::exchange(unannounced_, {});
        for (auto& line : lines) {
            if (!onLine) continue;
            auto callback = onLine;
            callback(line);
            if (alive.expired()) return false;
        }
    }
    if (state_ != notified_) {
        notified_ = state_;
        if (onStateChange) {
            auto callback = onStateChange;
            callback(state_);
            if (alive.expired()) return false;
        }
    }
    return true;
}

void SupervisedProcess::cancelRestart() {
    if (restartTimer_) restartTimer_->cancel();
    restartTimer_.reset();
}

std::ostream& operator<<(std::ostream& out, const SupervisedProcess::State& state) {
    using Kind = SupervisedProcess::State::Kind;
    switch (state.kind) {
    case Kind::running:
        return out << "running(" << state.pid << ")";
    case Kind::backingOff:
        return out << "backingOff(" << state.attempt << ")";
    case Kind::failed:
        return out << "failed(" << state.text << ")";
    case Kind::stopped:
        return out << "stopped";
    }
    return out;
}

} // namespace quarn
