#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Subprocess.h"

namespace vel {

struct VoiceProcessLogOptions {
    // The text the log keeps of each line (the raw output when absent).
    std::function<std::string(const std::string& line)> line;
    // See ChildProcessOptions::logLimit.
    uintmax_t limit = 0;
};

// A child program with all three standard streams connected: request lines go to its standard input, the
// lines of its standard output and error go to one handler, and a log gets a start line, its output and
// an exit line. Framing, line cutting and the kill grace are the support library's ChildProcess.
//
// Any member may be called from any thread; the line handler and exit hooks run on the reading thread, and
// may call back into the process. Started at most once. Destroying it closes the child's input (so a
// child that reads to the end of its input ends) but neither stops nor waits for the child.
class VoiceProcess {
  public:
    using LineHandler = std::function<void(const std::string& line)>;

    using LogOptions = VoiceProcessLogOptions;

    // Absent `environment`: the child inherits this program's. Absent `log`: nothing is logged.
    VoiceProcess(std::string name, std::filesystem::path executable, std::vector<std::string> arguments,
                 std::optional<quarn::Environment> environment, std::optional<std::filesystem::path> log,
                 LogOptions logOptions = {});

    const std::string& name() const { return name_; }

    // Connects the streams, writes the start line and launches; `lineHandler` receives every non-empty
    // line of either stream. Throws std::system_error when the program cannot start.
    void start(LineHandler lineHandler);
    // One request: the caller ends it with a line feed. Throws QuarnError "<name>이 실행 중이 아니다"
    // before the start and after the exit, and std::system_error when the write fails (a child that has
    // just died: an error, never a signal).
    void writeLine(std::string_view line);
    // The exit status once the child has ended (at once when it has); every caller gets the same. Throws
    // CancellationError once `token` is cancelled.
    int waitForExit(const quarn::CancelToken& token = quarn::CancelToken::current());
    // Runs `hook` with the status once the child has ended; see ChildProcess::whenExited.
    void whenExited(std::function<void(int status)> hook);
    // SIGTERM, and SIGKILL 3 seconds later when the child still runs. Returns at once; nothing when it
    // does not run.
    void terminate();

    bool isRunning() const { return child_.isRunning(); }
    // 0 before the launch.
    pid_t pid() const { return child_.pid(); }

  private:
    std::string name_;
    quarn::ChildProcess child_;
};

} // namespace vel
