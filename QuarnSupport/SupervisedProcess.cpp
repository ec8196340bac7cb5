#include "QuarnSupport/SupervisedProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <mutex>
#include <ostream>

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

} // namespace

// What the reading thread of one launch shares with the main queue.
struct SupervisedProcess::Run {
    std::mutex mutex;
    // Cleared when the supervisor goes away, so nothing is posted to a queue that may be gone too.
    MainQueue* queue = nullptr;
    std::weak_ptr<SupervisedProcess*> owner;
    // Touched only by the reading thread.
    LineSplitter output{LineSplitter::Cutting::atFeed};
    LineSplitter error{LineSplitter::Cutting::atFeed};

    void post(std::function<void(SupervisedProcess&)> job) {
        std::lock_guard lock(mutex);
        if (!queue) return;
        queue->post([owner = owner, job = std::move(job)] {
            if (auto self = owner.lock()) job(**self);
        });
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
        if (logFile->has_parent_path()) std::filesystem::create_directories(logFile->parent_path(), ignored);
        logFd_ = ::open(logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
    assert(queue_.isMainThread());
    cancelRestart();
    stopping_ = false;
    if (state_.kind == State::Kind::failed) failures_ = 0;
    if (!process_) launch();
}

void SupervisedProcess::stop() {
    assert(queue_.isMainThread());
    stopping_ = true;
    cancelRestart();
    if (!process_) {
        setState(State::stopped());
        return;
    }
    process_->terminate(stopGrace_);
}

void SupervisedProcess::launch() {
    auto run = std::make_shared<Run>();
    run->queue = &queue_;
    run->owner = self_;

    Subprocess::Handlers handlers;
    handlers.onOutput = [run](Subprocess::Stream stream, std::string_view chunk) {
        auto& splitter = stream == Subprocess::Stream::output ? run->output : run->error;
        auto lines = splitter.feed(chunk);
        if (lines.empty()) return;
        run->post([lines = std::move(lines)](SupervisedProcess& self) { self.deliver(lines); });
    };
    handlers.onExit = [run](int status) {
        std::vector<std::string> lines;
        if (auto line = run->output.flush()) lines.push_back(std::move(*line));
        if (auto line = run->error.flush()) lines.push_back(std::move(*line));
        run->post([lines = std::move(lines), status](SupervisedProcess& self) {
            if (!lines.empty()) self.deliver(lines);
            self.handleExit(status);
        });
    };

    LaunchRequest request{executable_, arguments_, environment, std::nullopt};
    try {
        process_ = Subprocess::launch(request, std::move(handlers));
    } catch (const std::exception& error) {
        deliver({"[" + name_ + "] could not start: " + QuarnError::describe(error)});
        ++failures_;
        scheduleRestart();
        return;
    }
    run_ = std::move(run);
    startedAt_ = queue_.now();
    setState(State::running(process_->pid()));
}

void SupervisedProcess::deliver(const std::vector<std::string>& lines) {
    for (auto& line : lines) {
        recentLines_.push_back(line);
        if (logFd_ >= 0) writeAll(logFd_, line + "\n");
        if (onLine) onLine(line);
    }
    if (recentLines_.size() > recentLineLimit) {
        recentLines_.erase(recentLines_.begin(), recentLines_.end() - recentLineLimit);
    }
}

void SupervisedProcess::handleExit(int status) {
    process_.reset();
    run_.reset();
    double ran = queue_.now() - startedAt_;
    if (onExit) onExit(status);
    if (stopping_) {
        setState(State::stopped());
        return;
    }
    if (immediateRestartCodes.count(status) && ran >= kImmediateRestartMinimumRun) {
        launch();
        return;
    }
    if (ran >= kHealthyRun) failures_ = 0;
    ++failures_;
    deliver({"[" + name_ + "] exited with status " + std::to_string(status)});
    scheduleRestart();
}

void SupervisedProcess::scheduleRestart() {
    if (failures_ >= kFailureLimit) {
        setState(State::failed(name_ + " stopped " + std::to_string(failures_) + " times in a row"));
        return;
    }
    setState(State::backingOff(failures_));
    cancelRestart();
    std::weak_ptr<SupervisedProcess*> owner = self_;
    auto pause = std::chrono::duration<double>(kRestartPauses[failures_ - 1]);
    restartTimer_ = queue_.postAfter(pause, [owner] {
        auto self = owner.lock();
        if (!self) return;
        auto& supervisor = **self;
        supervisor.restartTimer_.reset();
        if (!supervisor.stopping_ && !supervisor.process_) supervisor.launch();
    });
}

void SupervisedProcess::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onStateChange) onStateChange(state_);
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
