/*
 * Starts the built quarnctl with its three standard streams on files in a temporary folder, waits
 * for it to end, and only then reads its output back.
 */
#include "common/QuarnctlRun.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/TempDir.h"

extern char** environ;

namespace quarntest {

ToolResult runQuarnctl(const std::vector<std::string>& args, const std::string& input) {
    // Files rather than pipes, so large input or output cannot stall either side.
    TempDir dir;
    writeFile(dir / "in", input);
    std::string program = std::string(QUARN_BINARY_DIR) + "/tools/quarnctl/quarnctl";
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of `words`, which must therefore stay unchanged until the
    // spawn; the closing null ends the list.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string in = (dir / "in").string(), out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolResult result;
    // Nothing ran, so the caller gets exit code -1 and two empty outputs.
    if (spawned != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and keeps -1, but what it wrote is still
    // read.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readFile(dir / "out");
    result.err = readFile(dir / "err");
    return result;
}

} // namespace quarntest
