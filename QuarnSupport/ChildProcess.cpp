/*
 * Runs a named child process on top of Subprocess and adds a size-limited log, line splitting,
 * exit hooks and a blocking wait. Chunks reach consume() on the watching thread, which logs them
 * and cuts them into lines for the handler; the exit then flushes what is left, publishes the
 * status and wakes the waiters and hooks. The mutex guards the process pointer, the status and the
 * hooks, while the log and line state belong to the watching thread once the child runs. start()
 * may be called once per object, and run() puts the whole sequence together for callers that only
 * want the result.
 */
#include "QuarnSupport/ChildProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/LineSplitter.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn {

namespace {

constexpr const char* kEmDash = "\xE2\x80\x94";

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

int openLog(const std::filesystem::path& file) {
    std::error_code ignored;
    // A folder that cannot be made is not reported here; the open below decides whether there is a
    // log.
    if (file.has_parent_path()) createFolders(file.parent_path(), 0700, ignored);
    // Anything but a regular file (a FIFO, a device, a link) is refused: the child runs without a log.
    return openLogForAppend(file, 0644);
}

uintmax_t logSizeOf(int fd) {
    struct stat info {};
    // Without a log the size counts as 0, which also suits a file just created.
    if (fd < 0 || ::fstat(fd, &info) != 0) return 0;
    return static_cast<uintmax_t>(info.st_size);
}

// Stops an exception of a caller's hook here, so the remaining hooks and the rest of the exit
// handling still run.
template <typename Call> void callHookQuietly(const Call& call) {
    try {
        call();
    } catch (...) {
    }
}

} // namespace

struct ChildProcess::State {
    std::string name;
    LaunchRequest request;
    std::chrono::duration<double> killGrace;
    std::function<std::string(const std::string& line)> logLine;
    std::filesystem::path logPath;
    // 0 means no limit.
    uintmax_t logLimit = 0;

    std::mutex mutex;
    std::condition_variable_any exited;
    std::vector<std::function<void(int status)>> exitHooks;
    int logFd = -1;
    uintmax_t logSize = 0;
    // One splitter per stream, so half a line of output is never joined to a piece of error text.
    LineSplitter outputLines{LineSplitter::Cutting::atReturnOrFeed};
    LineSplitter errorLines{LineSplitter::Cutting::atReturnOrFeed};
    // Per stream, the start of a character whose remaining bytes have not arrived yet.
    std::string logCarry[2];
    LineHandler lineHandler;
    std::string scratch;
    std::shared_ptr<Subprocess> process;
    bool started = false;
    std::optional<int> exitStatus;

    ~State() {
        if (logFd >= 0) ::close(logFd);
    }

    LineSplitter& splitter(Subprocess::Stream stream) {
        return stream == Subprocess::Stream::output ? outputLines : errorLines;
    }

    void openLogFile(const std::filesystem::path& file, uintmax_t limit) {
        logPath = file;
        logLimit = limit;
        logFd = openLog(file);
        logSize = logSizeOf(logFd);
        // A log left full by an earlier run is rotated before this run writes its first line.
        if (logLimit > 0 && logSize >= logLimit) rotateLog();
    }

    // The full log becomes the previous one; a failure leaves it growing rather than losing lines.
    void rotateLog() {
        std::error_code error;
        // Replaces an existing ".1", so one previous log is kept. The open descriptor follows the
        // renamed file: if the new log cannot be opened, lines keep going to the old one.
        std::filesystem::rename(logPath, logPath.string() + ".1", error);
        if (error) return;
        int fresh = openLog(logPath);
        if (fresh < 0) return;
        if (logFd >= 0) ::close(logFd);
        logFd = fresh;
        logSize = logSizeOf(logFd);
    }

    void writeLog(std::string_view text) {
        if (logFd < 0) return;
        // With a limit of 100 and 90 bytes used, a text of 20 would make 110, so it opens a fresh
        // log. An empty log is not rotated: a text of 150 is written there whole, because rotating
        // would not make it fit.
        if (logLimit > 0 && logSize > 0 && logSize + text.size() > logLimit) rotateLog();
        if (writeAll(logFd, text)) logSize += text.size();
    }

    // Keeps a character split between two chunks whole in the log.
    void logOutput(Subprocess::Stream stream, std::string_view chunk) {
        // With a logLine function the log is written line by line in hand(), so the raw chunk must
        // not be logged as well.
        if (logFd < 0 || logLine) return;
        std::string& carry = logCarry[stream == Subprocess::Stream::output ? 0 : 1];
        std::string joined;
        if (!carry.empty()) {
            // `chunk` becomes a view of `joined`, which therefore has to live until the end of the
            // method. The carry is cleared because a moved-from string has no defined content.
            joined = std::move(carry) + std::string(chunk);
            carry.clear();
            chunk = joined;
        }
        // If a chunk ends with EA B0, the first two of the three bytes of "가", those two go to the
        // carry; the next chunk starts with 80 and the character is logged whole.
        size_t complete = Unicode::completeUTF8Length(chunk);
        std::string_view whole = chunk.substr(0, complete);
        if (Unicode::isValidUTF8(whole)) {
            writeLog(whole);
        } else {
            writeLog(Unicode::repairUTF8(whole));
        }
        carry.assign(chunk.substr(complete));
    }

    // The splitters, the log and the handler are used by the watching thread alone once the child runs.
    void consume(Subprocess::Stream stream, std::string_view chunk) {
        logOutput(stream, chunk);
        splitter(stream).feed(chunk, [this](std::string_view line) { hand(line); });
    }

    // One copy per line, into a buffer that keeps its capacity.
    void hand(std::string_view line) {
        bool logs = logLine && logFd >= 0;
        // Without a handler or a formatted log nobody wants the line, so the copy is saved.
        if (!lineHandler && !logs) return;
        scratch.assign(line);
        if (logs) {
            std::string logged;
            // If logLine throws, `logged` stays empty and an empty line marks the place in the
            // log.
            callHookQuietly([&] { logged = logLine(scratch); });
            logged += '\n';
            writeLog(logged);
        }
        if (lineHandler) lineHandler(scratch);
    }

    // The order matters: unfinished lines, then carried bytes, then the exit line, and only then
    // the status. Whoever sees the status can rely on the handler having received every line, as
    // run() does.
    void didExit(int status) {
        for (auto* lines : {&outputLines, &errorLines}) {
            // Output that does not end in a line break still reaches the handler as a last line.
            if (auto line = lines->flush()) hand(*line);
        }
        for (auto& carry : logCarry) {
            writeLog(Unicode::repairUTF8(carry));
            carry.clear();
        }
        writeLog(std::string(kEmDash) + " " + name + " exit " + std::to_string(status) + "\n");
        std::vector<std::function<void(int)>> hooks;
        {
            std::lock_guard lock(mutex);
            exitStatus = status;
            // Taken in the same locked step that sets the status, so whenExited() either adds its
            // hook before this swap or finds the status and runs the hook itself. No hook is lost
            // or run twice.
            hooks.swap(exitHooks);
        }
        exited.notify_all();
        // Called without the lock, since a hook may call methods of ChildProcess that take it.
        for (auto& hook : hooks)
            callHookQuietly([&] { hook(status); });
    }
};

ChildProcess::ChildProcess(std::string name, std::filesystem::path executable,
                           std::vector<std::string> arguments, Options options)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->request.executable = std::move(executable);
    state_->request.arguments = std::move(arguments);
    state_->request.environment = std::move(options.environment);
    state_->request.currentDirectory = std::move(options.currentDirectory);
    state_->request.drainLimit = options.drainLimit;
    state_->request.pipeInput = options.pipeInput;
    // Both are needed: without a log file, outlivesProgram leaves the request unchanged.
    if (options.outlivesProgram && options.logFile) state_->request.detachedOutput = options.logFile;
    state_->killGrace = options.killGrace;
    state_->logLine = std::move(options.logLine);
    // The log is opened at construction, so it exists even if the child is never started.
    if (options.logFile) state_->openLogFile(*options.logFile, options.logLimit);
}

ChildProcess::~ChildProcess() {
    // A child that reads until the end of its input gets that end here; this destructor does not
    // wait for the exit.
    closeInput();
}

void ChildProcess::start(LineHandler lineHandler) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) throw std::logic_error("ChildProcess started twice");
        // Set before the launch and not taken back, so an object whose launch threw cannot be
        // started again.
        state_->started = true;
        // In place before the launch, because the watching thread reads the handler without the
        // lock.
        if (lineHandler) state_->lineHandler = std::move(lineHandler);
        state_->writeLog(std::string(kEmDash) + " " + state_->name + " start " + utcNow() + "\n");
    }
    // The state owns the process and the process holds these handlers; a strong reference would
    // close a circle. After the state has gone, late output and the exit are simply dropped.
    std::weak_ptr<State> weak = state_;
    Subprocess::Handlers handlers;
    handlers.onOutput = [weak](Subprocess::Stream stream, std::string_view chunk) {
        if (auto state = weak.lock()) state->consume(stream, chunk);
    };
    handlers.onExit = [weak](int status) {
        if (auto state = weak.lock()) state->didExit(status);
    };
    // Not under the lock: a child that ends at once can bring the watching thread to didExit(),
    // which needs the mutex, before this call returns. Until the pointer is stored, pid() gives 0.
    auto process = Subprocess::launch(state_->request, std::move(handlers));
    std::lock_guard lock(state_->mutex);
    state_->process = std::move(process);
}

pid_t ChildProcess::pid() const {
    std::lock_guard lock(state_->mutex);
    return state_->process ? state_->process->pid() : 0;
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->process && state_->process->isRunning();
}

int ChildProcess::waitForExit(const CancelToken& token) {
    std::unique_lock lock(state_->mutex);
    // A known status is returned even when the token is already cancelled.
    if (state_->exitStatus) return *state_->exitStatus;
    WorkerPool::Blocking blocking;
    // False only if the token was cancelled with no status set; the child itself is left running.
    // For a child that was never started no status comes, so only the token can end the wait.
    if (!state_->exited.wait(lock, token.stopToken(), [&] { return state_->exitStatus.has_value(); }))
        throw CancellationError(token.reason().value_or(CancelReason::cancelled));
    return *state_->exitStatus;
}

void ChildProcess::terminate() {
    std::shared_ptr<Subprocess> process;
    {
        std::lock_guard lock(state_->mutex);
        process = state_->process;
    }
    // Called on a copy of the pointer without the lock, so the watching thread can publish the
    // exit meanwhile.
    if (process) process->terminate(state_->killGrace);
}

void ChildProcess::whenExited(std::function<void(int status)> hook) {
    std::optional<int> status;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->exitStatus) {
            state_->exitHooks.push_back(std::move(hook));
            return;
        }
        status = state_->exitStatus;
    }
    // The child has already ended, so the hook runs now, on the caller's thread.
    callHookQuietly([&] { hook(*status); });
}

void ChildProcess::writeInput(std::string_view bytes) {
    // Read without the lock because the request does not change after construction. A missing pipe
    // is a mistake in the options, hence logic_error; a child that is not running gives QuarnError
    // below.
    if (!state_->request.pipeInput) throw std::logic_error("ChildProcess without an input pipe");
    std::shared_ptr<Subprocess> process;
    {
        std::lock_guard lock(state_->mutex);
        process = state_->process;
    }
    if (!process || !process->isRunning()) throw QuarnError(state_->name + "이 실행 중이 아니다");
    process->writeInput(bytes);
}

void ChildProcess::closeInput() {
    std::shared_ptr<Subprocess> process;
    {
        std::lock_guard lock(state_->mutex);
        process = state_->process;
    }
    if (process) process->closeInput();
}

ChildProcess::Result ChildProcess::run(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments, const Options& options,
                                       const LineHandler& onLine, const CancelToken& token) {
    ChildProcess child(executable.filename().string(), executable, arguments, options);
    // Written by the watching thread; read only after the exit, which the wait below orders.
    Result result;
    // A flag rather than a test for empty output, because a first line may itself be empty: "" and
    // "b" must give "\nb". No line break follows the last line.
    bool first = true;
    child.start([&](const std::string& line) {
        if (options.collectOutput) {
            if (!first) result.output += '\n';
            result.output += line;
            first = false;
        }
        if (onLine) onLine(line);
    });
    int status;
    {
        // Registered after start(), so there is a process to terminate; a token cancelled earlier
        // fires right here. The block drops the registration, waiting for a running callback,
        // before `child` goes.
        auto registration = token.onCancel([&child] { child.terminate(); });
        // Not cancellable itself: a cancelled child is stopped and its end awaited, so nothing is left.
        status = child.waitForExit(CancelToken::never());
    }
    // A cancelled run throws even if the child managed to exit with 0.
    token.throwIfCancelled();
    result.status = status;
    return result;
}

ChildProcess::Command ChildProcess::sandboxed(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments) {
    Environment variables;
    for (const char* name : {"QUARNCORE_CHILD_SANDBOX", "VEL_CHILD_SANDBOX"}) {
        if (const char* value = std::getenv(name)) variables[name] = value;
    }
    return sandboxed(executable, arguments, variables);
}

ChildProcess::Command ChildProcess::sandboxed(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments,
                                              const Environment& environment) {
    std::optional<std::string> profile;
    // The first variable wins by being present, even when empty; the second is looked at only when
    // the first is missing.
    if (auto found = environment.find("QUARNCORE_CHILD_SANDBOX"); found != environment.end()) {
        profile = found->second;
    } else if (auto found = environment.find("VEL_CHILD_SANDBOX"); found != environment.end()) {
        profile = found->second;
    }
    // No profile, or an empty one, gives the command back unwrapped.
    if (!profile || profile->empty()) return {executable, arguments};

    // With profile "p", running "/bin/ls -l" becomes the launcher with "-f p /bin/ls -l".
    Command command{sandboxLauncher(), {"-f", *profile, executable.string()}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

std::filesystem::path ChildProcess::sandboxLauncher() {
    constexpr const char* kName = "quarn-sandbox";
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = self.parent_path() / kName;
        // A launcher next to the running program comes first, then the build's path, each only if
        // executable. The installed path is returned untested, so its absence shows only when the
        // command is launched.
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    if (::access(QUARN_SANDBOX_LAUNCHER_BUILT, X_OK) == 0) return QUARN_SANDBOX_LAUNCHER_BUILT;
    return QUARN_SANDBOX_LAUNCHER_INSTALLED;
}

} // namespace quarn
