#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/ProcessTable.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"
#include "common/RunProgram.h"

extern char** environ;

using namespace quarn;
using namespace ollamatest;

namespace {

// quarnctl running in the background with its standard output piped.
class Background {
  public:
    Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            if (!variables.contains(text.substr(0, text.find('=')))) environment.push_back(text);
        }
        for (const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        std::vector<std::string> all{quarntest::quarnctlPath().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        int spawned = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        out_ = ends[0];
        if (spawned != 0) throw std::runtime_error("spawn failed");
    }

    ~Background() {
        if (!exited_) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        ::close(out_);
    }

    // The next line of standard output, waiting up to 30 s.
    std::optional<std::string> line() {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{out_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return text;
            text += c;
        }
        return std::nullopt;
    }

    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool exited_ = false;
};

class OllamaRuntimeCommandTest : public RuntimeTest {};

TEST_F(OllamaRuntimeCommandTest, InstallStartStatusAndStop) {
    const auto& archive = standInArchive();
    std::map<std::string, std::string> variables{
        {"QUARNCORE_HOME", root.string()},
        {"QUARN_OLLAMA_ARCHIVE_URL", archive.file.string()},
        {"QUARN_OLLAMA_ARCHIVE_SHA256", archive.sha256},
        {"QUARN_OLLAMA_ARCHIVE_BYTES", std::to_string(archive.bytes)},
        {"QUARN_OLLAMA_EXECUTABLE_SHA256", Downloader::fileDigest(fakeOllamaProgram())},
    };
    auto quarnctl = [&](const std::vector<std::string>& args) {
        return quarntest::runProgram(quarntest::quarnctlPath(), args, variables);
    };
    std::string port = std::to_string(quarntest::ClosedPort().port());
    std::string pidFile = (root / "ollama" / "serve.pid").string();

    auto before = quarnctl({"ollama-runtime", "--port", port, "status"});
    EXPECT_EQ(before.exitCode, 0);
    EXPECT_EQ(before.standardOutput,
              "install: none\nexecutable: " + (root / "ollama/bin/bin/ollama").string() +
                  "\nserver: no answer on 127.0.0.1:" + port + "\npid file: " + pidFile + " (absent)\n");

    auto installed = quarnctl({"ollama-runtime", "install"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.standardOutput.find("100% Ollama 0.40.6 설치됨\n"), std::string::npos)
        << installed.standardOutput;

    Background server({"ollama-runtime", "--port", port, "start"}, variables);
    auto announced = server.line();
    ASSERT_TRUE(announced);
    std::string prefix = "Ollama 0.40.6 serving on 127.0.0.1:" + port + ", pid ";
    ASSERT_TRUE(announced->starts_with(prefix)) << *announced;
    pid_t pid = std::stoi(announced->substr(prefix.size()));

    auto running = quarnctl({"ollama-runtime", "--port", port, "status"});
    EXPECT_NE(running.standardOutput.find("install: managed 0.40.6\n"), std::string::npos);
    EXPECT_NE(running.standardOutput.find("server: 0.40.6 on 127.0.0.1:" + port + "\n"), std::string::npos);
    EXPECT_NE(running.standardOutput.find("pid file: " + pidFile + " (" + std::to_string(pid) +
                                          ", the installed server)\n"),
              std::string::npos)
        << running.standardOutput;

    auto stopped = quarnctl({"ollama-runtime", "stop"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.standardOutput, "stopped Ollama (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_FALSE(ProcessTable::isAlive(pid));
    EXPECT_EQ(quarnctl({"ollama-runtime", "stop"}).standardOutput, "no managed server left running\n");
}

TEST_F(OllamaRuntimeCommandTest, StartWithoutAnInstallationSaysSo) {
    std::map<std::string, std::string> variables{{"QUARNCORE_HOME", root.string()}};
    auto result = quarntest::runProgram(
        quarntest::quarnctlPath(),
        {"ollama-runtime", "--port", std::to_string(quarntest::ClosedPort().port()), "start"}, variables);
    EXPECT_EQ(result.exitCode, 1);
}

} // namespace
