/*
 * Lays out the voice folder, judges from its contents what is installed, and runs the commands and
 * local copies that help fill it. All paths except the log start from folder(), and marker files
 * tell a finished environment or model from a partial one. run records each command while it is
 * running; strays and stopOrphans later read those records to find tools whose starter has died.
 */
#include "VelCore/Voice/VoiceRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "QuarnAI/Models/ModelStore.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/FileClone.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoicePin.h"
#include "VelCore/Voice/VoiceToolRecord.h"

namespace vel {

namespace {

namespace fs = std::filesystem;

// The path itself is examined, not what it links to, so a dangling link counts as present. Any
// error counts as absent.
bool voiceItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// A venv's python is a link to the managed interpreter, so links are followed.
bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    // Folders can pass the execute test too, so the file type is checked first.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string withoutTrailingSeparator(const fs::path& path) {
    std::string text = path.string();
    // The length test keeps the root: "/a/b//" becomes "/a/b", but "/" stays as it is.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// Made absolute so that the paths handed to child programs do not depend on their working
// directory. If that fails, the path is used as it stands.
fs::path VoiceRuntime::folder() {
    fs::path voice = AppPaths::root() / "voice";
    std::error_code error;
    fs::path absolute = fs::absolute(voice, error);
    return error ? voice : absolute;
}

fs::path VoiceRuntime::item(std::string_view name) {
    return folder() / name;
}

fs::path VoiceRuntime::venvFolder() {
    return item("venv");
}

fs::path VoiceRuntime::venvReadyMarker() {
    return item("venv.ready");
}

fs::path VoiceRuntime::interpreter() {
    return venvFolder() / "bin" / "python";
}

fs::path VoiceRuntime::modelFolder(VoiceModel model) {
    std::string name(model.repo());
    // Flattens the repository name into one folder level: "owner/name" becomes "owner--name". The
    // search resumes after the two dashes just inserted.
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 2))
        name.replace(at, 1, "--");
    return item("models") / name;
}

fs::path VoiceRuntime::completeMarker(VoiceModel model) {
    return modelFolder(model) / ".complete";
}

// The version is part of the name, so a new script version gets a new file instead of reusing the
// old one.
fs::path VoiceRuntime::workerScript() {
    return item("voice_worker-" + std::to_string(workerScriptVersion) + ".py");
}

fs::path VoiceRuntime::uvExecutable() {
    return item("tools") / ("uv-" + std::string(quarn::PythonPin::uvVersion)) / "uv";
}

fs::path VoiceRuntime::uvArchive() {
    return item("tools") / ("uv-" + std::string(quarn::PythonPin::uvVersion) + ".tar.gz");
}

fs::path VoiceRuntime::installLog() {
    return AppPaths::logs() / "voice-install.log";
}

// The environment is shared by all models, so losing its marker or its interpreter makes every
// model count as not installed. The interpreter is tested as well because the marker can outlast
// the program the link points to.
bool VoiceRuntime::isInstalled(VoiceModel model) {
    return voiceItemExists(venvReadyMarker()) && isExecutableFile(interpreter()) &&
           voiceItemExists(completeMarker(model));
}

int64_t VoiceRuntime::missingBytes(VoiceModel model) {
    if (isInstalled(model)) return 0;
    int64_t bytes = model.bytes();
    // The environment is counted only while its marker is absent. For the recognizer that gives
    // 2467859030 + 500000000 = 2967859030 bytes; with the marker present, only the first figure.
    if (!voiceItemExists(venvReadyMarker())) bytes += VoicePin::venvBytes;
    return bytes;
}

// Points uv's interpreters and cache, the Hugging Face home and temporary files into the voice
// folder. PYTHONUNBUFFERED makes Python's output arrive as it is printed instead of in late
// blocks.
quarn::Environment VoiceRuntime::environment() {
    auto path = [](const fs::path& folder) { return withoutTrailingSeparator(folder); };
    return {
        {"HOME", path(AppPaths::home())},
        {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
        {"LANG", "en_US.UTF-8"},
        {"UV_PYTHON_INSTALL_DIR", path(item("python"))},
        {"UV_CACHE_DIR", path(item("cache") / "uv")},
        {"UV_NO_CONFIG", "1"},
        {"TMPDIR", path(item("tmp"))},
        {"HF_HOME", path(item("hf"))},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
        {"TOKENIZERS_PARALLELISM", "false"},
        {"PYTHONUNBUFFERED", "1"},
    };
}

// A tool whose starter is still alive is in use and is left out.
std::vector<pid_t> VoiceRuntime::strays() {
    std::vector<pid_t> found;
    try {
        for (const auto& record : VoiceToolRecord::all()) {
            if (!record.starterIsAlive()) found.push_back(record.pid);
        }
    } catch (const std::exception&) {
        // An unreadable record names nothing.
    }
    return found;
}

std::vector<pid_t> VoiceRuntime::stopOrphans(std::chrono::milliseconds grace) {
    // Best effort: what is left running is found again at the next start.
    std::vector<pid_t> ended;
    try {
        for (const auto& record : VoiceToolRecord::all()) {
            if (record.starterIsAlive()) continue;
            quarn::ProcessTable::terminateGroup(record.pid, grace, quarn::CancelToken::detached());
            ended.push_back(record.pid);
            // Forgotten only after the termination call returns, so if that call throws, the
            // record remains for the next start. The process ids gathered before the failure are
            // still returned.
            VoiceToolRecord::forget(record);
        }
    } catch (const std::exception&) {
    }
    return ended;
}

void VoiceRuntime::run(const fs::path& executable, const std::vector<std::string>& arguments,
                       const fs::path& log, const quarn::CancelToken& token) {
    quarn::ChildProcess::Options options;
    options.environment = environment();
    options.logFile = log;
    quarn::ChildProcess child(executable.filename().string(), executable, arguments, options);
    // Written by the reading thread; read only after the exit, which the wait below orders.
    std::string output;
    // Lines arrive without their line feeds and are joined again, so that the last one can be
    // picked out for the error message.
    child.start([&output](const std::string& line) {
        if (!output.empty()) output += '\n';
        output += line;
    });
    // Recorded while it runs, so that a later start ends it should this program die first.
    std::optional<VoiceToolRecord> record;
    try {
        record = VoiceToolRecord::launched(child.pid());
        VoiceToolRecord::add(*record);
    } catch (const std::exception&) {
        // Failing to record a command does not stop it. The reset keeps the code below from
        // forgetting a record that was not stored.
        record.reset();
    }
    int status;
    {
        // The handler refers to the local child, so its registration is confined to this inner
        // scope and ends once the wait is over.
        auto registration = token.onCancel([&child] { child.terminate(); });
        // A cancelled command is stopped and its end awaited, so nothing is left running.
        status = child.waitForExit(quarn::CancelToken::never());
    }
    if (record) {
        try {
            VoiceToolRecord::forget(*record);
        } catch (const std::exception&) {
            // A record of a tool that has ended is dropped by the next change.
        }
    }
    // Checked before the status, because a command stopped by cancellation usually ends with a
    // failing status and would otherwise be reported as a failed install. A command that succeeded
    // despite the cancellation also throws here.
    token.throwIfCancelled();
    if (status == 0) return;
    throw quarn::QuarnError("설치 명령이 실패했다: " + quarn::PythonRuntime::lastOutputLine(output));
}

std::vector<quarn::HuggingFace::RepoFile> VoiceRuntime::listFiles(std::string_view repository,
                                                                  std::string_view revision,
                                                                  const quarn::CancelToken& token) {
    return quarn::HuggingFace::files(repository, token, quarn::HuggingFace::Depth::recursive, revision);
}

// Both Qwen speech models share one variable, so a source folder set there is tried for either
// size.
const char* VoiceRuntime::localSourceVariable(VoiceModel model) {
    switch (model.value) {
    case VoiceModel::tts:
        return "VEL_DRAMA3_SOURCE";
    case VoiceModel::asr:
        return "VEL_ASR_SOURCE";
    case VoiceModel::qtts:
    case VoiceModel::qttsSmall:
        break;
    }
    return "VEL_QWENTTS_SOURCE";
}

void VoiceRuntime::copyFromLocalSource(VoiceModel model,
                                       const std::vector<quarn::HuggingFace::RepoFile>& files,
                                       const fs::path& into) noexcept {
    // Best effort: whatever is not placed here is downloaded.
    try {
        const char* source = quarn::nonEmptyEnvironment(localSourceVariable(model));
        if (!source || files.empty()) return;
        const fs::path sourceFolder(source);
        for (const auto& file : files) {
            try {
                quarn::ModelStore::requireSafePath(file.path);
            } catch (const quarn::QuarnError&) {
                // One unacceptable path skips that file alone; the rest are still tried.
                continue;
            }
            std::error_code error;
            // The folder is the user's own: its links (a hub cache's snapshot pointing at blobs) are
            // followed.
            const fs::path from = fs::canonical(sourceFolder / file.path, error);
            if (error) continue;
            const fs::path to = into / file.path;
            if (voiceItemExists(to)) continue;
            if (!fs::is_regular_file(from, error) || error) continue;
            const auto size = fs::file_size(from, error);
            // A size that differs from the listing, say 1000 bytes where 1001 are expected, leaves
            // the file to the download.
            if (error || static_cast<int64_t>(size) != file.size) continue;
            // Tested before any folder is created, since a link below the target could lead
            // outside it.
            if (!quarn::ModelStore::resolvesInside(into, to)) continue;
            quarn::createFolders(to.parent_path(), 0700, error);
            // A clone is tried first, as it can share storage with the source; any result but 0
            // falls back to a plain copy. That copy does not overwrite, and its error is ignored.
            if (quarn::cloneFile(from, to) == 0) continue;
            fs::copy_file(from, to, fs::copy_options::none, error);
        }
    } catch (...) {
    }
}

// Downloads fill the bar from 0.1 to 1. With 300 bytes already done, 200 received and a total of
// 1000, the result is 0.1 + 0.45 = 0.55. A total of 0 is raised to 1 to avoid dividing by zero.
double VoiceRuntime::downloadFraction(int64_t base, int64_t bytes, int64_t total) {
    return 0.1 + (static_cast<double>(base + bytes) * 0.9) / static_cast<double>(std::max<int64_t>(total, 1));
}

quarn::Downloader::Progress VoiceRuntime::downloadProgress(Reporter reporter, std::string message,
                                                           int64_t base, int64_t total) {
    // The callback owns its reporter and message, so it can outlive this call. The downloader's
    // own total is ignored because progress is measured against the total passed in, with base
    // covering what came before.
    return [reporter = std::move(reporter), message = std::move(message), base,
            total](int64_t received, std::optional<int64_t>) {
        if (reporter) reporter(downloadFraction(base, received, total), message);
    };
}

} // namespace vel
