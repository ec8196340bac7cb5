#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subprocess.h"

namespace quarn {

// Keeps one long-running server program alive: restarts it after 2, 5, 15 and 30 s when it ends
// unasked, gives up at the fifth failure in a row, and counts a run of 60 s or more as healthy. Lines of
// both streams (cut at LF, CRs trimmed from their ends) go to `recentLines` (the last 400), the log file
// and `onLine`.
//
// Bound to the main queue given at creation: every member is used, and every callback runs, on it (checked
// in every build). Times are that queue's clock. Callbacks run only once a change of state is complete, and
// a callback may call start() or stop() or destroy the supervisor. Output read together reaches the queue
// as one job. Destroying the supervisor does not end the program; its output and exit are then no longer
// reported.
class SupervisedProcess {
  public:
    struct State {
        enum class Kind { running, backingOff, failed, stopped };
        Kind kind = Kind::stopped;
        pid_t pid = 0;    // running
        int attempt = 0;  // backingOff: failures in a row, 1 to 4
        std::string text; // failed: "NAME stopped 5 times in a row"

        static State running(pid_t pid) { return {Kind::running, pid, 0, {}}; }
        static State backingOff(int attempt) { return {Kind::backingOff, 0, attempt, {}}; }
        static State failed(std::string text) { return {Kind::failed, 0, 0, std::move(text)}; }
        static State stopped() { return {}; }
        bool operator==(const State&) const = default;
    };

    static constexpr size_t recentLineLimit = 400;

    // Opens (creating folders and file) the log at its end; a log that cannot be opened is ignored.
    // `stopGrace` is the wait between SIGTERM and SIGKILL in `stop()`.
    SupervisedProcess(MainQueue& queue, std::string name, std::filesystem::path executable,
                      std::vector<std::string> arguments, Environment environment,
                      std::optional<std::filesystem::path> logFile = std::nullopt,
                      std::chrono::duration<double> stopGrace = std::chrono::seconds(5));
    ~SupervisedProcess();
    SupervisedProcess(const SupervisedProcess&) = delete;
    SupervisedProcess& operator=(const SupervisedProcess&) = delete;

    // Launches unless the program runs; from `failed`, the failure count starts again at 0. After stop(),
    // while the program is still ending, it launches anew once the exit has arrived (a restart).
    void start();
    // Stops supervising: SIGTERM to the program's process group, then SIGKILL after the stop grace. Does
    // not wait; the state becomes `stopped` when the exit arrives, which counts as no failure.
    void stop();

    const std::string& name() const { return name_; }
    const std::filesystem::path& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const State& state() const { return state_; }
    const std::vector<std::string>& recentLines() const { return recentLines_; }
    // The pid of a running program.
    std::optional<pid_t> pid() const;

    // The complete environment of every launch (nothing is inherited); changes apply from the next launch.
    Environment environment;
    std::function<void(const std::string& line)> onLine;
    // Every exit status (exit code, or minus the signal number), requested exits included.
    std::function<void(int status)> onExit;
    std::function<void(const State& state)> onStateChange;
    // Exit statuses that restart at once without counting as a failure, after a run of at least 5 s.
    std::set<int> immediateRestartCodes;

  private:
    struct Run;

    // Transitions: they change members only; callbacks wait for callOut().
    void launch();
    void addLines(std::vector<std::string> lines);
    void handleExit(int status);
    void scheduleRestart();
    void cancelRestart();
    // Output and exit of a run, in one job on the queue.
    void receive(std::vector<std::string> lines, std::optional<int> exitStatus);
    // Calls the callbacks for what the completed transition produced; stops as soon as one of them has
    // destroyed the supervisor. False in that case.
    bool callOut(std::optional<int> exitStatus = std::nullopt);

    MainQueue& queue_;
    std::string name_;
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::chrono::duration<double> stopGrace_;
    State state_;
    // The state onStateChange last heard of.
    State notified_;
    std::vector<std::string> recentLines_;
    // Lines recorded but not yet given to onLine.
    std::vector<std::string> unannounced_;
    std::shared_ptr<Subprocess> process_;
    std::shared_ptr<Run> run_;
    int failures_ = 0;
    double startedAt_ = 0;
    std::optional<TimerHandle> restartTimer_;
    // The running program was asked to end; its exit is no failure.
    bool stopping_ = false;
    // start() came while a stopped program was still ending.
    bool restartAfterStop_ = false;
    int logFd_ = -1;
    // Jobs posted to the queue hold this weakly and do nothing once the supervisor is gone.
    std::shared_ptr<SupervisedProcess*> self_;
};

std::ostream& operator<<(std::ostream& out, const SupervisedProcess::State& state);

} // namespace quarn
