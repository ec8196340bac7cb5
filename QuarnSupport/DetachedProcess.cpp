#include "QuarnSupport/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

extern char** environ;

namespace quarn {

namespace {

// What the two forked processes tell the caller through the report pipe: the detached pid, or the errno of
// the step that failed. Eight bytes fit one atomic pipe write.
struct DetachReport {
    int kind;
    int value;
};
constexpr int kDetachedPid = 0;
constexpr int kDetachFailed = 1;

// Only async-signal-safe calls from here on: the forked copy of a threaded program must not take locks.
void sendReport(int fd, int kind, int value) {
    DetachReport report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void execDetached(const char* path, char* const* argv, int reportFd) {
    auto fail = [&] {
        sendReport(reportFd, kDetachFailed, errno);
        ::_exit(127);
    };
    if (::setsid() < 0) fail();
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail();
    for (int stream = 0; stream <= 2; ++stream) {
        if (::dup2(null, stream) < 0) fail();
    }
    // The report pipe stays until exec closes it (close-on-exec): its end is how the caller learns that
    // the program started.
    if (reportFd > 3) ::close_range(3, static_cast<unsigned>(reportFd - 1), 0);
    ::close_range(static_cast<unsigned>(reportFd + 1), UINT_MAX, 0);

    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execve(path, argv, environ);
    fail();
    ::_exit(127);
}

} // namespace

pid_t startDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    if (executable.empty()) throw std::system_error(ENOENT, std::generic_category());
    std::string path = std::filesystem::absolute(executable).string();
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    pid_t intermediate = ::fork();
    if (intermediate < 0) {
        int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(code, std::generic_category());
    }
    if (intermediate == 0) {
        ::close(report[0]);
        pid_t detached = ::fork();
        if (detached < 0) {
            sendReport(report[1], kDetachFailed, errno);
            ::_exit(1);
        }
        if (detached > 0) {
            sendReport(report[1], kDetachedPid, detached);
            ::_exit(0);
        }
        execDetached(path.c_str(), argv.data(), report[1]);
    }

    ::close(report[1]);
    pid_t detached = 0;
    int failure = 0;
    // Ends when both the intermediate process has exited and the program was exec'd (or gave up).
    for (;;) {
        DetachReport message{};
        ssize_t got = ::read(report[0], &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) break;
        if (message.kind == kDetachedPid)
            detached = message.value;
        else
            failure = message.value;
    }
    ::close(report[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure != 0) throw std::system_error(failure, std::generic_category());
    if (detached <= 0) throw std::system_error(ECHILD, std::generic_category());
    return detached;
}

} // namespace quarn
