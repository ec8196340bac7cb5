#pragma once

#include <string>
#include <vector>

namespace quarntest {

struct ToolResult {
    int exitCode = -1; // -1 when the program could not be started or did not exit normally
    std::string out;
    std::string err;
};

// Runs the built quarnctl with `args` and `input` on its standard input, and waits for it.
ToolResult runQuarnctl(const std::vector<std::string>& args, const std::string& input = {});

} // namespace quarntest
