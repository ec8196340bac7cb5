#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Subprocess.h"
#include "VelCore/Voice/VoiceModel.h"

namespace vel {

// The voice folder under the data root (`voice/`), its markers and the environment of the Python voice
// tools. Nothing is cached or created here: a change of DRAVIK_HOME takes effect at the next call. All
// paths are absolute, without a trailing separator.
class VoiceRuntime {
  public:
    VoiceRuntime() = delete;

    // The script version in the worker script's name.
    static constexpr int workerScriptVersion = 5;

    static std::filesystem::path folder();
    // folder/name.
    static std::filesystem::path item(std::string_view name);
    static std::filesystem::path venvFolder();
    // Exists once the environment and its packages are installed.
    static std::filesystem::path venvReadyMarker();
    // venv/bin/python: the program that runs the worker script.
    static std::filesystem::path interpreter();
    // models/ and the repository with every "/" replaced by "--".
    static std::filesystem::path modelFolder(VoiceModel model);
    // Exists once the model's files are complete.
    static std::filesystem::path completeMarker(VoiceModel model);
    // voice_worker-5.py
    static std::filesystem::path workerScript();
    // tools/uv-<pinned uv version>/uv
    static std::filesystem::path uvExecutable();
    // tools/uv-<pinned uv version>.tar.gz: the downloaded release, until it is unpacked.
    static std::filesystem::path uvArchive();
    // logs/voice-install.log in the data folder: every uv command's output, appended.
    static std::filesystem::path installLog();

    // The environment marker, an executable interpreter and the model's completion marker, tested in this
    // order.
    static bool isInstalled(VoiceModel model);
    // 0 when installed; else the model's bytes, plus the environment's when it is not installed.
    static int64_t missingBytes(VoiceModel model);

    // Exactly the 11 variables every voice tool runs with; nothing is inherited from this process.
    static quarn::Environment environment();

    // Writes the worker script when no file is there (its content is never compared): the folder is made,
    // the file written atomically. Throws the file system's error.
    static void writeWorkerScript();

    // Voice tools an earlier run of the application left behind: recorded tools (VoiceToolRecord) whose
    // starter no longer runs, whoever took them in (PID 1 or a subreaper). A tool whose starter still
    // runs, or a process nobody recorded, is never among them.
    static std::vector<pid_t> strays();
    // Ends the strays, each with its whole process group: SIGTERM, at most `grace` of waiting, then
    // SIGKILL. Never fails; returns the ones it ended.
    static std::vector<pid_t> stopOrphans(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Reports (fraction, message).
    using Reporter = std::function<void(double fraction, const std::string& message)>;

    // Runs one install command to its end with environment(), its output appended to `log`, recorded as a
    // voice tool while it runs. A status other
    // than 0 throws QuarnError "설치 명령이 실패했다: " and the last non-empty output line; launch errors
    // and cancellation pass through.
    static void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const std::filesystem::path& log,
                    const quarn::CancelToken& token = quarn::CancelToken::current());

    // The repository's files at `revision`, listed recursively by the hub (HuggingFace::base), waiting at
    // most 30 s for it. A reply other than 200 or a body that is not a listing throws QuarnError
    // "Hugging Face에서 <repository>를 찾지 못했다"; transfer errors pass through.
    static std::vector<quarn::HuggingFace::RepoFile>
    listFiles(std::string_view repository, std::string_view revision,
              const quarn::CancelToken& token = quarn::CancelToken::current());

    // VEL_DRAMA3_SOURCE, VEL_ASR_SOURCE or VEL_QWENTTS_SOURCE: a local folder holding the model's files.
    static const char* localSourceVariable(VoiceModel model);
    // Places into `into` the listed files that the model's local source folder holds at the listed size: a
    // copy-on-write clone, else a plain copy. Files already present, of another size, or whose path is not
    // a safe relative path staying inside `into` are left to the download. Never fails.
    static void copyFromLocalSource(VoiceModel model, const std::vector<quarn::HuggingFace::RepoFile>& files,
                                    const std::filesystem::path& into) noexcept;

    // Brings uv, the Python environment with the pinned packages and the model's files into the voice
    // folder, skipping every stage whose marker is there, and reports (fraction, message) on the calling
    // thread: 0.01 "uv 받는 중", 0.03 "Python 3.12 준비", 0.06 "mlx-audio 설치 (수 분)", 0.1 to 1.0
    // "<title> 받는 중", 1.0 "<title> 설치됨". Free space comes from quarn::FreeSpace (bindable). Throws
    // Downloader::Failure (not enough space included), QuarnError, file-system errors and cancellation;
    // what a failed call fetched stays for the next one. Two installs must not run at the same time.
    static void install(VoiceModel model, const Reporter& progress,
                        const quarn::CancelToken& token = quarn::CancelToken::current());
    // The downloader's progress for one file of a model whose earlier files hold `base` of its `total`
    // bytes: a model's download runs from 0.1 to 1.0.
    static quarn::Downloader::Progress downloadProgress(Reporter reporter, std::string message, int64_t base,
                                                        int64_t total);
    static double downloadFraction(int64_t base, int64_t bytes, int64_t total);
};

} // namespace vel
