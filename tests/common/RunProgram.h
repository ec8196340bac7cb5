#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quarntest {

struct ProgramResult {
    int exitCode = -1;
    std::string standardOutput;
};

// Runs `program` with `arguments` (no shell) and waits for it; `environment` entries are set on top of
// this process's environment (an empty value removes the variable). Standard error passes through.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {});

// The developer tool built beside the tests.
std::filesystem::path quarnctlPath();

} // namespace quarntest
