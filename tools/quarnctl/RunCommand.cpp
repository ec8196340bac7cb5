#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Command.h"
#include "QuarnSupport/ChildProcess.h"

namespace quarnctl {
namespace {

// A bare name is looked up on PATH the way a shell would; a name with a slash is used as it is.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// Runs a command as a child process, printing its lines as they arrive and then its status.
int run(const Args& given) {
    Args args = given;
    auto log = takeOption(args, "--log");
    if (args.empty() || args[0] != "--" || args.size() < 2)
        return usageError("usage: run [--log FILE] -- COMMAND [ARGS...]");

    quarn::ChildProcess::Options options;
    if (log) options.logFile = *log;
    auto result =
        quarn::ChildProcess::run(resolve(args[1]), Args(args.begin() + 2, args.end()), options,
                                 [](const std::string& line) { std::cout << line << "\n"
                                                                         << std::flush; });
    std::cout << "status " << result.status << "\n";
    return result.status == 0 ? 0 : 1;
}

Registration registration({"run", "run [--log FILE] -- COMMAND [ARGS...]",
                           "run a child process: its lines as they arrive, then \"status N\"", run});

} // namespace
} // namespace quarnctl
