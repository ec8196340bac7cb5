#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Subprocess.h"

namespace quarn {

struct ShellOptions {
    // Absent: the command inherits this process's environment.
    std::optional<Environment> environment;
    std::optional<std::filesystem::path> currentDirectory;
    std::chrono::duration<double> timeout{30.0};
    // After the time-out: SIGTERM, and SIGKILL this much later unless the command has ended.
    std::chrono::duration<double> killGrace{3.0};
};

// One-shot commands run to completion with a time-out: status and everything written to both streams.
// Blocks the calling thread; may be called from any thread. Standard input is /dev/null.
namespace Shell {

using Options = ShellOptions;

struct Output {
    // Exit code, or minus the signal number.
    int status = 0;
    std::string stdout;
    std::string stderr;

    bool succeeded() const { return status == 0; }
    // stdout, then a line feed and stderr when stderr is not empty, trimmed of white space at both ends.
    std::string text() const;
};

// Launch failures and time-outs. The command is the executable exactly as the caller passed it.
class Failure : public std::exception, public LocalizedError {
  public:
    enum class Kind { launch, timeout };

    static Failure launch(std::string command, std::string launchError);
    static Failure timeout(std::string command);

    Kind kind() const { return kind_; }
    const std::string& command() const { return command_; }
    // "CMD could not start: REASON" or "CMD did not finish in time".
    const char* what() const noexcept override { return description_.c_str(); }
    std::optional<std::string> errorDescription() const override { return description_; }

  private:
    Failure(Kind kind, std::string command, std::string description);

    Kind kind_;
    std::string command_;
    std::string description_;
};

// A non-zero status is returned, not thrown. After the time-out, or once `token` is cancelled, the
// command's process group gets SIGTERM, then SIGKILL after the kill grace, and is reaped in the
// background; the caller gets Failure::timeout or CancellationError at once.
Output run(const std::string& executable, const std::vector<std::string>& arguments,
           const Options& options = {}, const CancelToken& token = CancelToken::current());
// stdout of a run with status 0 (not trimmed); nothing on any other outcome but cancellation.
std::optional<std::string> output(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::chrono::duration<double> timeout,
                                  const CancelToken& token = CancelToken::current());
// The absolute path a login shell resolves the command name to; nothing for a built-in, an alias, a
// function, an unknown name or any failure. The name is never interpreted by the shell.
std::optional<std::string> which(const std::string& name, const CancelToken& token = CancelToken::current());

// `text` in single quotes for a POSIX shell, which takes everything there literally but a quote ('\'').
std::string quoted(const std::string& text);

} // namespace Shell
} // namespace quarn
