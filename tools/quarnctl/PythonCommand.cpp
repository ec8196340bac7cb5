/*
 * Builds the Python tool environments of the core folder and reports their state. PythonRuntime
 * does the building and knows the paths; the code here turns names into environments, prints
 * progress and words the results. The platform check serves both the status table and the help
 * summary, so the two agree on what is unavailable.
 */
#include <cmath>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace quarnctl {
namespace {

using quarn::PythonEnvironment;
using quarn::PythonRuntime;

const char* kPythonUsage = "usage: python ensure ENV | status   (ENV: mlx-lm, mlx-audio, mflux, osxphotos)";

// The order of the tests matters: an environment this platform cannot run shows the reason,
// whatever lies on disk. Of the rest, one that is not ready counts as stale when its interpreter
// exists and as absent when it does not.
std::string environmentState(PythonEnvironment environment) {
    if (auto reason = quarn::platformUnavailable(environment)) return "불가 — " + *reason;
    if (PythonRuntime::isReady(environment)) return "ready";
    // With an error_code, exists reports a failed lookup through it instead of throwing, so one
    // odd folder does not end the whole table.
    std::error_code error;
    bool hasPython = std::filesystem::exists(PythonRuntime::python(environment), error);
    return hasPython ? "stale" : "absent";
}

int pythonStatus() {
    for (auto environment : quarn::allPythonEnvironments()) {
        std::cout << quarn::rawValue(environment) << "\t" << environmentState(environment) << "\t"
                  << PythonRuntime::venvFolder(environment).string() << "\n";
    }
    std::cout << "uv\t" << (std::filesystem::exists(PythonRuntime::uvExecutable()) ? "installed" : "absent")
              << "\t" << PythonRuntime::uvExecutable().string() << "\n";
    return 0;
}

int ensureEnvironment(PythonEnvironment environment) {
    std::string lastLine;
    try {
        PythonRuntime::ensure(environment, [&](double fraction, const std::string& text) {
            // Whole percents, with repeats dropped: 0.501 and 0.509 with the same text both give
            // "50% ..." and print once.
            std::string line = std::to_string(static_cast<int>(std::floor(fraction * 100))) + "% " + text;
            if (line == lastLine) return;
            lastLine = line;
            std::cout << line << std::endl;
        });
    } catch (const quarn::Downloader::Failure& failure) {
        // The hint about another copy of the archive fits only a network failure; other kinds go
        // on to the caller.
        if (!failure.as<quarn::Downloader::Failure::Network>()) throw;
        std::cerr << "quarnctl: " << quarn::QuarnError::describe(failure) << " ("
                  << quarn::PythonPin::Settings::current().archiveURL << ")\n"
                  << "quarnctl: without a connection to the release host, point "
                  << quarn::PythonPin::archiveURLVariable << " at a reachable copy of the archive\n";
        return 1;
    }
    std::cout << quarn::rawValue(environment) << " ready in "
              << PythonRuntime::venvFolder(environment).string() << "\n";
    return 0;
}

// The Python tool environments in the core folder: `python ensure mflux` builds one unless it is ready,
// `python status` shows each one's state.
int python(const Args& args) {
    if (args.size() == 1 && args[0] == "status") return pythonStatus();
    if (args.size() == 2 && args[0] == "ensure") {
        auto environment = quarn::pythonEnvironment(args[1]);
        if (!environment) return usageError("unknown environment '" + args[1] + "' (" + kPythonUsage + ")");
        return ensureEnvironment(*environment);
    }
    return usageError(kPythonUsage);
}

constexpr const char* kPythonSummary =
    "Python tool environments (mlx-lm, mlx-audio, mflux, osxphotos): build one, or show each one's state";

// Has three outcomes: the plain summary when every environment is available, a sentence of its own
// when none is, and otherwise the plain summary with the unavailable names added.
std::string pythonSummaryHere() {
    std::string unavailable;
    size_t count = 0;
    for (auto environment : quarn::allPythonEnvironments()) {
        if (!quarn::platformUnavailable(environment)) continue;
        // count is zero for the first name only, so the separator goes between names: two of them
        // give "a, b". The same count then chooses the wording below.
        unavailable += (count++ ? ", " : "") + std::string(quarn::rawValue(environment));
    }
    if (count == 0) return kPythonSummary;
    if (count == quarn::allPythonEnvironments().size())
        return "Python tool environments (mlx-lm, mlx-audio, mflux, osxphotos): show each one's state; all "
               "are "
               "unavailable on this platform, so ensure refuses them (status says why)";
    return std::string(kPythonSummary) +
           "; unavailable on this platform, so ensure refuses them (status says "
           "why): " +
           unavailable;
}

// The function is passed beside the fixed text because the platform check gives its answer only at
// run time.
Registration pythonRegistration({"python", "python ensure ENV | status", kPythonSummary, python,
                                 pythonSummaryHere});

} // namespace
} // namespace quarnctl
