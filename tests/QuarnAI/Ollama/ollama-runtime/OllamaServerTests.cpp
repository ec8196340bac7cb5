#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/SandboxProfile.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"
#include "common/RunProgram.h"

using namespace quarn;
using namespace ollamatest;
using fakeollama::FakeOllama;
using quarntest::readFile;
using quarntest::writeFile;
using State = OllamaRuntime::ServerState;

namespace {

// The variables a process was started with.
std::map<std::string, std::string> environmentOf(pid_t pid) {
    // The kernel exposes the block as `NAME=value` entries separated by NUL bytes, hence the
    // binary read of the whole file and the search for '\0' instead of lines. If the file cannot
    // be opened the text is empty and so is the map.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> variables;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        // A last entry without a closing NUL runs to the end of the text; `start` then lands one
        // past the size and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        // Splits at the first '=' only, so a value may contain more of them: `A=b=c` gives `A`
        // with `b=c`. An entry without '=' is dropped.
        auto equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        start = end + 1;
    }
    return variables;
}

// Finds servers by the file they run, not by name or pid, so a copy of the same program in another
// folder does not count. The installed path is made canonical first because it is compared as
// plain text with the path of the process.
std::vector<pid_t> managedProcesses() {
    std::string managed = fs::weakly_canonical(OllamaRuntime::executable()).string();
    return ProcessTable::pids([&](pid_t pid) { return ProcessTable::path(pid) == managed; });
}

// A program that is not Ollama holding a loopback port: a plain listener (without SO_REUSEPORT, which the
// test servers set and which would let a second server share the port) that answers every request with
// text.
class ForeignListener {
  public:
    // Binds port 0, which lets the kernel pick a free port, and reads the choice back with
    // `getsockname`. The socket is already listening when the constructor returns, so a server
    // launched afterwards finds the port taken. Any failing step throws before the thread exists.
    ForeignListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 16) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("foreign listener could not listen");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because `serve` uses `socket_` at once.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits until the thread no longer uses
    // the socket, and only then is the descriptor closed. Closing it first could leave the thread
    // polling a number that has been given to another file.
    ~ForeignListener() {
        stopping_ = true;
        thread_.join();
        ::close(socket_);
    }
    int port() const { return port_; }
    int answered() const { return answered_; }

  private:
    void serve() {
        while (!stopping_) {
            pollfd entry{socket_, POLLIN, 0};
            // The 50 ms limit is what lets the loop see `stopping_` again when nobody connects;
            // without it the join in the destructor could wait forever.
            if (::poll(&entry, 1, 50) <= 0) continue;
            int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            char buffer[4096];
            // The request is read but not looked at. Reading it before the close matters, since
            // closing a TCP socket with unread input can reset the connection and lose the reply.
            ssize_t ignored = ::recv(connection, buffer, sizeof buffer, 0);
            (void)ignored;
            static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                             "5\r\nConnection: close\r\n\r\nhello";
            // MSG_NOSIGNAL turns a client that has already hung up into a failed send; otherwise
            // SIGPIPE could end the whole test process.
            ignored = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
            // Counts connections handled, whether or not the reply arrived.
            ++answered_;
        }
    }

    int socket_ = -1;
    int port_ = 0;
    // Both atomics are shared between the test's thread and the serving thread; `socket_` and
    // `port_` are set before the thread starts and not changed after.
    std::atomic<bool> stopping_ = false;
    std::atomic<int> answered_ = 0;
    std::thread thread_;
};

// Adds to the common runtime fixture what the server tests need: a port to launch on, a way to
// install an arbitrary shell script as the server, and shell quoting for paths written into such
// scripts.
class OllamaServerTest : public RuntimeTest {
  protected:
    // A free loopback port for a server the runtime launches.
    static int freePort() {
        quarntest::ClosedPort port;
        return port.port();
    }

    // Puts `script` in place of the installed executable and marks the installation complete.
    static void installScript(const std::string& script) {
        // Both parts are needed: an executable file, and the version file that makes
        // `installedVersion()` return a value. A failing ASSERT returns from this helper only; the
        // calling test goes on.
        writeFile(OllamaRuntime::executable(), script);
        fs::permissions(OllamaRuntime::executable(), fs::perms(0755));
        writeFile(CoreStore::ollamaVersionFile(), "0.40.6");
        ASSERT_TRUE(OllamaRuntime::installedVersion());
    }

    // Single quotes keep spaces and `$` in a path literal for the shell. The path itself must not
    // contain a single quote.
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
};

// Follows one ordinary launch from stopped to running and back, checking after each step that the
// observable fields, the pid file and the real process agree.
TEST_F(OllamaServerTest, StartsTheInstalledServerWithItsOwnEnvironmentAndStopsIt) {
    installStandIn();
    int port = freePort();
    auto& made = makeRuntime(fastOptions(port));
    EXPECT_EQ(made.installState().get(), OllamaRuntime::Install::managed);
    EXPECT_EQ(made.serverState().get(), State::stopped());

    auto task = onMain([&] { return made.start(); });
    ASSERT_EQ(failureOf(task), "(no error)");
    EXPECT_EQ(made.serverState().get(), State::running("0.40.6"));
    EXPECT_EQ(made.serverVersion().get(), "0.40.6");
    EXPECT_FALSE(made.serverIsExternal().get());
    EXPECT_TRUE(made.isRunning());

    auto pid = onMain([&] { return made.serverPID(); });
    ASSERT_TRUE(pid);
    // The file holds the bare decimal pid, with no newline; the exact comparison would fail on any
    // extra byte.
    EXPECT_EQ(readFile(CoreStore::ollamaPidFile()), std::to_string(*pid));
    EXPECT_EQ(OllamaRuntime::recordedServer(), pid);
    EXPECT_EQ(ProcessTable::path(*pid), fs::weakly_canonical(OllamaRuntime::executable()).string());

    auto environment = environmentOf(*pid);
    // The map is compared whole, so a variable leaking in from the environment of the test run
    // fails the check just as a missing one does. A new server variable has to be added here too.
    std::map<std::string, std::string> expected{
        {"HOME", (root / "ollama" / "home").string()},
        {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
        {"LANG", "en_US.UTF-8"},
        {"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)},
        {"OLLAMA_MODELS", (root / "ollama" / "models").string()},
        {"OLLAMA_CONTEXT_LENGTH", "65536"},
        {"OLLAMA_KEEP_ALIVE", "30m"},
        {"OLLAMA_FLASH_ATTENTION", "1"},
        {"OLLAMA_KV_CACHE_TYPE", "q8_0"},
        {"OLLAMA_NOPRUNE", "1"},
        {"OLLAMA_MAX_LOADED_MODELS", "3"},
        {"OLLAMA_NO_CLOUD", "1"},
    };
    EXPECT_EQ(environment, expected);
    // Ties the function that computes the environment to what the live process really received.
    EXPECT_EQ(OllamaRuntime::serverEnvironment(port), expected);
    EXPECT_TRUE(fs::is_directory(CoreStore::ollamaHomeFolder()));
    EXPECT_TRUE(fs::is_directory(CoreStore::ollamaModelsFolder()));

    // The stop has to be complete on return: process ended, pid file removed and fields reset. The
    // log is left behind and is read afterwards.
    onMain([&] { made.stopServer(); });
    EXPECT_FALSE(ProcessTable::isAlive(*pid));
    EXPECT_FALSE(fs::exists(CoreStore::ollamaPidFile()));
    EXPECT_EQ(made.serverState().get(), State::stopped());
    EXPECT_EQ(made.serverVersion().get(), std::nullopt);
    EXPECT_EQ(onMain([&] { return made.serverPID(); }), std::nullopt);
    EXPECT_NE(readFile(CoreStore::ollamaLogFile()).find("ollama serve"), std::string::npos);
}

// Runs every stage on one runtime: download and unpack, launch, pull a model, list it, chat,
// delete it, stop. Each stage depends on the one before, so the early steps use ASSERT to end the
// test where the chain breaks.
TEST_F(OllamaServerTest, TheWholeRoadFromArchiveToAnswerAndBack) {
    int port = freePort();
    files = std::make_unique<FileServer>();
    files->add("ollama.tgz", standInArchive().file);
    auto options = fastOptions(port, pinFor(standInArchive(), files->url("ollama.tgz")));
    auto& made = makeRuntime(options);

    ASSERT_EQ(failureOf(onMain([&] { return made.install(); })), "(no error)");
    ASSERT_EQ(failureOf(onMain([&] { return made.start(); })), "(no error)");

    std::vector<std::string> statuses;
    // The callback writes into a local vector by reference, so `statuses` is examined only after
    // `failureOf` has the outcome of the pull. An event without a status is recorded as an empty
    // string.
    auto pull = onMain([&] {
        return made.pull("qwen3:0.6b", [&](const OllamaAPI::PullEvent& event) {
            statuses.push_back(event.status.value_or(""));
        });
    });
    ASSERT_EQ(failureOf(pull), "(no error)");
    // Has to hold before `back()`, which is undefined on an empty vector.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "success");

    auto models = onMain([&] { return made.models(); }).get();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "qwen3:0.6b");

    auto reply = onMain([&] {
        return made.post("api/chat",
                         JSONValue::Object{{"model", "qwen3:0.6b"},
                                           {"stream", false},
                                           {"messages", JSONValue::array({JSONValue::object(
                                                            {{"role", "user"}, {"content", "안녕"}})})}});
    });
    // The fake server's answer carries the user's text, which shows that Korean UTF-8 survives the
    // request and the reply.
    EXPECT_NE(reply.get().find("안녕"), std::string::npos) << reply.get();

    ASSERT_EQ(failureOf(onMain([&] { return made.deleteModel("qwen3:0.6b"); })), "(no error)");
    EXPECT_TRUE(onMain([&] { return made.models(); }).get().empty());

    // Taken before the stop, because `serverPID()` is empty afterwards and the process could no
    // longer be checked.
    auto pid = onMain([&] { return made.serverPID(); });
    ASSERT_TRUE(pid);
    onMain([&] { made.stopServer(); });
    EXPECT_FALSE(ProcessTable::isAlive(*pid));
    // Asks the port directly, past the runtime: no version means that nothing answers there any
    // more.
    EXPECT_FALSE(OllamaClient("http://127.0.0.1:" + std::to_string(port)).version());
}

TEST_F(OllamaServerTest, ConcurrentStartsShareOneLaunch) {
    installStandIn();
    auto& made = makeRuntime(fastOptions(freePort()));
    // Both calls sit back to back in one `onMain` block, so the second comes while the first is
    // still under way. Equal tasks mean that the second caller was handed the first one's task.
    auto [first, second] = onMain([&] {
        auto first = made.start();
        auto second = made.start();
        return std::pair(first, second);
    });
    EXPECT_TRUE(first == second);
    EXPECT_EQ(failureOf(first), "(no error)");
    EXPECT_EQ(failureOf(second), "(no error)");
    EXPECT_EQ(managedProcesses().size(), 1u);

    // A finished start is not remembered: the next one probes again, finds the server and launches nothing.
    auto third = onMain([&] { return made.start(); });
    EXPECT_FALSE(third == first);
    EXPECT_EQ(failureOf(third), "(no error)");
    EXPECT_EQ(managedProcesses().size(), 1u);
    // The third start found a server by probing, yet it is this runtime's own child, so it must
    // not be taken for an external one.
    EXPECT_FALSE(made.serverIsExternal().get());
}

// Nothing is installed here, so the start can only succeed by adopting the answering server. An
// adopted server has no pid and no pid file, as the runtime did not launch it.
TEST_F(OllamaServerTest, AServerAlreadyAnsweringIsAdoptedAndLeftRunning) {
    FakeOllama external;
    auto& made = makeRuntime(fastOptions(external.port()));
    ASSERT_EQ(failureOf(onMain([&] { return made.start(); })), "(no error)");
    EXPECT_EQ(made.serverState().get(), State::running("0.40.6"));
    EXPECT_TRUE(made.serverIsExternal().get());
    EXPECT_EQ(onMain([&] { return made.serverPID(); }), std::nullopt);
    EXPECT_FALSE(fs::exists(CoreStore::ollamaPidFile()));

    onMain([&] { made.stopServer(); });
    // For an adopted server the stop resets the state only: the external flag stays set, and the
    // last check shows the server still answering.
    EXPECT_EQ(made.serverState().get(), State::stopped());
    EXPECT_TRUE(made.serverIsExternal().get());
    EXPECT_EQ(OllamaClient(external.baseURL()).version(), "0.40.6");
}

TEST_F(OllamaServerTest, AnotherVersionOnThePortFailsWithThePortMessage) {
    installStandIn();
    FakeOllama other(nlohmann::json{{"version", "0.39.1"}});
    auto& made = makeRuntime(fastOptions(other.port()));
    // The particle follows the port number as it is read (11534를, 8080을).
    std::string message = "포트 " +
                          quarn::withParticle(std::to_string(other.port()), quarn::Particle::object) +
                          " 다른 Ollama(0.39.1)가 쓰고 있다";
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })), message);
    // Here the state carries the same full text as the error, unlike the timeout and early-end
    // failures, whose state holds a shorter text.
    EXPECT_EQ(made.serverState().get(), State::failed(message));
    EXPECT_EQ(made.serverVersion().get(), std::nullopt);
    EXPECT_TRUE(managedProcesses().empty());
    EXPECT_FALSE(fs::exists(CoreStore::ollamaPidFile()));
}

TEST_F(OllamaServerTest, NothingInstalledAndNothingAnswering) {
    auto& made = makeRuntime(fastOptions(freePort()));
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })), "Ollama가 아직 설치되지 않았다");
    // A missing installation fails the task but leaves the state `stopped`, not `failed`.
    EXPECT_EQ(made.serverState().get(), State::stopped());

    // Without a launched child a stop only resets the fields.
    onMain([&] { made.stopServer(); });
    EXPECT_EQ(made.serverState().get(), State::stopped());
    EXPECT_EQ(made.serverVersion().get(), std::nullopt);
}

// A program that cannot start (the server here, or the sandbox launcher in front of it) is named with why.
TEST_F(OllamaServerTest, AProgramThatCannotStartIsNamed) {
    // The script file exists and is executable, but its interpreter does not, so the exec fails
    // with "no such file". The message names the installed executable, not the interpreter.
    installScript("#!/nonexistent/interpreter\n");
    auto& made = makeRuntime(fastOptions(freePort()));
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })),
              "Ollama를 띄우지 못했다 — " + OllamaRuntime::executable().string() + ": 파일이나 폴더가 없다");
    // A launch that failed must leave no record behind for a later cleanup to act on.
    EXPECT_TRUE(OllamaRuntime::recordedServers().empty());
    EXPECT_FALSE(fs::exists(CoreStore::ollamaPidFile()));
}

// A server that never answers its version: the start gives up after the probes and terminates it.
TEST_F(OllamaServerTest, AServerThatNeverAnswersTimesOut) {
    auto release = dir / "silent";
    // With `exec` the shell is replaced by `sleep`, so the recorded pid is the sleeping process
    // itself and ending that pid leaves no child behind.
    writeFile(release / "bin" / "ollama", "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(release / "bin" / "ollama", fs::perms(0755));
    writeFile(release / "lib" / "ollama" / "libggml-base.so", "x");
    auto archive = pack(release, dir / "silent.tgz");
    files = std::make_unique<FileServer>();
    files->add("silent.tgz", archive.file);
    auto pin = pinFor(archive, files->url("silent.tgz"));
    pin.executableDigest = Downloader::fileDigest(release / "bin" / "ollama");
    OllamaRuntime::InstallOptions installer{pin, [](const fs::path&) { return std::optional<int64_t>(); }};
    OllamaRuntime::install(nullptr, installer);

    auto options = fastOptions(freePort(), pin);
    // Five probes with 10 ms between them give up after roughly 50 ms of pauses. The expected
    // message still says 20 seconds, because its text does not follow these options.
    options.probeCount = 5;
    options.probePause = std::chrono::milliseconds(10);
    auto& made = makeRuntime(options);
    auto task = onMain([&] { return made.start(); });
    EXPECT_EQ(failureOf(task),
              "Ollama가 20초 안에 뜨지 않았다 — " + CoreStore::ollamaLogFile().string() + "를 보세요");
    // The state keeps only the sentence; the hint at the log file belongs to the error alone.
    EXPECT_EQ(made.serverState().get(), State::failed("Ollama가 20초 안에 뜨지 않았다"));
    // The pid file is still there after the timeout, which is how the test learns which process to
    // watch. Its end may come slightly after the task fails, hence `eventually`.
    auto pid = std::stoi(readFile(CoreStore::ollamaPidFile()));
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(pid); }));

    // The failed attempt is gone: the next call runs the whole start again.
    auto again = onMain([&] { return made.start(); });
    EXPECT_FALSE(again == task);
    EXPECT_NE(failureOf(again), "(no error)");
}

// Something that is not Ollama holds the port: the launched server cannot listen and ends, which the start
// reports at once with the server's last line (the probes would wait for many minutes).
TEST_F(OllamaServerTest, AForeignProgramOnThePort) {
    installStandIn();
    ForeignListener foreign;
    // The listener answers "hello", which is no Ollama version, so the runtime neither adopts it
    // nor reports another version; it launches its own server, which then fails to bind.
    auto options = fastOptions(foreign.port());
    // 100,000 probes 25 ms apart would take about 2,500 seconds, some 42 minutes. The test can
    // only finish in reasonable time if the end of the child cuts the probing short.
    options.probeCount = 100'000;
    options.probePause = std::chrono::milliseconds(25);
    auto& made = makeRuntime(options);
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })),
              "Ollama가 시작하자마자 끝났다(종료 상태 1): fake-ollama: cannot bind 127.0.0.1:" +
                  std::to_string(foreign.port()) + " — " + CoreStore::ollamaLogFile().string() + "를 보세요");
    EXPECT_EQ(made.serverState().get(), State::failed("Ollama가 시작하자마자 끝났다"));
    // Shows that the runtime did ask the port and got the foreign answer.
    EXPECT_GE(foreign.answered(), 1);
    EXPECT_NE(readFile(CoreStore::ollamaLogFile()).find("fake-ollama"), std::string::npos)
        << "the launched server said why it could not listen";
    EXPECT_TRUE(eventually([&] { return managedProcesses().empty(); }));
}

TEST_F(OllamaServerTest, StopAlsoEndsTheRunnersTheServerStarted) {
    // A server that starts a runner of its own before it serves.
    auto runnerFile = dir / "runner.pid";
    // `$!` is the pid of the background `sleep`. The `exec` then turns the shell into the fake
    // server under the same pid, so `sleep` becomes a direct child of the server that the runtime
    // knows.
    installScript("#!/bin/sh\nsleep 60 &\necho $! > " + quoted(runnerFile) + "\nexec " +
                  quoted(fakeOllamaProgram()) + " serve\n");
    auto& made = makeRuntime(fastOptions(freePort()));
    ASSERT_EQ(failureOf(onMain([&] { return made.start(); })), "(no error)");
    auto server = onMain([&] { return made.serverPID(); });
    ASSERT_TRUE(server);
    // `stoi` stops at the newline that `echo` wrote.
    pid_t runner = std::stoi(readFile(runnerFile));
    EXPECT_EQ(ProcessTable::parent(runner), server);

    onMain([&] { made.stopServer(); });
    // The server must be gone when the stop returns, while the runner is given a moment more.
    EXPECT_FALSE(ProcessTable::isAlive(*server));
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(runner); }));
    // Keeps a runner from outliving the test when the expectation above has failed.
    if (ProcessTable::isAlive(runner)) ::kill(runner, SIGKILL);
}

// While a launched server has not answered yet, a refresh that finds nothing leaves `starting`; a cancelled
// start stays there too, with its server still running.
TEST_F(OllamaServerTest, RefreshAndCancellationLeaveAStartInProgress) {
    // This server stays alive but opens no port, so the start keeps probing and remains unfinished
    // for the steps below.
    installScript("#!/bin/sh\nexec sleep 60\n");
    auto& made = makeRuntime(fastOptions(freePort()));
    auto task = onMain([&] { return made.start(); });
    ASSERT_TRUE(eventually([&] { return made.serverState().get() == State::starting(); }));

    ASSERT_EQ(failureOf(onMain([&] { return made.refresh(); })), "(no error)");
    EXPECT_EQ(made.serverState().get(), State::starting());
    // The refresh must not complete or abort the start that is still running.
    EXPECT_FALSE(task.isReady());

    // Cancelling gives up the wait, not the server: the task throws, while the state and the
    // process stay as they were.
    task.cancel();
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_EQ(made.serverState().get(), State::starting());
    auto server = onMain([&] { return made.serverPID(); });
    ASSERT_TRUE(server);
    EXPECT_TRUE(ProcessTable::isAlive(*server));
}

TEST_F(OllamaServerTest, StopLeavesAPidFileAnotherApplicationWrote) {
    installStandIn();
    auto& made = makeRuntime(fastOptions(freePort()));
    ASSERT_EQ(failureOf(onMain([&] { return made.start(); })), "(no error)");
    // Replaces the record with the pid of this test, a live process that does not run the
    // installed executable. A pid counts as a recorded server only if its program matches too.
    writeAtomically(CoreStore::ollamaPidFile(), std::to_string(::getpid()));
    EXPECT_EQ(OllamaRuntime::recordedServer(), std::nullopt) << "this test is not the installed server";
    onMain([&] { made.stopServer(); });
    // The runtime still ends its own child, which it knows without the file, but removes the file
    // only if it names that child.
    EXPECT_EQ(readFile(CoreStore::ollamaPidFile()), std::to_string(::getpid()));
    EXPECT_TRUE(managedProcesses().empty());
}

// Sets up three servers that differ in one trait each: `stale` runs the installed executable and
// has lost its parent, `foreign` is orphaned but runs from another folder, and `sibling` runs the
// installed executable under a living parent. Only the first may be ended.
TEST_F(OllamaServerTest, StaleCleanupTakesOnlyOrphansOfTheInstalledExecutable) {
    installStandIn();
    // A copy of the same program outside the installation, orphaned the same way.
    auto elsewhere = releaseFolder(dir / "elsewhere", fakeOllamaProgram()) / "bin" / "ollama";
    // The program path is passed as `$0`, so it needs no quoting inside the command. The server's
    // own output goes to /dev/null, which leaves the pid from `echo $!` as all that reaches
    // `standardOutput`. Port 0 in OLLAMA_HOST keeps the servers from competing for one port.
    auto orphan = [&](const fs::path& program) {
        // The shell starts the server in the background and ends at once, so the server is re-parented.
        auto result =
            quarntest::runProgram("/bin/sh", {"-c", "\"$0\" serve >/dev/null 2>&1 & echo $!", program},
                                  {{"OLLAMA_HOST", "127.0.0.1:0"}});
        EXPECT_EQ(result.exitCode, 0);
        return static_cast<pid_t>(std::stoi(result.standardOutput));
    };
    pid_t stale = orphan(OllamaRuntime::executable());
    pid_t foreign = orphan(elsewhere);

    // A managed server whose parent (this test) still runs, as a sibling application's would.
    ChildProcess::Options childOptions;
    childOptions.environment = Environment{{"OLLAMA_HOST", "127.0.0.1:0"}};
    ChildProcess sibling("sibling", OllamaRuntime::executable(), {"serve"}, childOptions);
    sibling.start();
    writeAtomically(CoreStore::ollamaPidFile(), std::to_string(stale));

    auto adopters = ProcessTable::adopters();
    // A process counts as adopted when its parent is one of those that take in orphans. One that
    // has already ended has no parent and gives false.
    auto adopted = [&](pid_t pid) {
        auto parent = ProcessTable::parent(pid);
        return parent && std::find(adopters.begin(), adopters.end(), *parent) != adopters.end();
    };
    ASSERT_TRUE(eventually([&] { return adopted(stale) && adopted(foreign); }));
    // Unrecorded orphans count as strays only when PID 1 took them in (a subreaper's are found by record).
    if (ProcessTable::parent(stale) != 1) GTEST_SKIP() << "orphans go to a subreaper on this machine";
    // Between fork and exec the background process is still the shell, so its path is not yet the
    // installed one. Cleaning up in that moment would miss it.
    ASSERT_TRUE(eventually([&] {
        return ProcessTable::path(stale) == fs::weakly_canonical(OllamaRuntime::executable()).string();
    }));

    OllamaRuntime::removeStaleFiles(std::chrono::milliseconds(1000));
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(stale); }));
    EXPECT_TRUE(ProcessTable::isAlive(foreign));
    EXPECT_TRUE(sibling.isRunning());
    EXPECT_FALSE(fs::exists(CoreStore::ollamaPidFile()));

    // The two survivors were started by this test, so it has to end them itself.
    sibling.terminate();
    ProcessTable::terminate({foreign}, std::chrono::milliseconds(1000));
}

TEST_F(OllamaServerTest, StaleCleanupAlsoTakesTheRunnersOfAnOrphan) {
    // The installed executable is a shell here, so that an orphaned server can start a runner from the
    // same executable. The runner blocks in opening a pipe that nobody writes to.
    fs::create_directories(OllamaRuntime::executable().parent_path());
    // `copy_file` follows a symbolic link and writes a regular file, so the shell started from
    // here has the installed path as its own program path.
    fs::copy_file("/bin/sh", OllamaRuntime::executable());
    fs::permissions(OllamaRuntime::executable(), fs::perms(0755));
    auto hold = dir / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    auto runnerScript = dir / "runner.sh";
    writeFile(runnerScript, "read line < " + quoted(hold) + "\nexit 0\n");
    auto runnerFile = dir / "runner.pid";
    auto serverScript = dir / "server.sh";
    // The script gets the installed executable as `$1` and runs the runner script with it in the
    // background, so server and runner share one program path. `wait` keeps the server alive as
    // the runner's parent.
    writeFile(serverScript,
              "\"$1\" " + quoted(runnerScript) + " &\necho $! > " + quoted(runnerFile) + "\nwait\nexit 0\n");
    // `$0` is the installed executable and `$1` the server script; `$0` is passed again so that
    // the script receives it as its own `$1`.
    auto started = quarntest::runProgram("/bin/sh", {"-c", "\"$0\" \"$1\" \"$0\" >/dev/null 2>&1 & echo $!",
                                                     OllamaRuntime::executable(), serverScript});
    ASSERT_EQ(started.exitCode, 0);
    pid_t orphan = std::stoi(started.standardOutput);

    const std::string managed = fs::weakly_canonical(OllamaRuntime::executable()).string();
    auto adopters = ProcessTable::adopters();
    pid_t runner = 0;
    // Waits until the whole arrangement stands: the server is adopted, the runner's pid is
    // recorded, and the runner has become the installed program under that server.
    ASSERT_TRUE(eventually([&] {
        auto parent = ProcessTable::parent(orphan);
        if (!parent || std::find(adopters.begin(), adopters.end(), *parent) == adopters.end()) return false;
        std::string text = readFile(runnerFile);
        // The closing newline marks a complete write; without this check a pid such as 1234 could
        // be read as 12.
        if (text.empty() || text.back() != '\n') return false;
        runner = std::stoi(text);
        return ProcessTable::path(runner) == managed && ProcessTable::parent(runner) == orphan;
    }));
    if (ProcessTable::parent(orphan) != 1) GTEST_SKIP() << "orphans go to a subreaper on this machine";

    OllamaRuntime::removeStaleFiles(std::chrono::milliseconds(1000));
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(orphan); }));
    // The runner was never an orphan itself while its server lived, so a cleanup that looked only
    // at orphaned processes would leave it behind.
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(runner); }));
}

// A server that ends at once (an unreadable profile, a taken port) fails the start at once, with its last
// line; the probes, set here to wait for many minutes, are not waited out.
TEST_F(OllamaServerTest, AServerThatEndsAtOnceFailsTheStartAtOnce) {
    // One line goes to standard output and a later one to standard error. The message must quote
    // only the last, together with exit status 3.
    installScript("#!/bin/sh\necho starting\necho 'Error: could not read the profile' >&2\nexit 3\n");
    auto options = fastOptions(freePort());
    // 100,000 probes 100 ms apart would come to 10,000 seconds, nearly three hours.
    options.probeCount = 100'000;
    options.probePause = std::chrono::milliseconds(100);
    auto& made = makeRuntime(options);
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })),
              "Ollama가 시작하자마자 끝났다(종료 상태 3): Error: could not read the profile — " +
                  CoreStore::ollamaLogFile().string() + "를 보세요");
    EXPECT_EQ(made.serverState().get(), State::failed("Ollama가 시작하자마자 끝났다"));

    // A server that ends without printing leaves out the colon and the quoted line. It also shows
    // that exit status 0 counts as a failed start, and that the same runtime can try again after a
    // failure.
    installScript("#!/bin/sh\nexit 0\n");
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })),
              "Ollama가 시작하자마자 끝났다(종료 상태 0) — " + CoreStore::ollamaLogFile().string() +
                  "를 보세요");
}

// Under bubblewrap the launched process is the wrapper; a start that fails ends the server inside too.
TEST_F(OllamaServerTest, AFailedSandboxedStartEndsTheWholeGroup) {
    // The whole file system is visible read-only, with fresh /dev and /proc and a separate pid
    // namespace.
    std::vector<std::string> profile{"--ro-bind", "/",      "/",     "--dev",
                                     "/dev",      "--proc", "/proc", "--unshare-pid"};
    // Tries the same profile on `/bin/true` first, because some machines do not permit such
    // namespaces; the test is then skipped instead of failing.
    auto probe = ChildProcess::run("/usr/bin/bwrap", SandboxProfile::commandLine(profile, "/bin/true", {}));
    if (probe.status != 0) GTEST_SKIP() << "bubblewrap cannot run here: " << probe.output;
    std::string text;
    // The profile file holds one argument per line.
    for (const auto& argument : profile)
        text += argument + "\n";
    writeFile(dir / "sandbox.profile", text);
    // A server that never answers and ignores SIGTERM, as a hung one would.
    installScript("#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");
    ::setenv("QUARNCORE_CHILD_SANDBOX", (dir / "sandbox.profile").c_str(), 1);
    // The sandbox variable belongs to the whole process, so it is set before the start and removed
    // once the task has its outcome; otherwise later launches would be sandboxed as well.
    auto options = fastOptions(freePort());
    options.probeCount = 10;
    options.probePause = std::chrono::milliseconds(20);
    // The script ignores SIGTERM, so a polite request cannot end it. The short grace of half a
    // second keeps the test quick.
    options.killGrace = std::chrono::duration<double>(0.5);
    auto& made = makeRuntime(options);
    auto task = onMain([&] { return made.start(); });
    EXPECT_EQ(failureOf(task),
              "Ollama가 20초 안에 뜨지 않았다 — " + CoreStore::ollamaLogFile().string() + "를 보세요");
    ::unsetenv("QUARNCORE_CHILD_SANDBOX");
    // The recorded pid is that of the wrapper. Looking at this pid alone would miss a server still
    // running inside, so the check asks for every member of its group.
    pid_t launcher = std::stoi(readFile(CoreStore::ollamaPidFile()));
    EXPECT_TRUE(eventually([&] { return ProcessTable::members(launcher).empty(); }))
        << "the server in the sandbox was left running";
}

// Under a umask of 000 nothing the runtime creates may be written by group or others, and the log is the
// owner's alone.
TEST_F(OllamaServerTest, FoldersStayPrivateUnderAnOpenUmask) {
    // The umask belongs to the whole process. Until it is restored the test uses EXPECT, which
    // does not return, so a failed start cannot leave it open for the tests that follow.
    mode_t previous = ::umask(0);
    installStandIn();
    auto& made = makeRuntime(fastOptions(freePort()));
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })), "(no error)");
    onMain([&] { made.stopServer(); });
    ::umask(previous);

    size_t folders = 0;
    // The recursive iterator yields what lies below `root` but not `root` itself, so that is added
    // by hand.
    std::vector<fs::path> all{root};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        all.push_back(entry.path());
    for (const auto& path : all) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        // `lstat` does not follow links, and on Linux a symbolic link shows mode 0777 whatever it
        // points to, so links would fail the check without meaning anything.
        if (S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) ++folders;
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << path << " is writable by others";
    }
    // Guards against an empty pass: if the runtime had created nothing, the loop above would find
    // nothing to object to.
    EXPECT_GE(folders, 6u) << "core, ollama, bin, home, models, logs, state";
    // The log must be exactly 0600, which is stricter than the loop, where reading by others would
    // pass.
    EXPECT_EQ(fs::status(CoreStore::ollamaLogFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Here only group and others are ruled out; the owner's bits are left open.
    EXPECT_EQ(fs::status(CoreStore::ollamaServersFile()).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

} // namespace
