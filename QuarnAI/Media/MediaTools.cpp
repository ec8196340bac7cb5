/*
 * Installs the media tools and tells an observer how each one stands. The rows of specs drive it:
 * install checks the platform, the present state and the disk space on the main queue, then a
 * worker builds the environment, fetches the model and writes the bridge, the wrapper and the
 * marker. The worker posts its reports to the main queue, where the running installations,
 * failures and callbacks are kept. A status is worked out anew on each request from those maps and
 * the disk. The core is shared, so an installation may end after its MediaTools is gone.
 */
#include "QuarnAI/Media/MediaTools.h"

#include "QuarnSupport/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <map>
#include <stdexcept>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/ModelStore.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a linked interpreter counts, as is usual in a virtual environment. The
// regular-file test refuses folders, whose execute bit only means that they can be entered.
bool isExecutableMediaFile(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

// Looks at the entry itself without following it, so a dangling link still counts as present. A
// path that cannot be examined counts as absent.
bool mediaEntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Bytes as gigabytes with one decimal, the same in every locale.
std::string gigabytes(int64_t bytes) {
    char buffer[64];
    // A gigabyte is 1e9 bytes here: 3'080'000'000 gives "3.1".
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1e9,
                                      std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(buffer, end) : "?";
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

} // namespace

// The state behind MediaTools, held by shared pointer so that a running installation can outlive
// it. The layout is constant and may be read on any thread; the fields under the divider have no
// lock and rely on staying on the main queue.
struct MediaTools::Core {
    Core(MediaLayout layout, MainQueue& queue) : layout(std::move(layout)), queue(queue) {
        // The installation builds and downloads into the layout's root, where the installed check looks.
        locals = TaskContext::current().locals;
        // Read through this->layout because the parameter of the same name has already been moved
        // from.
        locals[&CoreStore::rootOverride] = std::make_shared<const fs::path>(this->layout.root);
    }

    std::vector<MediaToolStatus> statuses();
    MediaToolStatus status(const MediaToolSpec& spec);
    bool isInstalled(const MediaToolSpec& spec) const;
    void report(MediaToolID id, std::string step, std::optional<double> progress);
    void notify();
    void finish(MediaToolID id, const std::exception_ptr& error);
    // The installation steps; on a worker.
    void build(const MediaToolSpec& spec, const std::weak_ptr<Core>& weak);
    std::string wrapperScript(const MediaToolSpec& spec, const fs::path& bridge) const;

    // Reports from any thread, shown on the main queue while the MediaTools exists; those of an installation
    // (`whileRunning`) only until it has ended.
    static void relayDownload(const std::weak_ptr<Core>& weak, int64_t done, int64_t total, MediaToolID id,
                              bool whileRunning);
    static void relayBuildStep(const std::weak_ptr<Core>& weak, const std::string& text, MediaToolID id,
                               bool whileRunning);

    const MediaLayout layout;
    // Held by reference: the queue must outlive the core, including one kept by a running
    // installation.
    MainQueue& queue;
    std::map<const void*, std::shared_ptr<const void>> locals;

    // --- main queue only ---
    // False once the MediaTools is gone: relays stop and nobody is called back.
    bool alive = true;
    std::function<void(const std::vector<MediaToolStatus>&)> onChange;
    std::function<void(const std::string& line)> log = [](const std::string&) {};
    // An entry means that an installation is in progress; its value is the last status reported.
    std::map<MediaToolID, MediaToolStatus> running;
    // The last failure of each tool, dropped when a new attempt starts.
    std::map<MediaToolID, std::string> failures;
    // Minus infinity lets the first download report through whatever the clock reads.
    double lastShown = -std::numeric_limits<double>::infinity();
};

// Every part must be in place, since the tool's own marker can outlast the others. Comparing the
// ready marker's text with the current stamp makes a tool read as not installed once the
// environment's stamp changes. A tool without a model is done after the wrapper check.
bool MediaTools::Core::isInstalled(const MediaToolSpec& spec) const {
    std::error_code error;
    if (!fs::is_regular_file(layout.marker(spec.id), error)) return false;
    if (!isExecutableMediaFile(layout.python(spec.environment))) return false;
    auto ready = readRegularFileIfPossible(layout.readyMarker(spec.environment), FileLimit::small);
    if (!ready || *ready != PythonRuntime::stamp(spec.environment)) return false;
    if (!isExecutableMediaFile(layout.script(spec.id))) return false;
    if (!spec.model) return true;
    return mediaEntryExists(layout.modelFolder(*spec.model) / std::string(MediaLayout::completeMarker));
}

// The order decides what is shown: a running installation comes before anything on disk, and
// installed comes before a remembered failure, so an old error does not hide a tool that is now
// complete.
MediaToolStatus MediaTools::Core::status(const MediaToolSpec& spec) {
    requireMainThread(queue, "MediaTools::status");
    if (auto found = running.find(spec.id); found != running.end()) return found->second;
    if (auto reason = platformUnavailable(spec.environment)) {
        MediaToolStatus unavailable(spec, MediaToolStatus::State::unavailable);
        unavailable.error = std::move(*reason);
        return unavailable;
    }
    if (isInstalled(spec)) return MediaToolStatus(spec, MediaToolStatus::State::installed);
    auto failure = failures.find(spec.id);
    if (failure == failures.end()) return MediaToolStatus(spec, MediaToolStatus::State::missing);
    MediaToolStatus failed(spec, MediaToolStatus::State::failed);
    failed.error = failure->second;
    return failed;
}

std::vector<MediaToolStatus> MediaTools::Core::statuses() {
    std::vector<MediaToolStatus> all;
    for (const auto& spec : specs())
        all.push_back(status(spec));
    return all;
}

// Sends the statuses of all tools, not only the changed one. The callers hold a shared pointer to
// the core, because the observer may release the last other one.
void MediaTools::Core::notify() {
    if (!alive || !onChange) return;
    // The observer may replace itself or destroy the MediaTools.
    auto observer = onChange;
    observer(statuses());
}

// Replaces the whole status, so a step without progress also clears the previous figure. It also
// enters the tool in running, which is why an installation's late reports must be dropped before
// they get here: after finish they would show the tool as installing again.
void MediaTools::Core::report(MediaToolID id, std::string step, std::optional<double> progress) {
    MediaToolStatus status(spec(id), MediaToolStatus::State::installing);
    status.step = std::move(step);
    status.progress = progress;
    running[id] = std::move(status);
    notify();
}

// Ends an installation; a null error means success. The running entry goes first, so the statuses
// sent by notify already show the outcome instead of the last step.
void MediaTools::Core::finish(MediaToolID id, const std::exception_ptr& error) {
    running.erase(id);
    std::string line;
    if (!error) {
        line = "설치됨: " + std::string(rawValue(id));
    } else {
        std::string text = QuarnError::describe(error);
        failures[id] = text;
        line = "설치 실패 " + std::string(rawValue(id)) + ": " + text;
    }
    if (alive) {
        // A copy, since the sink may call setLog or destroy the MediaTools while it runs. In the
        // latter case notify finds alive false and does nothing.
        auto sink = log;
        sink(line);
    }
    notify();
}

// Gives the script text without writing it. exec replaces the shell, so the caller gets the
// program's own exit status, and "$@" passes the arguments on unchanged. For voice the command is
// the environment's python, the bridge, then voice --model FOLDER and the caller's arguments;
// photos starts osxphotos directly and ignores the bridge.
std::string MediaTools::Core::wrapperScript(const MediaToolSpec& spec, const fs::path& bridge) const {
    std::string text = "#!/bin/bash\n";
    text +=
        "# quarn-core — " + spec.title +
        " (미디어 도구 래퍼, 설치할 때마다 새로 쓴다). Written by the application; edits are overwritten.\n";
    // Offline mode keeps the hub library from fetching, so the model must already be complete on
    // disk. PYTHONNOUSERSITE keeps the user's own packages from shadowing the pinned ones.
    text += "export HF_HUB_OFFLINE=1 HF_HUB_DISABLE_TELEMETRY=1 PYTHONNOUSERSITE=1\n";
    // The system folders come first, so their commands win over others of the same name in the
    // caller's PATH.
    text += "export PATH=\"/usr/bin:/bin:/usr/sbin:/sbin:$PATH\"\n";
    if (spec.id == MediaToolID::photos) {
        text += "exec " + shellQuoted(layout.executable("osxphotos", PythonEnvironment::osxphotos).string()) +
                " \"$@\"\n";
        return text;
    }
    // The models folder stands in for a missing model. In the specs table only photos has none,
    // and it has returned above.
    fs::path model = spec.model ? layout.modelFolder(*spec.model) : layout.modelsFolder();
    text += "exec " + shellQuoted(layout.python(spec.environment).string()) + " " +
            shellQuoted(bridge.string()) + " " + std::string(rawValue(spec.id)) + " --model " +
            shellQuoted(model.string()) + " \"$@\"\n";
    return text;
}

// The environment and the model are skipped when already complete, so a new attempt after a
// failure reuses them; the bridge, the wrapper and the marker are written each time. Any exception
// ends the build and reaches finish through the task's outcome.
void MediaTools::Core::build(const MediaToolSpec& spec, const std::weak_ptr<Core>& weak) {
    MediaToolID id = spec.id;
    if (!PythonRuntime::isReady(spec.environment)) {
        PythonRuntime::ensure(spec.environment, [weak, id](double, const std::string& text) {
            relayBuildStep(weak, text, id, true);
        });
    }

    if (spec.model &&
        !mediaEntryExists(layout.modelFolder(*spec.model) / std::string(MediaLayout::completeMarker))) {
        // Shows a step at once, before the first download report arrives. It is posted because
        // report touches main-queue fields and this code runs on a worker.
        queue.post([weak, id] {
            auto core = weak.lock();
            if (core && core->alive && core->running.contains(id)) core->report(id, "모델 목록 확인", 0.0);
        });
        ModelStore::ensure(*spec.model, std::nullopt, [weak, id](int64_t done, int64_t total) {
            relayDownload(weak, done, total, id, true);
        });
    }

    auto resource = ResourceBundle::file(MediaLayout::bridgeName);
    if (!resource) throw QuarnError("quarn_media.py가 앱에 없다");
    auto bridge = layout.bridge();
    createFolders(bridge.parent_path());
    // copy_file without options fails on an existing target, so the old bridge is removed first.
    // The error is ignored because a first installation has none to remove; if the removal really
    // failed, the copy throws.
    std::error_code ignored;
    fs::remove(bridge, ignored);
    fs::copy_file(*resource, bridge);

    auto script = layout.script(id);
    writeAtomically(script, wrapperScript(spec, bridge), 0755);
    // A mode given when a file is created can be narrowed by the process's umask, and isInstalled
    // requires a script that can be executed.
    fs::permissions(script, fs::perms(0755));
    // The marker is written last and must be there: without it the tool reads as missing.
    writeAtomically(layout.marker(id), joinedLines(spec.packages()));
}

// The first lock serves only to reach the queue from the calling thread. The posted block carries
// the weak pointer and locks again, so a waiting report does not keep the core alive and the state
// is tested when the report is shown.
void MediaTools::Core::relayDownload(const std::weak_ptr<Core>& weak, int64_t done, int64_t total,
                                     MediaToolID id, bool whileRunning) {
    auto core = weak.lock();
    if (!core) return;
    core->queue.post([weak, id, done, total, whileRunning] {
        auto core = weak.lock();
        if (!core || !core->alive || (whileRunning && !core->running.contains(id))) return;
        // One clock for all tools: reports closer together are dropped.
        double now = core->queue.now();
        if (now - core->lastShown <= downloadReportInterval) return;
        core->lastShown = now;
        std::optional<double> progress;
        // An unknown total of 0 leaves the progress empty instead of dividing by it. With
        // 1'540'000'000 of 3'080'000'000 bytes done the progress is 0.5 and the text reads "1.5 /
        // 3.1 GB".
        if (total >= 1) progress = static_cast<double>(done) / static_cast<double>(total);
        core->report(id, "모델 내려받기 " + gigabytes(done) + " / " + gigabytes(total) + " GB", progress);
    });
}

// Takes the same path as relayDownload but drops nothing for timing, since each text may be a new
// step.
void MediaTools::Core::relayBuildStep(const std::weak_ptr<Core>& weak, const std::string& text,
                                      MediaToolID id, bool whileRunning) {
    auto core = weak.lock();
    if (!core) return;
    core->queue.post([weak, id, text, whileRunning] {
        auto core = weak.lock();
        if (!core || !core->alive || (whileRunning && !core->running.contains(id))) return;
        core->report(id, "프로그램 설치 " + text, std::nullopt);
    });
}

MediaTools::MediaTools(MediaLayout layout, MainQueue& queue)
    : core_(std::make_shared<Core>(std::move(layout), queue)) {
    requireMainThread(queue, "MediaTools");
}

// A running installation is not cancelled: its task holds the core and goes on to the end.
// Clearing the callbacks frees what they captured now rather than when the core goes.
MediaTools::~MediaTools() {
    core_->alive = false;
    core_->onChange = nullptr;
    core_->log = [](const std::string&) {};
}

// The row order is the order of statuses. Rows with the same environment share one installation of
// it, so once voice is installed, music needs only its model and its own script and marker. The
// table is static, so references given out by spec stay valid.
const std::array<MediaToolSpec, 5>& MediaTools::specs() {
    static const std::array<MediaToolSpec, 5> table{
        MediaToolSpec{MediaToolID::voice, "목소리 모델", "Qwen3-TTS 1.7B — 한국어로 읽어 준다",
                      PythonEnvironment::mlxAudio, "mlx-community/Qwen3-TTS-12Hz-1.7B-CustomVoice-8bit",
                      3'080'000'000, "Apache-2.0"},
        MediaToolSpec{MediaToolID::voiceClone, "내 목소리 복제 모델",
                      "Qwen3-TTS 1.7B Base — 몇 초 샘플로 목소리를 따라 한다(본인·동의자만)",
                      PythonEnvironment::mlxAudio, "mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit",
                      3'100'000'000, "Apache-2.0"},
        MediaToolSpec{MediaToolID::image, "그림 모델", "FLUX.2 klein 4B — 장당 수 초, 사진 편집도",
                      PythonEnvironment::mflux, "mlx-community/FLUX.2-Klein-4B-4bit", 4'620'000'000,
                      "Apache-2.0"},
        MediaToolSpec{MediaToolID::music, "노래 모델", "MiniMax Music 3 — 가사로 노래 한 곡(곡당 수 분)",
                      PythonEnvironment::mlxAudio, "mlx-community/MiniMax-Music3-4bit", 9'210'000'000,
                      "MiniMax 라이선스 — 개인 용도"},
        MediaToolSpec{MediaToolID::photos, "사진 보관함 검색",
                      "osxphotos — 사진 앱의 날짜·장소·사물 분류로 찾고 내보낸다",
                      PythonEnvironment::osxphotos, std::nullopt, 0, "MIT"},
    };
    return table;
}

// Throws only when an id was added without a row, which is a programming mistake and not a
// condition to handle.
const MediaToolSpec& MediaTools::spec(MediaToolID id) {
    for (const auto& row : specs()) {
        if (row.id == id) return row;
    }
    throw std::logic_error("media tool without a spec");
}

std::string MediaTools::shellQuoted(const std::string& text) {
    return Shell::quoted(text);
}

std::string MediaTools::wrapperScript(const MediaToolSpec& spec, const fs::path& bridge) const {
    return core_->wrapperScript(spec, bridge);
}

const MediaLayout& MediaTools::layout() const {
    return core_->layout;
}

// The observer is first called at the next change; a caller that needs the present state asks
// statuses itself.
void MediaTools::setOnChange(std::function<void(const std::vector<MediaToolStatus>&)> onChange) {
    requireMainThread(core_->queue, "MediaTools::setOnChange");
    core_->onChange = std::move(onChange);
}

void MediaTools::setLog(std::function<void(const std::string& line)> log) {
    requireMainThread(core_->queue, "MediaTools::setLog");
    // An empty function becomes one that does nothing, so finish can call the sink without testing
    // it.
    core_->log = log ? std::move(log) : [](const std::string&) {};
}

std::vector<MediaToolStatus> MediaTools::statuses() {
    return core_->statuses();
}

MediaToolStatus MediaTools::status(const MediaToolSpec& spec) {
    return core_->status(spec);
}

bool MediaTools::isInstalled(MediaToolID id) {
    return isInstalled(spec(id));
}

bool MediaTools::isInstalled(const MediaToolSpec& spec) {
    requireMainThread(core_->queue, "MediaTools::isInstalled");
    return core_->isInstalled(spec);
}

// Reads only the constant layout, so unlike the status calls it needs no main thread.
std::string MediaTools::scriptPath(MediaToolID id) {
    return core_->layout.script(id).string();
}

// The refusals come before any change to running or failures, so a throw leaves the shown state as
// it was. A tool that is already installing or installed is left alone without an error.
void MediaTools::install(MediaToolID id) {
    // The observer called below may destroy this object; the core stays.
    auto core = core_;
    requireMainThread(core->queue, "MediaTools::install");
    const MediaToolSpec& tool = spec(id);
    // Refused at once, before anything is fetched: the tool has no build for this machine.
    if (auto reason = platformUnavailable(tool.environment)) throw QuarnError(*reason);
    if (core->running.contains(id) || core->isInstalled(tool)) return;
    // The root must exist before the free space of its volume is asked for. When no figure is
    // available the space check is skipped.
    createFolders(core->layout.root);
    if (auto free = FreeSpace::at(core->layout.root)) {
        int64_t required = tool.bytes + spaceMargin;
        if (*free < required) {
            throw QuarnError("디스크 공간이 모자라요 (필요 " + gigabytes(required) + " GB, 남은 " +
                             gigabytes(*free) + " GB)");
        }
    }
    core->failures.erase(id);
    // Enters the tool in running before the task starts, so a second install of it, even one made
    // by the observer during this call, returns early.
    core->report(id, "준비", std::nullopt);

    std::weak_ptr<Core> weak = core;
    // The closure holds its own copy of the spec and the core, and runs with the locals that point
    // to the layout's root.
    auto task = Task<void>::run(TaskContext{CancelToken::detached(), core->locals},
                                [core, weak, tool] { core->build(tool, weak); });
    // The delivery holds the core until the installation has ended.
    task.then(core->queue, [core, id](Outcome<void> outcome) { core->finish(id, outcome.error()); });
}

// Passing false shows the report even when no installation of the tool is running; the download
// interval still applies.
void MediaTools::relayDownload(int64_t done, int64_t total, MediaToolID id) {
    Core::relayDownload(core_, done, total, id, false);
}

void MediaTools::relayBuildStep(const std::string& text, MediaToolID id) {
    Core::relayBuildStep(core_, text, id, false);
}

} // namespace quarn
