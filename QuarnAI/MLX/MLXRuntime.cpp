/*
 * Installs the Python environment for mlx-lm, runs its model server as a supervised child process,
 * and inspects Hugging Face repositories before a download. Slow work runs in tasks that share
 * Core, while the server handle, the log and the `ended` flag are touched on the main queue, which
 * workers reach through onMain(). A start records `serverPort` only after the health probe has
 * succeeded, and baseURL(), isHealthy() and the next start() all rely on that record. Inspection
 * and model storage keep no state here and pass through HuggingFace and ModelStore.
 */
#include "QuarnAI/MLX/MLXRuntime.h"

#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SupervisedProcess.h"
#include "QuarnSupport/TaskContext.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// chat_template.jinja, tokenizer_config.json and config.json stay far below this.
constexpr size_t kMaxFetchedFileBytes = 32 * 1024 * 1024;
// The total shown with each progress value; installStep() maps a fraction onto steps 1 to this
// number, and 0 is the state before any work.
constexpr int64_t kInstallSteps = 4;

// The base for model requests; probe() builds its own address, since /health lies outside /v1.
std::string mlxBaseURL(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

// Saturates instead of overflowing, which would be undefined for signed integers: the largest
// int64_t plus 1 stays the largest int64_t.
int64_t mlxBytesSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
    return sum;
}

// Paths handed to the log line: no trailing separator.
std::string mlxPlainPath(const fs::path& path) {
    std::string text = path.string();
    // "/a/b//" becomes "/a/b"; the size check keeps the root "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// Tasks hold it, so a start or installation that outlives its runtime still has the fields it writes.
struct MLXRuntime::Core {
    // The task-locals are copied from the context that constructs the runtime, so later work uses
    // the same core folder whoever calls it. `installed` is determined once here and afterwards
    // changes only when an installation ends.
    Core(MainQueue& queue, Options options)
        : queue(queue), options(std::move(options)), locals(TaskContext::current().locals),
          installed(PythonRuntime::isReady(PythonEnvironment::mlxLM), queue),
          installProgress(std::nullopt, queue), serverPort(std::nullopt, queue) {}

    // Runs `work` on the main queue with the runtime's task-locals (its core folder) and waits for it; at
    // once when already there.
    template <typename Work> auto onMain(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        // Posting and then waiting on the main thread itself would deadlock, as the thread that
        // should run the job would be blocked.
        if (queue.isMainThread()) return work();
        // A packaged_task can only be moved; the shared pointer lets the posted lambda be copied
        // and keeps the job alive until it has run.
        auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        auto done = job->get_future();
        // A queue that drops the job breaks the promise, so the wait ends with an error, never hangs.
        queue.post([job, context = TaskContext{CancelToken::detached(), locals}] {
            TaskContextScope bound(context);
            (*job)();
        });
        // Also rethrows on the worker whatever `work` threw, so an error inside the block ends the
        // calling task as if it had happened there.
        return done.get();
    }

    // Gives the task the runtime's own task-locals and a detached token in place of whatever
    // context the caller happens to have.
    template <typename T> Task<T> spawn(std::function<T()> body) const {
        return Task<T>::run(TaskContext{CancelToken::detached(), locals}, std::move(body));
    }

    std::string startBody(std::optional<int> recorded);

    MainQueue& queue;
    const Options options;
    const std::map<const void*, std::shared_ptr<const void>> locals;

    Observable<bool> installed;
    Observable<std::optional<InstallProgress>> installProgress;
    Observable<std::optional<int>> serverPort;

    // --- main queue only ---
    std::function<void(const std::string& line)> log = [](const std::string&) {};
    std::unique_ptr<SupervisedProcess> server;
    // Kept after it has finished; start() tells a running task from a finished one with isReady().
    std::optional<Task<std::string>> starting;
    // The runtime was destroyed: a start still running launches nothing.
    bool ended = false;
};

// The worker side of start(). It reuses a server that still answers on the recorded port, or else
// launches one and waits until it is healthy; either way the result is the base URL. `recorded` is
// a snapshot taken on the main thread when the start was requested.
std::string MLXRuntime::Core::startBody(std::optional<int> recorded) {
    const CancelToken& token = CancelToken::current();
    // Comes before the installation check, so a server that is already running is used whatever
    // `installed` says.
    if (recorded && probe(*recorded, options.probeTimeout, token)) return mlxBaseURL(*recorded);
    if (!installed.get()) throw QuarnError("MLX가 설치되어 있지 않다");
    const int port = options.port;
    // Must come before the launch: afterwards, an answer from a different server on this port
    // would be mistaken for the one started here.
    if (probe(port, options.probeTimeout, token))
        throw QuarnError("포트 " + std::to_string(port) + "를 다른 프로그램이 쓰고 있다");

    // Runs as one block on the main queue, where the destructor runs too. The `ended` check and
    // the launch therefore cannot be split by the runtime's destruction.
    onMain([&] {
        // The runtime has gone meanwhile: nothing would supervise or stop a server launched now.
        if (ended) throw CancellationError();
        // A server from an earlier start that no longer answers is stopped before its handle is
        // replaced, so that two do not compete for the port.
        if (server) server->stop();
        server =
            std::make_unique<SupervisedProcess>(queue, childName, python(), serverArguments(port),
                                                PythonRuntime::environment(), logFile(), options.stopGrace);
        server->start();
    });
    // Probes first and pauses afterwards. With probeCount 3 there are three probes, each failed
    // one followed by a pause, and the error comes after the third pause. Cancellation ends the
    // wait through the token given to the pause.
    for (int attempt = 0;;) {
        if (probe(port, options.probeTimeout, token)) {
            // Set only now, so observers and baseURL() do not learn of a server that is still
            // loading.
            onMain([&] { serverPort.set(port); });
            return mlxBaseURL(port);
        }
        // The launched server stays with its supervisor when the wait fails or is cancelled.
        sleepFor(options.probePause, token);
        if (++attempt >= options.probeCount) throw QuarnError("MLX 서버가 30초 안에 뜨지 않았다");
    }
}

// An unknown context length counts as too short, and a length of exactly kvTokens is enough.
bool MLXRuntime::Inspection::isAgentCapable() const {
    return toolParser.has_value() && contextLength.has_value() && *contextLength >= kvTokens;
}

MLXRuntime::MLXRuntime(MainQueue& queue, Options options)
    : core_(std::make_shared<Core>(queue, std::move(options))) {
    requireMainThread(queue, "MLXRuntime");
}

// Runs on the main queue's thread and waits for no task. `ended` is set first, so a start that has
// not launched yet gives up. The server is stopped and dropped explicitly because a running task
// may keep Core alive well after this.
MLXRuntime::~MLXRuntime() {
    core_->ended = true;
    if (core_->starting) core_->starting->cancel();
    if (core_->server) core_->server->stop();
    core_->server.reset();
}

const MLXRuntime::Options& MLXRuntime::options() const {
    return core_->options;
}

Observable<bool>& MLXRuntime::installed() const {
    return core_->installed;
}

Observable<std::optional<InstallProgress>>& MLXRuntime::installProgress() const {
    return core_->installProgress;
}

Observable<std::optional<int>>& MLXRuntime::serverPort() const {
    return core_->serverPort;
}

void MLXRuntime::setLog(std::function<void(const std::string& line)> log) {
    requireMainThread(core_->queue, "MLXRuntime::setLog");
    // An empty function is replaced by one that does nothing, so the log can be called without a
    // check.
    core_->log = log ? std::move(log) : [](const std::string&) {};
}

// Tells what was last recorded and does not ask the server; isHealthy() does that.
std::optional<std::string> MLXRuntime::baseURL() const {
    auto port = core_->serverPort.get();
    if (!port) return std::nullopt;
    return mlxBaseURL(*port);
}

Task<void> MLXRuntime::install() {
    requireMainThread(core_->queue, "MLXRuntime::install");
    // The progress value doubles as the lock against a second installation. It is set below before
    // the task is spawned, and both happen on the main thread, so two calls cannot both pass.
    if (core_->installProgress.get()) throw QuarnError("이미 설치하는 중이다");
    core_->installProgress.set(InstallProgress{0, kInstallSteps, "준비"});
    auto core = core_;
    return core->spawn<void>([core] {
        // Progress updates wait in the queue with a weak pointer only, so one delivered after Core
        // is gone is dropped.
        std::weak_ptr<Core> weak = core;
        MainQueue& queue = core->queue;
        try {
            if (!PythonRuntime::isReady(PythonEnvironment::mlxLM)) {
                PythonRuntime::ensure(
                    PythonEnvironment::mlxLM, [weak, &queue](double fraction, const std::string& text) {
                        queue.post([weak, fraction, text] {
                            if (auto alive = weak.lock())
                                alive->installProgress.set(
                                    InstallProgress{installStep(fraction), kInstallSteps, text});
                        });
                    });
            }
        } catch (...) {
            // Without this the progress would stay set after a failure and every later install()
            // would be refused. The rethrow hands the error to whoever waits for the task.
            core->onMain([&] { core->installProgress.set(std::nullopt); });
            throw;
        }
        core->onMain([&] {
            // Asks again instead of assuming success, and does so before the progress is cleared,
            // so an observer that sees the progress end finds `installed` up to date.
            core->installed.set(PythonRuntime::isReady(PythonEnvironment::mlxLM));
            core->log("mlx-lm 설치됨: " + mlxPlainPath(PythonRuntime::venvFolder(PythonEnvironment::mlxLM)));
            core->installProgress.set(std::nullopt);
        });
    });
}

Task<std::string> MLXRuntime::start() {
    requireMainThread(core_->queue, "MLXRuntime::start");
    // Callers that arrive while a start is running share its task, so only one server is launched.
    // Once it has finished, a new task runs and normally just confirms the recorded port.
    if (core_->starting && !core_->starting->isReady()) return *core_->starting;
    auto core = core_;
    auto recorded = core->serverPort.get();
    auto task = core->spawn<std::string>([core, recorded] { return core->startBody(recorded); });
    core->starting = task;
    return task;
}

void MLXRuntime::stop() {
    requireMainThread(core_->queue, "MLXRuntime::stop");
    if (core_->server) core_->server->stop();
    core_->server.reset();
    // Makes baseURL() absent and leaves the next start() no recorded port to reuse.
    core_->serverPort.set(std::nullopt);
}

Task<bool> MLXRuntime::isHealthy() {
    requireMainThread(core_->queue, "MLXRuntime::isHealthy");
    // The port is read here on the main thread and the request made in the task, so a slow server
    // does not block the caller. Without a recorded port the answer is false and no request is
    // sent.
    auto port = core_->serverPort.get();
    double timeout = core_->options.probeTimeout;
    return core_->spawn<bool>([port, timeout] { return port && probe(*port, timeout); });
}

std::optional<pid_t> MLXRuntime::serverPID() const {
    requireMainThread(core_->queue, "MLXRuntime::serverPID");
    if (!core_->server) return std::nullopt;
    return core_->server->pid();
}

fs::path MLXRuntime::python() {
    return PythonRuntime::python(PythonEnvironment::mlxLM);
}

fs::path MLXRuntime::modelsFolder() {
    return CoreStore::modelsFolder();
}

fs::path MLXRuntime::modelFolder(const std::string& repo) {
    return CoreStore::modelFolder(repo);
}

fs::path MLXRuntime::logFile() {
    return CoreStore::mlxServerLogFile();
}

// Thirds of the work map to steps 1 to 3 and completion to 4: 0 gives 1, 0.4 gives floor(1.2) + 1
// = 2, 0.7 gives 3 and 1.0 gives 4.
int64_t MLXRuntime::installStep(double fraction) {
    double step = std::floor(fraction * 3) + 1;
    // Written as a negation so that NaN, which fails every comparison, also lands on step 1. Both
    // bounds are applied before the cast, so no value outside int64_t is converted.
    if (!(step >= 1)) return 1;
    return step >= kInstallSteps ? kInstallSteps : static_cast<int64_t>(step);
}

// The server listens on the loopback address only, the same one that probe() and mlxBaseURL() use.
std::vector<std::string> MLXRuntime::serverArguments(int port) {
    return {
        "-m",    "mlx_lm.server",       "--host", "127.0.0.1", "--port", std::to_string(port), "--max-tokens",
        "16384", "--prompt-cache-size", "1"};
}

// Healthy means exactly status 200 from /health. A refused connection or a timeout is an ordinary
// false, which lets startBody() call this repeatedly while the server comes up.
bool MLXRuntime::probe(int port, double timeout, const CancelToken& token) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    request.connectTimeout = timeout;
    request.idleTimeout = timeout;
    // A redirect has to count as a failed probe; following it could report the health of some
    // other address.
    request.followRedirects = false;
    long status = 0;
    try {
        // Only the status counts: the body is never read.
        HttpClient::shared().stream(
            request,
            [&](const HttpResponse& head) {
                status = head.status;
                return false;
            },
            [](std::string_view) { return false; }, token);
    } catch (const std::exception&) {
        return false;
    }
    return status == 200;
}

// Returns the whole content or nothing: absent when the file is not listed, is too large, is not
// answered with 200 or cannot be fetched. Only cancellation is passed on as an exception.
std::optional<std::string> MLXRuntime::fetchFile(const std::string& name,
                                                 const std::vector<HuggingFace::RepoFile>& listing,
                                                 const std::string& repo, const CancelToken& token) {
    const HuggingFace::RepoFile* entry = nullptr;
    for (const auto& file : listing) {
        if (file.path == name) entry = &file;
    }
    // The listed size saves a pointless request; the limit is checked again while receiving,
    // because the listing does not bound what is actually sent.
    if (!entry || entry->size > static_cast<int64_t>(kMaxFetchedFileBytes)) return std::nullopt;
    HttpRequest request;
    request.url = HuggingFace::fileURL(repo, entry->path);
    std::string body;
    bool tooLong = false;
    try {
        auto response = HttpClient::shared().stream(
            request, [](const HttpResponse& head) { return head.status == 200; },
            [&](std::string_view data) {
                // Checked before appending, so `body` never grows past the limit. The flag is
                // needed because the status is still 200 and the cut-off text would otherwise be
                // returned as complete.
                if (body.size() + data.size() > kMaxFetchedFileBytes) {
                    tooLong = true;
                    return false;
                }
                body.append(data);
                return true;
            },
            token);
        if (response.status != 200 || tooLong) return std::nullopt;
    } catch (const NetworkError& error) {
        // A file that cannot be had leaves its fields empty; a cancelled inspection still ends.
        if (error.code == NetworkError::Code::cancelled) throw CancellationError();
        return std::nullopt;
    }
    return body;
}

// Gathers what can be known without downloading the model. Only the repository name and the
// listing are essential; a missing or unusable description file leaves its fields absent.
MLXRuntime::Inspection MLXRuntime::inspect(const std::string& repo, const CancelToken& token) {
    if (!HuggingFace::isValidRepo(repo)) throw QuarnError("Hugging Face 저장소 이름은 ‘owner/name’이다");
    auto listing = HuggingFace::files(repo, token, HuggingFace::Depth::topLevel);

    std::optional<std::string> chatTemplate;
    // The separate template file takes precedence, and tokenizer_config.json is requested only
    // when the first could not be had.
    if (auto jinja = fetchFile("chat_template.jinja", listing, repo, token)) {
        chatTemplate = Unicode::repairUTF8(*jinja);
    } else if (auto tokenizer = fetchFile("tokenizer_config.json", listing, repo, token)) {
        chatTemplate = HuggingFace::chatTemplate(*tokenizer);
    }
    std::optional<HuggingFace::ModelShape> shape;
    if (auto config = fetchFile("config.json", listing, repo, token))
        shape = HuggingFace::modelShape(*config);

    Inspection inspection;
    inspection.repo = repo;
    inspection.files = HuggingFace::visibleFiles(listing);
    // Adds up the visible files of the top level only, since the listing goes no deeper.
    for (const auto& file : inspection.files)
        inspection.totalBytes = mlxBytesSum(inspection.totalBytes, file.size);
    if (chatTemplate) inspection.toolParser = HuggingFace::toolParser(*chatTemplate);
    if (shape) {
        inspection.contextLength = shape->contextLength;
        // Computed for the same kvTokens that isAgentCapable() demands as context, so the figure
        // describes the cache at that length.
        inspection.kvBytes64K = shape->kvCacheBytes(kvTokens, 2);
    }
    return inspection;
}

fs::path MLXRuntime::download(const Inspection& inspection, ModelStore::Progress progress) {
    // A complete model is returned at once, without any call to `progress`.
    if (isDownloaded(inspection.repo)) return modelFolder(inspection.repo);
    // The inspection saw the top level only; the store lists the whole repository itself.
    return ModelStore::ensure(inspection.repo, std::nullopt, std::move(progress));
}

std::vector<std::string> MLXRuntime::installedModels() {
    return ModelStore::installedRepos();
}

bool MLXRuntime::isDownloaded(const std::string& repo) {
    return ModelStore::isComplete(repo);
}

void MLXRuntime::remove(const std::string& repo) {
    ModelStore::remove(repo);
}

// Absent values are left out instead of written as null, so a reader must test for the key.
// `isAgentCapable` is computed at this moment from the parser and the context length.
void to_json(nlohmann::json& json, const MLXRuntime::Inspection& inspection) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : inspection.files) {
        nlohmann::json entry{{"path", file.path}, {"size", file.size}};
        if (file.sha256) entry["sha256"] = *file.sha256;
        files.push_back(std::move(entry));
    }
    json = nlohmann::json{{"repo", inspection.repo},
                          {"files", std::move(files)},
                          {"totalBytes", inspection.totalBytes},
                          {"isAgentCapable", inspection.isAgentCapable()}};
    if (inspection.toolParser) json["toolParser"] = *inspection.toolParser;
    if (inspection.contextLength) json["contextLength"] = *inspection.contextLength;
    if (inspection.kvBytes64K) json["kvBytes64K"] = *inspection.kvBytes64K;
}

} // namespace quarn
