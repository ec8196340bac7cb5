#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "Command.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/SystemErrorText.h"
#include "TerminalOutput.h"

namespace quarnctl {
namespace {

// A bare name is looked up on PATH the way a shell would; a name with a slash is used as it is.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// Why the log cannot be appended to, as ChildProcess would open it (parent folders made, file created);
// nothing when it can. A log that is not a regular file (a FIFO would stall the opening) counts as
// unusable.
std::optional<std::string> logProblem(const std::filesystem::path& log) {
    std::error_code ignored;
    if (log.has_parent_path()) quarn::createFolders(log.parent_path(), 0700, ignored);
    struct stat existing {};
    if (::stat(log.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return "일반 파일이 아니다";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return quarn::systemErrorText(errno);
    struct stat status {};
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return "일반 파일이 아니다";
    return std::nullopt;
}

// Ctrl-C, SIGTERM and SIGHUP cancel `token` instead of ending this program: the child runs in a process
// group of its own, out of the terminal's reach, so it is ended through the token and awaited. Between
// signals it flushes standard output once the child has been quiet for a moment, so lines go out in large
// blocks yet still show up live.
class Interrupts {
  public:
    explicit Interrupts(quarn::CancelToken token) {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals, signal);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        signals_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watcher_ = std::thread([this, token] { watch(token); });
    }
    ~Interrupts() {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        watcher_.join();
        std::fflush(stdout);
        ::close(signals_);
        ::close(stop_);
    }
    int received() const { return received_; }

    // Writes one line of the child's; the watcher flushes it.
    void print(const std::string& line) {
        if (terminal_) {
            std::string shown = withoutControlCharacters(line);
            std::fwrite(shown.data(), 1, shown.size(), stdout);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fputc('\n', stdout);
        written_ = true;
        unflushed_ = true;
    }

  private:
    void watch(const quarn::CancelToken& token) {
        pollfd watched[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, 50) < 0 && errno != EINTR) return;
            if (watched[1].revents) return;
            signalfd_siginfo info{};
            if (watched[0].revents && ::read(signals_, &info, sizeof info) == sizeof info) {
                received_ = static_cast<int>(info.ssi_signo);
                token.cancel();
            }
            if (!written_.exchange(false) && unflushed_.exchange(false)) std::fflush(stdout);
        }
    }

    // The child's output is outside text; on a terminal its control characters are shown harmless.
    const bool terminal_ = ::isatty(STDOUT_FILENO);
    int signals_ = -1;
    int stop_ = -1;
    std::atomic<int> received_{0};
    // Written since the last look, and not flushed yet.
    std::atomic<bool> written_{false};
    std::atomic<bool> unflushed_{false};
    std::thread watcher_;
};

// Runs a command as a child process, printing its lines as they arrive and then its status.
int run(const Args& given) {
    Args args = given;
    auto log = takeOption(args, "--log");
    if (args.empty() || args[0] != "--" || args.size() < 2)
        return usageError("usage: run [--log FILE] -- COMMAND [ARGS...]");

    quarn::ChildProcess::Options options;
    if (log) {
        if (auto problem = logProblem(*log)) {
            std::cerr << "quarnctl: warning: cannot write the log " << *log << " (" << *problem
                      << "); running without it\n";
        } else {
            options.logFile = *log;
        }
    }
    options.collectOutput = false;
    quarn::CancelToken interrupted;
    Interrupts interrupts(interrupted);
    try {
        auto result = quarn::ChildProcess::run(
            resolve(args[1]), Args(args.begin() + 2, args.end()), options,
            [&interrupts](const std::string& line) { interrupts.print(line); }, interrupted);
        std::cout << "status " << result.status << "\n";
        return result.status == 0 ? 0 : 1;
    } catch (const quarn::CancellationError&) {
        std::cout << "stopped by signal " << interrupts.received() << "\n";
        return 128 + interrupts.received();
    }
}

Registration runRegistration({"run", "run [--log FILE] -- COMMAND [ARGS...]",
                           "run a child process: its lines as they arrive, then \"status N\"", run});

} // namespace
} // namespace quarnctl
