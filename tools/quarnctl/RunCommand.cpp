#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>

#include "Command.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"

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

// Ctrl-C, SIGTERM and SIGHUP cancel `token` instead of ending this program: the child runs in a process
// group of its own, out of the terminal's reach, so it is ended through the token and awaited.
class Interrupts {
  public:
    explicit Interrupts(quarn::CancelToken token) {
        sigemptyset(&signals_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        watcher_ = std::jthread([this, token](std::stop_token stop) {
            timespec slice{0, 100'000'000};
            while (!stop.stop_requested()) {
                int signal = sigtimedwait(&signals_, nullptr, &slice);
                if (signal > 0) {
                    received_ = signal;
                    token.cancel();
                }
            }
        });
    }
    ~Interrupts() {
        watcher_.request_stop();
        watcher_.join();
        pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    }
    int received() const { return received_; }

  private:
    sigset_t signals_;
    std::atomic<int> received_{0};
    std::jthread watcher_;
};

// Runs a command as a child process, printing its lines as they arrive and then its status.
int run(const Args& given) {
    Args args = given;
    auto log = takeOption(args, "--log");
    if (args.empty() || args[0] != "--" || args.size() < 2)
        return usageError("usage: run [--log FILE] -- COMMAND [ARGS...]");

    quarn::ChildProcess::Options options;
    if (log) options.logFile = *log;
    quarn::CancelToken interrupted;
    Interrupts interrupts(interrupted);
    try {
        auto result = quarn::ChildProcess::run(
            resolve(args[1]), Args(args.begin() + 2, args.end()), options,
            [](const std::string& line) { std::cout << line << "\n"
                                                    << std::flush; }, interrupted);
        std::cout << "status " << result.status << "\n";
        return result.status == 0 ? 0 : 1;
    } catch (const quarn::CancellationError&) {
        std::cout << "stopped by signal " << interrupts.received() << "\n";
        return 128 + interrupts.received();
    }
}

Registration registration({"run", "run [--log FILE] -- COMMAND [ARGS...]",
                           "run a child process: its lines as they arrive, then \"status N\"", run});

} // namespace
} // namespace quarnctl
