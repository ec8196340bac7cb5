/*
 * Runs a program as a child process and returns its exit code and output. runProgram writes the
 * input to a file, builds the argument and environment lists, spawns, waits, and then reads the
 * output files. The quarnctl helper and the bubblewrap probe both go through it, so they share its
 * handling of streams and failures.
 */
#include "common/RunProgram.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/TempDir.h"

extern char** environ;

namespace quarntest {

namespace {

// Starts from this process's environment and lays the overrides on top; the map leaves one entry a
// name.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged)
        entries.push_back(name + "=" + value);
    return entries;
}

// The result points into `texts`, so those strings must outlive it and must not be moved or
// resized while it is in use. The closing null is what posix_spawn needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& input) {
    TempDir dir;
    writeFile(dir / "in", input);
    std::string in = (dir / "in").string(), out = (dir / "out").string(), err = (dir / "err").string();

    std::vector<std::string> argumentText{program.string()};
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentText = mergedEnvironment(environment);
    auto argv = pointers(argumentText);
    auto envp = pointers(environmentText);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result;
    // The child never started: both outputs stay empty and the exit code stays -1.
    if (spawned != 0) return result;
    int status = 0;
    // A signal to this process can interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.standardOutput = readFile(out);
    result.standardError = readFile(err);
    return result;
}

std::filesystem::path builtTool(const std::string& name) {
    return std::filesystem::path(QUARN_BINARY_DIR) / "tools" / name / name;
}

std::filesystem::path quarnctlPath() {
    return builtTool("quarnctl");
}

ProgramResult runQuarnctl(const std::vector<std::string>& arguments, const std::string& input) {
    return runProgram(quarnctlPath(), arguments, {}, input);
}

const std::string& bubblewrapMissing() {
    // Probed once for each process; later calls return the same text.
    static const std::string missing = [] {
        if (!std::filesystem::exists("/usr/bin/bwrap")) return std::string("no /usr/bin/bwrap");
        TempDir full;
        TempDir locked;
        // The probe uses the mounts such tests need: a tmpfs limited to 4096 bytes, since --size
        // applies to the --tmpfs after it, and a read-only bind of a folder on itself.
        auto result = runProgram("/usr/bin/bwrap", {"--dev-bind", "/", "/", "--size", "4096", "--tmpfs",
                                                    full.path().string(), "--ro-bind", locked.path().string(),
                                                    locked.path().string(), "--", "/bin/true"});
        return result.exitCode == 0 ? std::string()
                                    : "bubblewrap cannot make namespaces here: " + result.standardError;
    }();
    return missing;
}

} // namespace quarntest
