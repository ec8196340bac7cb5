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

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Subprocess.h"

namespace quarn {

struct ChildProcessOptions {
    // Absent: the child inherits this process's environment.
    std::optional<Environment> environment;
    // Absent: the child inherits this process's working directory.
    std::optional<std::filesystem::path> currentDirectory;
    // Appended to, never truncated: a start line, the raw output of both streams, an exit line.
    std::optional<std::filesystem::path> logFile;
    // Between SIGTERM and SIGKILL in `terminate()`.
    std::chrono::duration<double> killGrace{3.0};
    // How long output is still read after the exit when a grandchild keeps the pipes open.
    std::chrono::duration<double> drainLimit{2.0};
    // run(): false keeps no output, for callers that handle the lines as they come.
    bool collectOutput = true;
    // Standard input is a pipe that writeInput() feeds; otherwise it is /dev/null.
    bool pipeInput = false;
    // When set, the log gets every line as this returns it, instead of the raw output (to keep what the
    // log must not hold out of it).
    std::function<std::string(const std::string& line)> logLine;
    // When the log would grow past this many bytes it becomes "<log>.1" (replacing an older one) and a new
    // log is begun; 0 keeps one log without a limit.
    uintmax_t logLimit = 0;
    // The child may outlive this program (a server other programs go on using): with a log file it writes
    // straight into the log rather than through this program, so no lines reach the handler, and
    // Subprocess::terminateAll leaves it alone.
    bool outlivesProgram = false;
};

// One outside program run as a child of the application. Everything the child prints is appended to the
// log, and cut into lines (CR, LF or CR LF end a line; blank lines are dropped; a line keeps at most 1 MiB
// in memory) for the line handler. An unfinished last line is still delivered at the exit: a tool's final
// error message often lacks a line end, and callers show the end of the output. Exit statuses are the exit
// code, or minus the signal number.
//
// Any member may be called from any thread. The line handler and the exit hooks run on the child's reading
// thread. The child gets /dev/null as standard input, or a pipe when asked for. Destroying the object
// neither stops nor waits for the child; its later output is then neither logged nor delivered, and its
// input pipe is closed.
class ChildProcess {
  public:
    using Options = ChildProcessOptions;
    using LineHandler = std::function<void(const std::string& line)>;

    struct Result {
        int status = 0;
        // The lines of both streams in the order they were cut, joined with line feeds.
        std::string output;
    };

    struct Command {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        bool operator==(const Command&) const = default;
    };

    ChildProcess(std::string name, std::filesystem::path executable, std::vector<std::string> arguments,
                 Options options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes the start line and launches; at most once. Throws std::system_error when the program cannot
    // start (the start line stays in the log, no exit line follows).
    void start(LineHandler lineHandler = nullptr);
    // 0 before the launch.
    pid_t pid() const;
    bool isRunning() const;
    // Blocks until the child has exited and all of its output was delivered and logged; every caller gets
    // the same status. Only after a successful `start`. Once `token` is cancelled the wait ends with
    // CancellationError; the child runs on.
    int waitForExit(const CancelToken& token = CancelToken::current());
    // SIGTERM to the child's process group, then SIGKILL after the kill grace unless it has ended.
    // Returns at once.
    void terminate();
    // Runs `hook` with the exit status once the child has exited and its output was delivered and logged
    // (on the reading thread); at once, on this thread, when that has happened already. Hooks must not
    // throw.
    void whenExited(std::function<void(int status)> hook);

    // With Options::pipeInput: writes to the child's standard input, whole, one writer at a time. Throws
    // QuarnError "<name>이 실행 중이 아니다" before the start and after the exit, and std::system_error
    // when the write fails (EPIPE for a child that ended meanwhile: never a SIGPIPE). Blocks while the
    // pipe is full.
    void writeInput(std::string_view bytes);
    // The child reads the end of its input.
    void closeInput();

    // Runs a child named after the executable's file name to its end and collects its lines. A cancelled
    // token (or one whose deadline passes) terminates the child and its group; CancellationError, with the
    // token's reason, is thrown once the child has ended. A non-zero status is
    // returned, not thrown; a launch failure throws std::system_error.
    static Result run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const Options& options = {}, const LineHandler& onLine = nullptr,
                      const CancelToken& token = CancelToken::current());

    // The command to launch instead, wrapped in the sandbox launcher when QUARNCORE_CHILD_SANDBOX (when
    // present, even empty), else VEL_CHILD_SANDBOX names a profile: launcher -f PROFILE EXECUTABLE ARGS...
    static Command sandboxed(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments);
    // The same with the variables taken from `environment` instead of this process's environment.
    static Command sandboxed(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments, const Environment& environment);
    // The launcher program that runs a command under bubblewrap with the arguments of a profile file.
    static std::filesystem::path sandboxLauncher();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quarn
