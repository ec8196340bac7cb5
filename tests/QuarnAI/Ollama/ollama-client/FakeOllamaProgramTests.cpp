/*
 * Starts the fake-ollama program as a real process and checks its command line, its first line of
 * output, its exit codes and what OllamaClient reads from it. Child owns the process and the read
 * ends of its two pipes. The serving tests ask for port 0, so the system picks a free one;
 * firstLine() therefore has to deliver the port before recordedClient() can record the child and
 * build a client for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "common/TempDir.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace quarn;

namespace {

const std::string program = std::string(QUARN_BINARY_DIR) + "/tools/fake-ollama/fake-ollama";

// The program as a child with its standard output and error piped; killed with SIGTERM at scope end.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {}) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe descriptors out of the spawned program. The copies
        // that adddup2 puts on standard output and error do not carry the flag, so they survive
        // the exec.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        // argv and envp hold pointers into the strings of all and environment, so those vectors
        // must not grow or go away before posix_spawn returns. Both arrays have to end in a null
        // pointer.
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = extraEnvironment;
        for (char** entry = environ; *entry; ++entry) {
            // An OLLAMA_HOST inherited from the developer's shell is dropped, so the child sees
            // the variable only if the test passes it.
            if (std::string_view(*entry).starts_with("OLLAMA_HOST=")) continue;
            environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // In a process group of its own, as the runtime launches a server.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copies of the write ends. While one stays open, a read
        // reports no end of file after the child exits, and firstLine() would wait out its whole
        // deadline.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0) throw std::runtime_error("spawn failed");
    }

    ~Child() {
        // Once wait() has reaped the child, its pid may belong to another process, so no signal is
        // sent then. Otherwise the wait after SIGTERM keeps a zombie from staying behind.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            wait();
        }
        close(out_);
        close(err_);
    }

    // The first line of standard output (or error), waiting up to 20 s.
    std::optional<std::string> firstLine(bool fromError = false) {
        int fd = fromError ? err_ : out_;
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd, POLLIN, 0};
            // A 200 ms timeout leads back to the deadline check, so a silent child cannot block
            // the loop.
            if (poll(&entry, 1, 200) <= 0) continue;
            char c;
            // Reading one byte at a time leaves whatever follows the newline in the pipe. End of
            // file before a newline gives nullopt, and the partial line is dropped.
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return text;
            text += c;
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }

    // Blocks without a time limit until the child ends. A child ended by a signal gives 128 plus
    // its number, so SIGTERM (15) gives 143, distinct from the codes 0 and 2 expected below.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

// A client of a core folder that recorded the child as its server on the port, as a runtime records what it
// launches: the client speaks to no other program.
OllamaClient recordedClient(const quarntest::TempDir& dir, const Child& child, const std::string& port) {
    const auto core = dir / "core";
    // The result is kept in a named variable so that it lasts to the end of the function, covering
    // both the recording and the construction of the client.
    auto bound = CoreStore::rootOverride.bind(core);
    // stoi throws if the text does not start with a number, so port has to be the port itself and
    // not a whole log line.
    OllamaServerRecord::add(OllamaServerRecord::launched(child.pid(), std::stoi(port), false));
    return OllamaClient("http://127.0.0.1:" + port);
}

TEST(FakeOllamaProgram, ServesAScriptOnAnEphemeralPort) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "script.json",
                         R"({"version":"9.9.9","models":[{"name":"qwen3:8b","size":5}]})");
    // Declared after dir, so it is destroyed first: the process has stopped before the folder with
    // its script is removed.
    Child child({"--port", "0", "--script", (dir / "script.json").string()});
    auto port = child.firstLine();
    ASSERT_TRUE(port);
    auto client = recordedClient(dir, child, *port);
    EXPECT_EQ(client.version(), "9.9.9");
    EXPECT_EQ(client.models().at(0).name, "qwen3:8b");
}

TEST(FakeOllamaProgram, ServeTakesItsAddressFromOllamaHost) {
    Child child({"serve"}, {"OLLAMA_HOST=127.0.0.1:0"});
    auto line = child.firstLine(true);
    ASSERT_TRUE(line);
    const std::string prefix = "Listening on 127.0.0.1:";
    ASSERT_TRUE(line->starts_with(prefix)) << *line;
    // Takes the text between the prefix and the next space. The prefix has 23 characters, so for a
    // port 4321 followed by a space find gives 27 and substr(23, 4) yields "4321".
    std::string port = line->substr(prefix.size(), line->find(' ', prefix.size()) - prefix.size());
    quarntest::TempDir dir;
    auto client = recordedClient(dir, child, port);
    // With no script the server reports the same version that --version prints.
    EXPECT_EQ(client.version(), "0.40.6");
}

TEST(FakeOllamaProgram, VersionAndRefusals) {
    for (const char* flag : {"--version", "-v"}) {
        Child child({flag});
        EXPECT_EQ(child.firstLine(), "ollama version is 0.40.6");
        EXPECT_EQ(child.wait(), 0);
    }
    Child elsewhere({"serve"}, {"OLLAMA_HOST=0.0.0.0:0"});
    // No signal is sent before this wait, so the program has to refuse the address and exit by
    // itself; if it went on serving, the test would hang here.
    EXPECT_EQ(elsewhere.wait(), 2);
    Child badScript({"--script", "/nonexistent/script.json"});
    EXPECT_EQ(badScript.wait(), 2);
}

} // namespace
