#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quarntest {

struct ProgramResult {
    int exitCode = -1; // -1 when the program could not be started or did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Runs `program` with `arguments` (no shell) and waits for it. `environment` entries are set on top of this
// process's environment (an empty value removes the variable); `input` is its standard input. Output goes
// through files, so a large output or a grandchild that keeps it open cannot stall the test.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = {});

// A program built under tools/<name>/ beside the tests.
std::filesystem::path builtTool(const std::string& name);

// The developer tool built beside the tests.
std::filesystem::path quarnctlPath();

// Why bubblewrap cannot lay a folder of a test's own over the file system here (a small tmpfs, a read-only
// bind), as the tests that fill or lock a folder for one child do; empty when it can.
const std::string& bubblewrapMissing();

// Runs the built quarnctl.
ProgramResult runQuarnctl(const std::vector<std::string>& arguments, const std::string& input = {});

} // namespace quarntest
