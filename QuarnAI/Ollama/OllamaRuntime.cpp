#include "QuarnAI/Ollama/OllamaRuntime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Ollama/OllamaLaunchGate.h"
#include "QuarnAI/Ollama/OllamaReply.h"
#include "QuarnAI/Ollama/OllamaRuntimeCore.h"
#include "QuarnAI/Ollama/OllamaServerLease.h"
#include "QuarnAI/Ollama/OllamaServerOwner.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr auto kExitCheck = std::chrono::milliseconds(50);
// The server's last line quoted in a message is cut to this many bytes.
constexpr size_t kQuotedLineBytes = 300;

std::optional<pid_t> recordedPID() {
    // Only a small regular file counts: a FIFO or device put there must not block or flood the reader.
    auto text = readRegularFileIfPossible(CoreStore::ollamaPidFile(), FileLimit::tiny);
    if (!text) return std::nullopt;
    // Other programs end the number with a line feed, as pid files usually are.
    std::string_view digits(*text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
        digits.remove_suffix(1);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid < 1) return std::nullopt;
    return pid;
}

// The pid file goes only when it is a regular file that names no live process (or one this program just
// ended): a live server's file belongs to whoever started it, and anything else put there is not ours.
void removePidFileUnlessLive(const std::vector<pid_t>& ended) {
    auto file = CoreStore::ollamaPidFile();
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return;
    auto named = recordedPID();
    bool ours = named && std::find(ended.begin(), ended.end(), *named) != ended.end();
    if (named && !ours && ProcessTable::isAlive(*named)) return;
    fs::remove(file, error);
}

// The installed executable as the process table reports paths (symbolic links resolved).
std::string managedPath() {
    std::error_code error;
    auto resolved = fs::weakly_canonical(OllamaRuntime::executable(), error);
    return error ? OllamaRuntime::executable().string() : resolved.string();
}

bool runsManagedExecutable(pid_t pid, const std::string& managed) {
    auto path = ProcessTable::path(pid);
    return path && *path == managed;
}

// The log holds everything the server says, prompts included: it is the owner's alone, whatever the
// umask, and so is its folder's write access.
void prepareLog(const fs::path& log) {
    createFolders(log.parent_path());
    int fd = openLogForAppend(log, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

// A line of the server's to quote: at most kQuotedLineBytes, never cutting a character in half.
std::string quotedLine(std::string line) {
    if (line.size() <= kQuotedLineBytes) return line;
    line.resize(Unicode::wholeCharactersWithin(line, kQuotedLineBytes));
    return line + "…";
}

void removePidFileNaming(pid_t pid) {
    if (pid > 0 && recordedPID() == pid) {
        std::error_code ignored;
        fs::remove(CoreStore::ollamaPidFile(), ignored);
    }
}

// The server's own last line in the log, for the message when it ends at once: it writes into the log
// straight, so that its output does not depend on this program. Only lines after the latest start line
// count (an earlier server's are not this one's), and the exit line, which the runtime writes itself, is
// skipped.
std::string lastServerLine(const fs::path& log) {
    constexpr size_t kTail = 16 * 1024;
    std::error_code error;
    auto size = fs::file_size(log, error);
    if (error) return {};
    int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string tail(std::min<uintmax_t>(size, kTail), '\0');
    ssize_t count = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    ::close(fd);
    if (count <= 0) return {};
    tail.resize(static_cast<size_t>(count));
    const std::string marker = "\xE2\x80\x94 " + std::string(OllamaRuntime::childName) + " ";
    size_t end = tail.size();
    while (end > 0) {
        size_t start = tail.find_last_of("\r\n", end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = tail.substr(start, end - start);
        end = start == 0 ? 0 : start - 1;
        if (line.starts_with(marker + "start ")) return {};
        if (!line.empty() && !line.starts_with(marker)) return line;
    }
    return {};
}

// The lease lock for a stop or a clean-up: not held when another program held it past `wait`, since it is
// starting or stopping a server then and every server is left to it. A lock file that cannot be opened at
// all lets the caller go on unlocked, as it always did.
class ServerLeaseLock {
  public:
    explicit ServerLeaseLock(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        try {
            lock_.emplace(OllamaServerLease::lockFile(), CancelToken::never().child(wait),
                          OllamaServerLease::lockPoll);
        } catch (const CancellationError&) {
            timedOut_ = true;
        } catch (const QuarnError&) {
        } catch (const fs::filesystem_error&) {
        }
    }
    bool timedOut() const { return timedOut_; }

  private:
    std::optional<FileLock> lock_;
    bool timedOut_ = false;
};

bool isHeld(int port) {
    return !OllamaServerLease::live(port).empty();
}

// Ends every recorded server on `port`: called under the lease lock once no live lease holds the port. The
// records of a server that is gone (killed under its holders) go too, with its pid file.
void stopRecordedOn(int port, std::chrono::milliseconds grace) {
    for (const auto& record : OllamaServerRecord::recorded()) {
        if (record.port == port) OllamaRuntime::stopRecorded(record, grace);
    }
}

} // namespace

// --- Core ---

OllamaRuntime::Core::Core(OllamaClient client, int context, MainQueue& queue, Options options)
    : client(std::move(client)), options(std::move(options)), queue(queue),
      locals(TaskContext::current().locals), serverState(ServerState::stopped(), queue),
      install(OllamaRuntime::installedVersion() ? Install::managed : Install::none, queue),
      serverVersion(std::nullopt, queue), serverIsExternal(false, queue), installing(std::nullopt, queue),
      context(context) {}

OllamaRuntime::Core::~Core() {
    dropLease();
}

void OllamaRuntime::Core::holdLease() {
    std::lock_guard guard(leaseMutex);
    if (lease) return;
    try {
        lease = OllamaServerLease::take(options.port);
    } catch (const std::exception&) {
        // Without its lease the server still runs; another program's stop may only end it sooner.
    }
}

void OllamaRuntime::Core::dropLease() {
    std::lock_guard guard(leaseMutex);
    if (lease) OllamaServerLease::drop(*lease);
    lease.reset();
}

void OllamaRuntime::Core::requireMain() const {
    if (!queue.isMainThread()) throw std::logic_error("OllamaRuntime used off its main queue");
}

TaskContext OllamaRuntime::Core::taskContext() const {
    return TaskContext{CancelToken::detached(), locals};
}

TaskContextScope OllamaRuntime::Core::bindLocals() const {
    return TaskContextScope(TaskContext{TaskContext::current().token, locals});
}

OllamaClient OllamaRuntime::Core::probeClient() const {
    OllamaClient probe = client;
    probe.timeouts.version = options.probeTimeout;
    return probe;
}

void OllamaRuntime::Core::markRunning(const std::string& version, uint64_t stopsAtStart, bool launchedHere) {
    onMain([&] {
        if (stops != stopsAtStart) return;
        serverState.set(ServerState::running(version));
        serverVersion.set(version);
        serverIsExternal.set(!launchedHere && !(child && child->isRunning()));
    });
}

void OllamaRuntime::Core::startBody(uint64_t stopsAtStart) {
    auto token = CancelToken::current();
    const std::string pinned(OllamaPin::version);
    // A server of another launch that ends before it answers is met by a fresh look, a few times.
    for (int round = 0;; ++round) {
        auto found = findOrLaunch(token);
        if (found.refusal) {
            onMain([&] { serverState.set(ServerState::failed(*found.refusal)); });
            throw PortTakenError(*found.refusal);
        }
        if (found.version && *found.version == pinned) {
            markRunning(*found.version, stopsAtStart, false);
            return;
        }
        if (found.version) {
            std::string message = "포트 " + withParticle(std::to_string(options.port), Particle::object) +
                                  " 다른 Ollama(" + *found.version + ")가 쓰고 있다";
            onMain([&] { serverState.set(ServerState::failed(message)); });
            throw QuarnError(message);
        }
        if (found.launched) {
            bool overtaken = onMain([&] {
                // A stop since the start began has ended the launched server or left it to its holders.
                if (stops != stopsAtStart) return true;
                child = found.launched->process;
                childRecord = found.launched->record;
                serverState.set(ServerState::starting());
                return false;
            });
            if (overtaken) throw CancellationError(CancelReason::cancelled);
            waitUntilUp(*found.launched, stopsAtStart);
            return;
        }
        onMain([&] {
            if (stops == stopsAtStart) serverState.set(ServerState::starting());
        });
        if (waitForRecorded(*found.comingUp, stopsAtStart)) return;
        if (round >= 2) {
            onMain([&] { serverState.set(ServerState::failed("Ollama가 시작하자마자 끝났다")); });
            throw QuarnError("Ollama가 시작하자마자 끝났다 — " +
                             withParticle(CoreStore::ollamaLogFile().string(), Particle::object) + " 보세요");
        }
    }
}

FoundServer OllamaRuntime::Core::findOrLaunch(const CancelToken& token) {
    // Taking the lease, asking and launching are one step for every program of the core folder: none
    // stops the server in between, and none launches a second one on the port.
    std::optional<FileLock> lock;
    try {
        lock.emplace(OllamaServerLease::lockFile(), token, OllamaServerLease::lockPoll);
    } catch (const QuarnError&) {
        // A lock file that cannot be opened: unlocked, as the records' own writes fail there too.
    } catch (const fs::filesystem_error&) {
    }
    holdLease();
    FoundServer found;
    // Nothing is asked of a program that is not the core folder's server, and none is launched beside it.
    try {
        OllamaServerOwner::check(CoreStore::root(), "127.0.0.1", options.port, false);
    } catch (const PortTakenError& taken) {
        found.refusal = taken.message;
        return found;
    }
    found.version = probeClient().version(token);
    token.throwIfCancelled();
    if (found.version) return found;
    // A server another launch recorded that does not answer yet is on its way up: a second one could not
    // listen on the port.
    for (const auto& record : OllamaServerRecord::all()) {
        if (record.port != options.port) continue;
        found.comingUp = record;
        return found;
    }
    if (!OllamaRuntime::installedVersion()) throw QuarnError("Ollama가 아직 설치되지 않았다");
    found.launched = launch();
    return found;
}

LaunchedServer OllamaRuntime::Core::launch() {
    // Folders without group or world write whatever the umask: nobody else may swap what the server reads.
    createFolders(CoreStore::ollamaHomeFolder());
    createFolders(CoreStore::ollamaModelsFolder());
    prepareLog(CoreStore::ollamaLogFile());
    auto command = ChildProcess::sandboxed(OllamaRuntime::executable(), {"serve"});
    ChildProcess::Options childOptions;
    childOptions.environment = OllamaRuntime::serverEnvironment(options.port);
    childOptions.logFile = CoreStore::ollamaLogFile();
    childOptions.killGrace = options.killGrace;
    // Other programs may go on using the server after this one has ended.
    childOptions.outlivesProgram = true;
    LaunchedServer launched;
    // Held until the record is written: a program ending by a signal then finds every server it started.
    auto gate = OllamaLaunchGate::enter();
    launched.process =
        std::make_shared<ChildProcess>(childName, command.executable, command.arguments, childOptions);
    try {
        launched.process->start();
    } catch (const std::system_error& error) {
        // Which program could not start (the server, or the sandbox launcher around it) and why.
        throw QuarnError("Ollama를 띄우지 못했다 — " + QuarnError::describe(error));
    }
    // The launched process leads its own process group: under a sandbox it is the wrapper, and the
    // server runs further down in that group.
    launched.record =
        OllamaServerRecord::launched(launched.process->pid(), options.port, options.stoppableFromOutside);
    try {
        writeAtomically(CoreStore::ollamaPidFile(), std::to_string(launched.process->pid()));
    } catch (const std::exception&) {
        // The pid file only helps a later clean-up; the server runs without it.
    }
    try {
        OllamaServerRecord::add(launched.record);
    } catch (const std::exception& error) {
        // Unrecorded, the server is a stranger's to every program of the core folder, this one included: it
        // goes at once, and the start says what keeps it from running.
        const std::string message = "Ollama 서버 기록을 저장하지 못했다: " + QuarnError::describe(error);
        endGroup(launched);
        removePidFileNaming(launched.process->pid());
        throw UnrecordedServerError(message);
    }
    return launched;
}

void OllamaRuntime::Core::endGroup(const LaunchedServer& launched) const {
    launched.process->terminate();
    // The wrapper may end before what it started: the group is what has to go.
    ProcessTable::terminateGroup(launched.process->pid(),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(options.killGrace),
                                 CancelToken::detached());
}

std::optional<std::string> OllamaRuntime::Core::probeVersion(const HttpRequest& request,
                                                             const CancelToken& token) {
    std::optional<std::string> version;
    try {
        // The version path never calls the server starter, which may be waiting on this very start.
        auto reply = client.sendRetryingStart(request, token);
        if (auto object = OllamaReply::parseObject(reply.body))
            version = OllamaReply::stringMember(*object, "version");
    } catch (const NetworkError&) {
        // Not up yet.
    } catch (const PortTakenError& taken) {
        onMain([&] { serverState.set(ServerState::failed(taken.message)); });
        throw;
    }
    token.throwIfCancelled();
    return version;
}

void OllamaRuntime::Core::waitUntilUp(const LaunchedServer& launched, uint64_t stopsAtStart) {
    auto token = CancelToken::current();
    auto request = client.prepare("GET", "api/version", options.probeTimeout);
    for (int failures = 0;;) {
        std::optional<std::string> version;
        try {
            version = probeVersion(request, token);
        } catch (const PortTakenError&) {
            // Another program took the port first: the launched server can never serve on it.
            endGroup(launched);
            throw;
        }
        if (version) {
            markRunning(*version, stopsAtStart, true);
            return;
        }
        // A server that has already ended (its port taken, its profile unreadable) will never answer.
        if (!launched.process->isRunning()) {
            int status = launched.process->waitForExit(CancelToken::detached());
            endGroup(launched);
            std::string lastLine = lastServerLine(CoreStore::ollamaLogFile());
            onMain([&] { serverState.set(ServerState::failed("Ollama가 시작하자마자 끝났다")); });
            std::string message = "Ollama가 시작하자마자 끝났다(종료 상태 " + std::to_string(status) + ")";
            if (!lastLine.empty()) message += ": " + quotedLine(lastLine);
            throw QuarnError(message + " — " +
                             withParticle(CoreStore::ollamaLogFile().string(), Particle::object) + " 보세요");
        }
        sleepFor(options.probePause, token);
        if (++failures < options.probeCount) continue;
        endGroup(launched);
        onMain([&] { serverState.set(ServerState::failed("Ollama가 20초 안에 뜨지 않았다")); });
        throw QuarnError("Ollama가 20초 안에 뜨지 않았다 — " +
                         withParticle(CoreStore::ollamaLogFile().string(), Particle::object) + " 보세요");
    }
}

bool OllamaRuntime::Core::waitForRecorded(const OllamaServerRecord& record, uint64_t stopsAtStart) {
    auto token = CancelToken::current();
    auto request = client.prepare("GET", "api/version", options.probeTimeout);
    for (int failures = 0;;) {
        if (auto version = probeVersion(request, token)) {
            markRunning(*version, stopsAtStart, false);
            return true;
        }
        if (!record.isAlive()) return false;
        sleepFor(options.probePause, token);
        if (++failures < options.probeCount) continue;
        // Another program's server: that program ends it.
        onMain([&] { serverState.set(ServerState::failed("Ollama가 20초 안에 뜨지 않았다")); });
        throw QuarnError("Ollama가 20초 안에 뜨지 않았다 — " +
                         withParticle(CoreStore::ollamaLogFile().string(), Particle::object) + " 보세요");
    }
}

// --- OllamaRuntime ---

OllamaRuntime::OllamaRuntime(OllamaClient client, int context, MainQueue& queue, Options options)
    : core_(std::make_shared<Core>(std::move(client), context, queue, std::move(options))) {
    core_->requireMain();
}

OllamaRuntime::~OllamaRuntime() = default;

const OllamaClient& OllamaRuntime::client() const {
    return core_->client;
}
const OllamaRuntime::Options& OllamaRuntime::options() const {
    return core_->options;
}
Observable<OllamaRuntime::ServerState>& OllamaRuntime::serverState() const {
    return core_->serverState;
}
Observable<OllamaRuntime::Install>& OllamaRuntime::installState() const {
    return core_->install;
}
Observable<std::optional<std::string>>& OllamaRuntime::serverVersion() const {
    return core_->serverVersion;
}
Observable<bool>& OllamaRuntime::serverIsExternal() const {
    return core_->serverIsExternal;
}
Observable<std::optional<OllamaRuntime::Progress>>& OllamaRuntime::installing() const {
    return core_->installing;
}

int OllamaRuntime::context() const {
    core_->requireMain();
    return core_->context;
}

void OllamaRuntime::setContext(int context) {
    core_->requireMain();
    core_->context = context;
}

void OllamaRuntime::setLog(std::function<void(const std::string& line)> log) {
    core_->requireMain();
    core_->log = log ? std::move(log) : [](const std::string&) {};
}

bool OllamaRuntime::isRunning() const {
    return core_->serverState.get().kind == ServerState::Kind::running;
}

std::optional<pid_t> OllamaRuntime::serverPID() const {
    core_->requireMain();
    if (!core_->child || !core_->child->isRunning()) return std::nullopt;
    return core_->child->pid();
}

Environment OllamaRuntime::serverEnvironment(int port) {
    return Environment{
        {"HOME", plainPath(CoreStore::ollamaHomeFolder())},
        {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
        {"LANG", "en_US.UTF-8"},
        {"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)},
        {"OLLAMA_MODELS", plainPath(CoreStore::ollamaModelsFolder())},
        {"OLLAMA_CONTEXT_LENGTH", "65536"},
        {"OLLAMA_KEEP_ALIVE", "30m"},
        {"OLLAMA_FLASH_ATTENTION", "1"},
        {"OLLAMA_KV_CACHE_TYPE", "q8_0"},
        {"OLLAMA_NOPRUNE", "1"},
        {"OLLAMA_MAX_LOADED_MODELS", "3"},
        {"OLLAMA_NO_CLOUD", "1"},
    };
}

Task<void> OllamaRuntime::start() {
    core_->requireMain();
    if (core_->starting && !core_->starting->isReady()) return *core_->starting;
    auto core = core_;
    auto task = core->spawn<void>([core, stops = core->stops] { core->startBody(stops); });
    core_->starting = task;
    // However the start ends (also cancelled before it ran), later callers start afresh.
    task.whenDone([core, token = task.token()](std::exception_ptr) {
        core->queue.post([core, token] {
            if (core->starting && core->starting->token() == token) core->starting.reset();
        });
    });
    return task;
}

void OllamaRuntime::holdServer() {
    core_->requireMain();
    // Under the lock: a stop counting the holders meanwhile sees this one.
    const ServerLeaseLock held;
    core_->holdLease();
}

void OllamaRuntime::stopServer() {
    core_->requireMain();
    auto scope = core_->bindLocals();
    ++core_->stops;
    // A start under way ends here rather than bring up a server this stop may end.
    if (core_->starting && !core_->starting->isReady()) core_->starting->cancel();
    // Counting the others and stopping is one step: a program taking the server up meanwhile waits, then
    // finds it gone and launches its own.
    const ServerLeaseLock held;
    core_->dropLease();
    const int port = core_->options.port;
    const bool othersHold = held.timedOut() || isHeld(port);
    if (auto server = core_->child; server && !othersHold) {
        pid_t pid = server->pid();
        // The runners are the server's children; once it is gone they could no longer be told apart.
        std::vector<pid_t> runners;
        if (pid > 0) {
            runners =
                ProcessTable::pids([pid](pid_t candidate) { return ProcessTable::parent(candidate) == pid; });
        }
        // SIGTERM to the server's process group: under a sandbox the server is not the launched process.
        server->terminate();
        auto groupLives = [&] { return server->isRunning() || !ProcessTable::members(pid).empty(); };
        for (auto waited = std::chrono::milliseconds(0); waited < core_->options.exitWait && groupLives();
             waited += kExitCheck) {
            std::this_thread::sleep_for(kExitCheck);
        }
        ProcessTable::terminateGroup(pid, core_->options.runnerGrace, CancelToken::detached());
        ProcessTable::terminate(runners, core_->options.runnerGrace, CancelToken::detached());
        // The core folder is shared: a pid file another application wrote since is not ours to remove.
        removePidFileNaming(pid);
        if (core_->childRecord) {
            try {
                OllamaServerRecord::forget(*core_->childRecord);
            } catch (const std::exception&) {
                // A record left behind names a group that is gone; the next update drops it.
            }
        }
    }
    // The last holder also ends what a holder that has gone before it launched.
    if (!othersHold) {
        try {
            stopRecordedOn(port,
                           std::chrono::duration_cast<std::chrono::milliseconds>(core_->options.killGrace));
        } catch (const std::exception&) {
            // A record that cannot be read names nothing to stop.
        }
    }
    core_->child.reset();
    core_->childRecord.reset();
    core_->serverState.set(ServerState::stopped());
    core_->serverVersion.set(std::nullopt);
}

void OllamaRuntime::releaseHeld(std::chrono::milliseconds grace) {
    const ServerLeaseLock held;
    auto ports = OllamaServerLease::dropAllOfThisProcess();
    const pid_t self = ::getpid();
    const auto selfStart = ProcessTable::startTime(self);
    const auto recorded = OllamaServerRecord::all();
    for (const auto& record : recorded) {
        bool ours = record.starterPID == self && selfStart == record.starterStartTime;
        if (ours && std::find(ports.begin(), ports.end(), record.port) == ports.end())
            ports.push_back(record.port);
    }
    if (held.timedOut()) return;
    for (int port : ports) {
        if (!isHeld(port)) stopRecordedOn(port, grace);
    }
}

void OllamaRuntime::removeStaleFiles(std::chrono::milliseconds grace) {
    const std::string managed = managedPath();
    const pid_t self = ::getpid();
    // This program and its ancestors are never strays, whatever they run.
    const auto ancestors = ProcessTable::adopters();
    auto candidates = ProcessTable::pids([&](pid_t pid) {
        return pid != self && std::find(ancestors.begin(), ancestors.end(), pid) == ancestors.end();
    });
    // Only the installed executable itself counts, not everything under the core folder.
    auto exactly = [&](pid_t pid) -> std::optional<std::string> {
        if (runsManagedExecutable(pid, managed)) return managed;
        return std::nullopt;
    };
    // Orphans taken in by PID 1, as the design has it; only PID 1, since a parent that is an ancestor of
    // this program (the terminal it was started from) is a program that still runs.
    const ServerLeaseLock held;
    if (held.timedOut()) return;
    // A server whose starter has gone is still used while a live lease holds its port.
    std::vector<OllamaServerRecord> records;
    std::vector<pid_t> inUse;
    for (auto& record : OllamaServerRecord::all()) {
        if (!isHeld(record.port)) {
            records.push_back(std::move(record));
            continue;
        }
        auto members = record.members();
        inUse.insert(inUse.end(), members.begin(), members.end());
    }
    std::erase_if(candidates,
                  [&](pid_t pid) { return std::find(inUse.begin(), inUse.end(), pid) != inUse.end(); });
    auto stale = ProcessTable::strays(fs::path(managed).parent_path().string(), candidates, exactly,
                                      ProcessTable::parent, {1});
    ProcessTable::terminate(stale, grace, CancelToken::detached());
    std::vector<pid_t> ended = stale;
    // A server re-parented to a subreaper is found by its record: its starter is gone.
    for (const auto& record : records) {
        if (record.starterIsAlive()) continue;
        stopRecorded(record, grace);
        ended.push_back(record.pid);
    }
    removePidFileUnlessLive(ended);
}

std::vector<OllamaServerRecord>
OllamaRuntime::stopOrphans(const std::function<bool(const OllamaServerRecord&)>& keep,
                           std::chrono::milliseconds grace) {
    std::vector<OllamaServerRecord> ended;
    const ServerLeaseLock held;
    if (held.timedOut()) return ended;
    for (const auto& record : OllamaServerRecord::all()) {
        if (record.starterIsAlive() || isHeld(record.port) || (keep && keep(record))) continue;
        stopRecorded(record, grace);
        ended.push_back(record);
    }
    std::vector<pid_t> endedPIDs;
    for (const auto& record : ended)
        endedPIDs.push_back(record.pid);
    removePidFileUnlessLive(endedPIDs);
    return ended;
}

std::vector<OllamaServerRecord> OllamaRuntime::recordedServers() {
    return OllamaServerRecord::all();
}

void OllamaRuntime::stopRecorded(const OllamaServerRecord& record, std::chrono::milliseconds grace) {
    if (record.isAlive()) ProcessTable::terminateGroup(record.pid, grace, CancelToken::detached());
    try {
        OllamaServerRecord::forget(record);
    } catch (const std::exception&) {
        // The record of a group that is gone is dropped by the next update.
    }
    removePidFileNaming(record.pid);
}

std::optional<pid_t> OllamaRuntime::recordedServer() {
    auto pid = recordedPID();
    if (!pid || !ProcessTable::isAlive(*pid)) return std::nullopt;
    if (runsManagedExecutable(*pid, managedPath())) return pid;
    for (const auto& record : OllamaServerRecord::all()) {
        if (record.pid == *pid && ProcessTable::startTime(*pid) == record.startTime) return pid;
    }
    return std::nullopt;
}

// --- JSON ---

namespace {

constexpr std::pair<OllamaRuntime::ServerState::Kind, const char*> kKindNames[] = {
    {OllamaRuntime::ServerState::Kind::running, "running"},
    {OllamaRuntime::ServerState::Kind::failed, "failed"},
    {OllamaRuntime::ServerState::Kind::stopped, "stopped"},
    {OllamaRuntime::ServerState::Kind::starting, "starting"},
};

} // namespace

void to_json(nlohmann::json& json, const OllamaRuntime::ServerState& state) {
    const char* kind = "stopped";
    for (const auto& [value, name] : kKindNames) {
        if (value == state.kind) kind = name;
    }
    json = nlohmann::json{{"kind", kind}, {"text", state.text}};
}

void from_json(const nlohmann::json& json, OllamaRuntime::ServerState& state) {
    auto kind = json.at("kind").get<std::string>();
    state = OllamaRuntime::ServerState{};
    bool known = false;
    for (const auto& [value, name] : kKindNames) {
        if (kind == name) {
            state.kind = value;
            known = true;
        }
    }
    if (!known) throw std::invalid_argument("unknown server state " + kind);
    state.text = json.value("text", std::string());
}

void to_json(nlohmann::json& json, const OllamaRuntime::Progress& progress) {
    json = nlohmann::json{{"text", progress.text}, {"done", progress.done}, {"total", progress.total}};
}

void from_json(const nlohmann::json& json, OllamaRuntime::Progress& progress) {
    progress.text = json.at("text").get<std::string>();
    progress.done = json.at("done").get<int64_t>();
    progress.total = json.at("total").get<int64_t>();
}

} // namespace quarn
