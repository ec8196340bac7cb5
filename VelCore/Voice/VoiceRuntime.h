#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    static constexpr int workerScriptVersion = 4;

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
    // voice_worker-4.py
    static std::filesystem::path workerScript();
    // tools/uv-<pinned uv version>/uv
    static std::filesystem::path uvExecutable();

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

    // Voice tools an earlier run of the application left behind: processes that run from inside the voice
    // folder (by their executable or the path they were started with, as a Python environment's
    // bin/python is) and were taken in by PID 1, then their children. A worker whose application still
    // runs is not among them.
    static std::vector<pid_t> strays();
    // Ends the strays: SIGTERM, at most `grace` of waiting, then SIGKILL. Never fails; returns the ones
    // it ended.
    static std::vector<pid_t> stopOrphans(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Reports (fraction, message).
    using Reporter = std::function<void(double fraction, const std::string& message)>;
    // The downloader's progress for one file of a model whose earlier files hold `base` of its `total`
    // bytes: a model's download runs from 0.1 to 1.0.
    static quarn::Downloader::Progress downloadProgress(Reporter reporter, std::string message, int64_t base,
                                                        int64_t total);
    static double downloadFraction(int64_t base, int64_t bytes, int64_t total);
};

} // namespace vel
