#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"

namespace ota {

// The updater's system tools (the archive tool), run to their end.
namespace UpdateProcess {

struct Result {
    // The exit code, or minus the signal number.
    int status = 0;
    // Standard output and error as one stream, in the order written; invalid UTF-8 becomes U+FFFD.
    std::string output;
};

// Runs `tool` (an absolute path) with `arguments` and /dev/null as input, reading its output while it runs
// so that no amount of it can stall the tool. A tool that fails is no error here: the caller judges the
// status and the output. Throws std::system_error when the tool cannot start. Blocks the calling thread;
// once `token` is cancelled the tool and its group are stopped and CancellationError is thrown when it
// has ended.
Result run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
           const quarn::CancelToken& token = quarn::CancelToken::current());

} // namespace UpdateProcess

} // namespace ota
