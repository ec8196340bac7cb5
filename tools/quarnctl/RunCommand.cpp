#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "Command.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/SystemErrorText.h"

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

// Why the log cannot be appended to, as ChildProcess would open it (parent folders made, file created);
// nothing when it can. A log that is not a regular file (a FIFO would stall the opening) counts as
// unusable.
std::optional<std::string> logProblem(const std::filesystem::path& log) {
    std::error_code ignored;
    if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path(), ignored);
    struct stat existing {};
    if (::stat(log.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return "일반 파일이 아니다";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return quarn::systemErrorText(errno);
    struct stat status {};
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return "일반 파일이 아니다";
    return std::nullopt;
}

// Runs a command as a child process, printing its lines as they arrive and then its status.
int run(const Args& given) {
    Args args = given;
    auto log = takeOption(args, "--log");
    if (args.empty() || args[0] != "--" || args.size() < 2)
        return usageError("usage: run [--log FILE] -- COMMAND [ARGS...]");

    quarn::ChildProcess::Options options;
    if (log) {
        if (auto problem = logProblem(*log)) {
            std::cerr << "quarnctl: warning: cannot write the log " << *log << " (" << *problem
                      << "); running without it\n";
        } else {
            options.logFile = *log;
        }
    }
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
