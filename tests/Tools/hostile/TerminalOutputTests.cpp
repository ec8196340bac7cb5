#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FakeOllama.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

extern char** environ;

namespace {

using nlohmann::json;

// Runs quarnctl with its standard output and standard error on a pseudo-terminal in raw mode (no line-end
// translation) and returns all the terminal received.
std::string onTerminal(const std::vector<std::string>& arguments, const std::string& input = "") {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "in", input);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "(no terminal)";
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    termios mode{};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);

    std::string program = quarntest::quarnctlPath().string();
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(terminal);
    ::close(in);
    std::string shown;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0) {
            shown.append(buffer, static_cast<size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the program and its terminal are gone
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    return shown;
}

const std::string replacement = "\xEF\xBF\xBD";

TEST(TerminalOutput, ControlCharactersFromOutsideNeverReachTheTerminal) {
    // ESC (a screen clear), BEL, CR, DEL and the C1 CSI, with line feeds and tabs kept.
    std::string hostile = R"({"a":"x\u001b[2Jy\u0007z\r\nw\tv\u007f\u009b1m"})";
    EXPECT_EQ(onTerminal({"json", "text"}, hostile), "a: x" + replacement + "[2Jy" + replacement + "z" +
                                                         replacement + "\nw\tv" + replacement + replacement +
                                                         "1m\n");
    // Korean and other characters, and a C2 lead byte of printable characters, pass unchanged.
    EXPECT_EQ(onTerminal({"json", "text"}, R"({"a":"안녕 ± ©"})"), "a: 안녕 ± ©\n");
    // Pipes and files get the bytes as they are.
    EXPECT_EQ(quarntest::runQuarnctl({"json", "text"}, hostile).standardOutput,
              "a: x\x1b[2Jy\az\r\nw\tv\x7f\xc2\x9b"
              "1m\n");
}

TEST(TerminalOutput, AModelsAnswerCannotDriveTheTerminal) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels(
        {"m", "qwen3.5:9b"},
        json{{"chat", json::array({{{"content", {"안녕\u001b]0;pwned\u0007", "하세요\u001b[2J"}}}})}}));
    auto shown = onTerminal({"chat", "--base", server.baseURL(), "--model", "m", "인사"});
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\a'), std::string::npos) << shown;
    EXPECT_EQ(
        shown.rfind("안녕" + replacement + "]0;pwned" + replacement + "하세요" + replacement + "[2J\n", 0),
        0u)
        << shown;
    // So is a child's output passed on by `run`.
    EXPECT_EQ(onTerminal({"run", "--", "/usr/bin/printf", "a\\033[2Jb\\n"}),
              "a" + replacement + "[2Jb\nstatus 0\n");
    // Errors go to the terminal too: a file name with an escape in it is shown harmless.
    auto error = onTerminal({"fields", "/nonexistent/\x1b[31mred"});
    EXPECT_EQ(error, "quarnctl: /nonexistent/" + replacement + "[31mred 파일이 없다\n");
}

} // namespace
