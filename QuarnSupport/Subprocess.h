#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// A child's complete environment, variable name to value.
using Environment = std::map<std::string, std::string>;

struct LaunchRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // Absent: the child inherits this process's environment.
    std::optional<Environment> environment;
    // Absent: the child inherits this process's working directory.
    std::optional<std::filesystem::path> currentDirectory;
    // How long output is still read after the exit, for a grandchild that may hold the pipes open.
    std::chrono::duration<double> drainLimit{2.0};
    // Standard error goes into the output pipe: one stream in the order the child wrote it, delivered as
    // Stream::output.
    bool combineOutput = false;
    // The child's standard input is a pipe this side writes to (writeInput) instead of /dev/null.
    bool pipeInput = false;
    // Without pipeInput: the child's standard input is this descriptor of ours (an open file it is to read,
    // never reached by a path), which stays open here.
    std::optional<int> inputFile;
    // When set, the child may outlive this program (a server other programs go on using): both streams go
    // straight into this file, appended and opened as a log (to /dev/null when it is no regular file),
    // instead of through pipes whose reader would end with this program; no chunks reach onOutput, and
    // terminateAll leaves the child alone.
    std::optional<std::filesystem::path> detachedOutput;
};

// One launched program, watched by a thread of its own that reads both output pipes, reaps the child
// and sends a pending SIGKILL. The engine under ChildProcess, SupervisedProcess and Shell, and under the
// updater's tool runner, which needs the raw combined output; other code uses those.
//
// The child gets /dev/null as standard input (or the input pipe or file it asked for), only descriptors 0 to
// 2, default signal handling, no blocked signals and a process group of its own (so it does not see the
// terminal's Ctrl-C, and a stop reaches its own children too). Signals to the child go through a pidfd;
// signals to its group are sent only while the child is not yet reaped, so a recycled pid is never hit.
//
// Exit statuses: the exit code, or minus the signal number for a child ended by a signal.
class Subprocess : public std::enable_shared_from_this<Subprocess> {
  public:
    enum class Stream { output = 1, error = 2 };
    struct Handlers {
        // Every chunk read, in the order read. Called on the watching thread.
        std::function<void(Stream stream, std::string_view chunk)> onOutput;
        // Once, after the exit and after both pipes ended (or the drain limit passed).
        std::function<void(int status)> onExit;
    };

    // Launches at once; when the program cannot start, throws a std::filesystem::filesystem_error (a
    // std::system_error, code from the system) naming the folder to start in when that cannot be entered,
    // else the program.
    // The watching thread keeps the object alive until the child has been reaped and its output read.
    static std::shared_ptr<Subprocess> launch(const LaunchRequest& request, Handlers handlers);

    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has ended (before its output may have been read to the end).
    bool isRunning() const { return running_; }
    // Sends a signal to this very child (never to a later process with the same pid); true when sent.
    bool signal(int signal) const;
    // Sends a signal to the child's process group: the child and whatever it started that stayed in it.
    bool signalGroup(int signal) const;
    // SIGTERM to the group now, SIGKILL to the group after `grace` unless the child has ended by then and
    // its output is read to the end. Does nothing once the child ended.
    void terminate(std::chrono::duration<double> grace);

    // Writes to the input pipe, whole, in the order of the calls (one writer at a time, so concurrent
    // messages never mix). Throws std::system_error: EPIPE when the child's end is closed (never SIGPIPE),
    // EBADF without a pipe or once it was closed. Blocks while the pipe is full.
    void writeInput(std::string_view bytes);
    // Closes this side of the input pipe: the child reads the end of its input. A write under way closes
    // it when it is done.
    void closeInput();

    // Every child this program launched that has not been reaped yet, but those with a detached output:
    // SIGTERM to each one's group, a wait
    // of at most `grace` while any of them runs, then SIGKILL to the groups. For a program on its way out
    // (an interrupted command), so that nothing it started runs on as an orphan: launches from then on
    // fail with ECANCELED. Returns once the signals are sent.
    static void terminateAll(std::chrono::duration<double> grace);

  private:
    struct Private {};

  public:
    Subprocess(Private, Handlers handlers);

  private:
    void watch();
    void wake() const;

    Handlers handlers_;
    std::chrono::duration<double> drainLimit_{2.0};
    pid_t pid_ = 0;
    int pidfd_ = -1;
    int outputFd_ = -1;
    int errorFd_ = -1;
    int wakeFd_ = -1;
    // Guarded by inputMutex_, which a write holds throughout.
    int inputFd_ = -1;
    std::mutex inputMutex_;
    std::atomic<bool> inputClosing_{false};
    std::atomic<bool> running_{true};
    mutable std::mutex reapMutex_;
    bool reaped_ = false;
    bool detached_ = false;
    // Steady-clock time (ns since epoch) of a pending SIGKILL; 0 when none.
    std::atomic<long long> killAt_{0};
};

} // namespace quarn
