#include "QuarnSupport/Subprocess.h"

#include "QuarnSupport/PosixIO.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

[[noreturn]] void throwSystemError(int code) {
    throw std::system_error(code, std::generic_category());
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int statusOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return -info.si_status;
}

long long ticks(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int millisecondsUntil(long long deadline, long long now) {
    if (deadline <= now) return 0;
    return static_cast<int>((deadline - now + 999'999) / 1'000'000);
}

// Owns the spawn attributes and file actions for one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throwSystemError(errno);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeQuietly(read);
        closeQuietly(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

template <typename Call> void callQuietly(const Call& call) {
    // A throwing handler must not take the watching thread (and the process) down with it.
    try {
        call();
    } catch (...) {
    }
}

// The children not yet reaped, for terminateAll(). Weak: the watching thread owns each child.
// Never destroyed: a watching thread may still end its child while the program exits.
std::mutex& launchedMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Set by terminateAll(): a program on its way out starts nothing more. Guarded by launchedMutex().
bool launchesClosed = false;

std::vector<std::weak_ptr<Subprocess>>& launched() {
    static auto* children = new std::vector<std::weak_ptr<Subprocess>>();
    return *children;
}

void forgetLaunched(const Subprocess* process) {
    std::lock_guard lock(launchedMutex());
    std::erase_if(launched(), [process](const std::weak_ptr<Subprocess>& child) {
        auto alive = child.lock();
        return !alive || alive.get() == process;
    });
}

} // namespace

Subprocess::Subprocess(Private, Handlers handlers) : handlers_(std::move(handlers)) {}

Subprocess::~Subprocess() {
    closeQuietly(outputFd_);
    closeQuietly(errorFd_);
    closeQuietly(wakeFd_);
    closeQuietly(pidfd_);
    closeQuietly(inputFd_);
}

std::shared_ptr<Subprocess> Subprocess::launch(const LaunchRequest& request, Handlers handlers) {
    if (request.executable.empty()) throwSystemError(ENOENT);
    auto process = std::make_shared<Subprocess>(Private{}, std::move(handlers));
    process->drainLimit_ = request.drainLimit;

    std::string path = std::filesystem::absolute(request.executable).string();
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    if (request.environment) {
        for (auto& [name, value] : *request.environment)
            environmentTexts.push_back(name + "=" + value);
        for (auto& text : environmentTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
    }

    std::optional<Pipe> output;
    std::optional<Pipe> error;
    struct Detached {
        int fd = -1;
        ~Detached() { closeQuietly(fd); }
    } detached;
    if (request.detachedOutput) {
        // A log that is no regular file (a FIFO, a device) is refused, as ChildProcess refuses its own:
        // the child then runs without one.
        detached.fd = openLogForAppend(*request.detachedOutput, 0600);
        if (detached.fd < 0) detached.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (detached.fd < 0) throwSystemError(errno);
    } else {
        output.emplace();
        if (!request.combineOutput) error.emplace();
    }
    std::optional<Pipe> input;
    if (request.pipeInput) input.emplace();
    SpawnSetup setup;
    if (input) {
        posix_spawn_file_actions_adddup2(&setup.actions, input->read, 0);
    } else if (request.inputFile) {
        posix_spawn_file_actions_adddup2(&setup.actions, *request.inputFile, 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    int outputWrite = output ? output->write : detached.fd;
    posix_spawn_file_actions_adddup2(&setup.actions, outputWrite, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, error ? error->write : outputWrite, 2);
    if (request.currentDirectory) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.currentDirectory->c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
    // A group of its own, so that a time-out or a cancel reaches whatever the child started in turn.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int failure = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                request.environment ? envp.data() : environ);
    if (failure != 0) {
        // The message names what failed: the folder to start in when that cannot be entered, else the
        // program (missing, not executable, or its interpreter missing).
        if (request.currentDirectory && ::access(request.currentDirectory->c_str(), X_OK) != 0)
            throw std::filesystem::filesystem_error("chdir", *request.currentDirectory,
                                                    std::error_code(errno, std::generic_category()));
        throw std::filesystem::filesystem_error("posix_spawn", path,
                                                std::error_code(failure, std::generic_category()));
    }
    if (output) closeQuietly(output->write);
    if (error) closeQuietly(error->write);
    closeQuietly(detached.fd);
    // Only the child holds the reading end, so a write after its end fails instead of filling the pipe.
    if (input) closeQuietly(input->read);

    // Until it is reaped the pid cannot be reused, so opening the pidfd now is safe.
    int pidfd = pidfdOpen(pid);
    int wakeFd = pidfd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (pidfd < 0 || wakeFd < 0) {
        int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (pidfd >= 0) ::close(pidfd);
        throwSystemError(code);
    }
    if (output) ::fcntl(output->read, F_SETFL, O_NONBLOCK);
    if (error) ::fcntl(error->read, F_SETFL, O_NONBLOCK);
    process->pid_ = pid;
    process->pidfd_ = pidfd;
    process->wakeFd_ = wakeFd;
    process->detached_ = request.detachedOutput.has_value();
    process->outputFd_ = output ? std::exchange(output->read, -1) : -1;
    process->errorFd_ = error ? std::exchange(error->read, -1) : -1;
    process->inputFd_ = input ? std::exchange(input->write, -1) : -1;

    bool closed = false;
    {
        std::lock_guard lock(launchedMutex());
        closed = launchesClosed;
        if (!closed) launched().push_back(process);
    }
    if (closed) {
        pidfdSendSignal(pidfd, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
        throwSystemError(ECANCELED);
    }
    try {
        std::thread([process] { process->watch(); }).detach();
    } catch (...) {
        forgetLaunched(process.get());
        pidfdSendSignal(pidfd, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
        throw;
    }
    return process;
}

bool Subprocess::signal(int signal) const {
    return pidfdSendSignal(pidfd_, signal) == 0;
}

bool Subprocess::signalGroup(int signal) const {
    // The group's id is the child's pid, which stays taken until the watching thread reaps the child, and
    // that happens only after the last signal: no other group can be hit.
    std::lock_guard lock(reapMutex_);
    if (reaped_) return false;
    return ::kill(-pid_, signal) == 0;
}

void Subprocess::terminate(std::chrono::duration<double> grace) {
    if (!running_) return;
    signalGroup(SIGTERM);
    long long at = ticks(Clock::now() + std::chrono::duration_cast<Clock::duration>(grace));
    long long pending = killAt_;
    while ((pending == 0 || at < pending) && !killAt_.compare_exchange_weak(pending, at)) {
    }
    wake();
}

void Subprocess::terminateAll(std::chrono::duration<double> grace) {
    std::vector<std::shared_ptr<Subprocess>> children;
    {
        std::lock_guard lock(launchedMutex());
        launchesClosed = true;
        for (const auto& child : launched()) {
            // A child that may outlive the program is someone else's to stop.
            if (auto alive = child.lock(); alive && !alive->detached_) children.push_back(std::move(alive));
        }
    }
    for (const auto& child : children)
        child->signalGroup(SIGTERM);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(grace);
    auto anyRuns = [&] {
        return std::any_of(children.begin(), children.end(),
                           [](const auto& child) { return child->isRunning(); });
    };
    while (anyRuns() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Also the groups whose leader has ended: a grandchild may outlive it, and the group's id stays ours
    // until the watching thread reaps the leader.
    for (const auto& child : children)
        child->signalGroup(SIGKILL);
}

void Subprocess::writeInput(std::string_view bytes) {
    int failure = EBADF;
    {
        std::lock_guard lock(inputMutex_);
        if (inputFd_ >= 0 && !inputClosing_) failure = writeAllWithoutSignal(inputFd_, bytes);
    }
    // A close asked for during the write was left to this writer.
    if (inputClosing_) closeInput();
    if (failure != 0) throwSystemError(failure);
}

void Subprocess::closeInput() {
    inputClosing_ = true;
    // A writer blocked on a full pipe keeps the lock; it closes the pipe once it is done.
    std::unique_lock lock(inputMutex_, std::try_to_lock);
    if (lock.owns_lock()) closeQuietly(inputFd_);
}

void Subprocess::wake() const {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void Subprocess::watch() {
    std::optional<int> status;
    long long drainUntil = 0;
    std::string buffer(kReadSize, '\0');

    // Reads the status but leaves the child a zombie, so its pid, and with it the group's id, stays ours
    // while the rest of the group may still be signalled.
    auto observeExit = [&] {
        running_ = false;
        siginfo_t info{};
        int result;
        do {
            result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOWAIT);
        } while (result != 0 && errno == EINTR);
        // A status lost to someone else's reaping (SIGCHLD ignored) is reported as -1.
        status = result == 0 ? statusOf(info) : -1;
        drainUntil = ticks(Clock::now() + std::chrono::duration_cast<Clock::duration>(drainLimit_));
    };
    auto readFrom = [&](int& fd, Stream stream) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            if (handlers_.onOutput)
                callQuietly([&] { handlers_.onOutput(stream, std::string_view(buffer.data(), count)); });
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            closeQuietly(fd);
        }
    };

    for (;;) {
        if (status && outputFd_ < 0 && errorFd_ < 0) break;
        long long now = ticks(Clock::now());
        if (status && now >= drainUntil) break;

        int timeout = status ? millisecondsUntil(drainUntil, now) : -1;
        // A pending SIGKILL still reaches the rest of the group after the child itself has gone.
        if (long long killAt = killAt_) {
            if (now >= killAt) {
                signalGroup(SIGKILL);
                killAt_ = 0;
            } else {
                int untilKill = millisecondsUntil(killAt, now);
                timeout = timeout < 0 ? untilKill : std::min(timeout, untilKill);
            }
        }

        pollfd fds[4];
        nfds_t count = 0;
        int outputSlot = -1, errorSlot = -1, pidSlot = -1;
        if (outputFd_ >= 0) outputSlot = count, fds[count++] = {outputFd_, POLLIN, 0};
        if (errorFd_ >= 0) errorSlot = count, fds[count++] = {errorFd_, POLLIN, 0};
        if (!status) pidSlot = count, fds[count++] = {pidfd_, POLLIN, 0};
        fds[count++] = {wakeFd_, POLLIN, 0};

        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (!status) observeExit();
            break;
        }
        if (outputSlot >= 0 && fds[outputSlot].revents) readFrom(outputFd_, Stream::output);
        if (errorSlot >= 0 && fds[errorSlot].revents) readFrom(errorFd_, Stream::error);
        if (pidSlot >= 0 && fds[pidSlot].revents) observeExit();
        if (fds[count - 1].revents) {
            uint64_t ignored;
            [[maybe_unused]] auto got = ::read(wakeFd_, &ignored, sizeof ignored);
        }
    }
    closeQuietly(outputFd_);
    closeQuietly(errorFd_);
    {
        std::lock_guard lock(reapMutex_);
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) != 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    forgetLaunched(this);
    if (handlers_.onExit) callQuietly([&] { handlers_.onExit(*status); });
}

} // namespace quarn
