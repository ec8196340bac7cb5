#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/SingleFlight.h"
#include "QuarnSupport/Subprocess.h"

namespace quarn {

// The Python tool environments in the core folder's "python", shared with the sibling applications: a
// pinned uv installs a pinned Python and builds one relocatable environment per tool. An environment is
// ready when its bin/python is executable and its ready marker holds exactly its install stamp. One build
// per environment runs in this program (later callers join it) and, through a lock file, across programs.
// Everything here may be called from any thread; builds block the calling thread.
struct PythonRuntime {
    // A fraction from 0 to 1 and a Korean text; called on the building thread.
    using Progress = std::function<void(double fraction, const std::string& text)>;

    // Returns at once when the environment is ready, else builds it or joins the build under way (only the
    // caller that started a build hears its progress). Cancelling the caller ends its wait, not the build.
    static void ensure(PythonEnvironment environment, Progress progress = nullptr);
    static bool isReady(PythonEnvironment environment);
    // "python 3.13", the pinned lines, and "requirements " with the SHA-256 of the requirements resource
    // when it can be read; each line ended by a line feed.
    static std::string stamp(PythonEnvironment environment);

    static std::filesystem::path venvFolder(PythonEnvironment environment);
    static std::filesystem::path python(PythonEnvironment environment);
    static std::filesystem::path executable(const std::string& program, PythonEnvironment environment);
    static std::filesystem::path readyMarker(PythonEnvironment environment);
    static std::filesystem::path lockFile(PythonEnvironment environment);
    static std::filesystem::path logFile(PythonEnvironment environment);
    // uv's cache for one environment's builds: python/cache/<environment>, deleted after each success.
    // Each environment has its own, so one build never deletes another's cache while it runs.
    static std::filesystem::path cacheFolder(PythonEnvironment environment);
    // The requirements resource with hashes, when the environment has one and the bundle holds it.
    static std::optional<std::filesystem::path> requirementsFile(PythonEnvironment environment);
    static std::filesystem::path uvExecutable();
    // Free space a build asks for: twice the environment's size plus a tenth of that.
    static int64_t requiredSpace(PythonEnvironment environment);

    // The complete environment the Python tools run with.
    static Environment environment();
    // The complete environment of the uv commands of one environment's build.
    static Environment uvEnvironment(PythonEnvironment environment);

    // Installs the pinned uv unless its program is there: download (size and SHA-256 checked), checked
    // listing, unpack.
    static void installUV(const Progress& progress, const CancelToken& token = CancelToken::current());
    // Refuses a pin whose archive digest is not recorded (QuarnError naming the variables that set it):
    // a downloaded program is never run unchecked.
    static void requireKnownUvDigest(const PythonPin::Settings& pin);
    // Lists the archive (nothing in it may reach outside `folder`), unpacks it into `folder` without its
    // top folder and checks that an executable "uv" is there. Failures throw QuarnError "uv를 풀지 못했다: "
    // with the end of tar's output; the archive is left alone.
    static void unpackUV(const std::filesystem::path& archive, const std::filesystem::path& folder,
                         const CancelToken& token = CancelToken::current());
    // The last non-empty line of a command's collected output, as valid UTF-8; empty when there is none.
    static std::string lastOutputLine(std::string_view output);
    // Runs uv to its end, its output appended to `log`; a status other than 0 throws QuarnError with the
    // last line of the output.
    static void runUV(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                      PythonEnvironment environment, const CancelToken& token = CancelToken::current());
    // Builds under the environment's lock file, unless another program finished it meanwhile.
    static void installLocked(PythonEnvironment environment, const Progress& progress,
                              const CancelToken& token = CancelToken::current());
    // The build itself, without any check of readiness beforehand.
    static void install(PythonEnvironment environment, const Progress& progress,
                        const CancelToken& token = CancelToken::current());

    // One build per environment in this program.
    static SingleFlight<PythonEnvironment, void>& building();
};

} // namespace quarn
