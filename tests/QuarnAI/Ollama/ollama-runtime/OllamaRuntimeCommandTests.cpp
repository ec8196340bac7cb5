#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/SandboxProfile.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

extern char** environ;

using namespace quarn;
using namespace ollamatest;

namespace {

class OllamaRuntimeCommandTest : public RuntimeTest {};

TEST_F(OllamaRuntimeCommandTest, InstallStartStatusAndStop) {
    const auto& archive = standInArchive();
    // The install takes a local archive in place of a download. The digest and size describe that
    // archive, and the executable's digest is that of the fake program inside it, so the values
    // agree with what gets installed.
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
    // start and status are given the same port, so that status asks the server that start
    // launched.
    std::string port = std::to_string(quarntest::ClosedPort().port());
    std::string pidFile = (root / "ollama" / "serve.pid").string();

    // Nothing is installed yet, and status still exits with 0: it reports the absence and names
    // the paths where things would be.
    auto before = quarnctl({"ollama-runtime", "--port", port, "status"});
    EXPECT_EQ(before.exitCode, 0);
    EXPECT_EQ(before.standardOutput,
              "install: none\nexecutable: " + (root / "ollama/bin/bin/ollama").string() +
                  "\nserver: no answer on 127.0.0.1:" + port + "\npid file: " + pidFile + " (absent)\n");

    auto installed = quarnctl({"ollama-runtime", "install"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.standardOutput.find("100% Ollama 0.40.6 설치됨\n"), std::string::npos)
        << installed.standardOutput;

    // start stays in the foreground for as long as its server runs, so it needs a Background; a
    // plain run would wait here until someone stopped the server.
    Background server({"ollama-runtime", "--port", port, "start"}, variables);
    auto announced = server.line();
    ASSERT_TRUE(announced);
    std::string prefix = "Ollama 0.40.6 serving on 127.0.0.1:" + port + ", pid ";
    ASSERT_TRUE(announced->starts_with(prefix)) << *announced;
    // stoi reads the digits after the prefix and stops at the first character that is not one.
    pid_t pid = std::stoi(announced->substr(prefix.size()));

    auto running = quarnctl({"ollama-runtime", "--port", port, "status"});
    EXPECT_NE(running.standardOutput.find("install: managed 0.40.6\n"), std::string::npos);
    EXPECT_NE(running.standardOutput.find("server: 0.40.6 on 127.0.0.1:" + port + "\n"), std::string::npos);
    EXPECT_NE(running.standardOutput.find("pid file: " + pidFile + " (" + std::to_string(pid) +
                                          ", the installed server)\n"),
              std::string::npos)
        << running.standardOutput;

    // stop is given no port and has to find the server without it.
    auto stopped = quarnctl({"ollama-runtime", "stop"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.standardOutput, "stopped Ollama (pid " + std::to_string(pid) + ")\n");
    // The starter ends with 0 when its server is stopped by another program: that is an ordinary
    // end for it, not a failure.
    EXPECT_EQ(server.wait(), 0);
    EXPECT_FALSE(ProcessTable::isAlive(pid));
    // Stopping again is harmless and says that nothing was left.
    EXPECT_EQ(quarnctl({"ollama-runtime", "stop"}).standardOutput, "no managed server left running\n");
}

TEST_F(OllamaRuntimeCommandTest, StartWithoutAnInstallationSaysSo) {
    std::map<std::string, std::string> variables{{"QUARNCORE_HOME", root.string()}};
    auto result = quarntest::runProgram(
        quarntest::quarnctlPath(),
        {"ollama-runtime", "--port", std::to_string(quarntest::ClosedPort().port()), "start"}, variables);
    EXPECT_EQ(result.exitCode, 1);
}

// MARK: - A server whose record cannot be kept

// How a row keeps the core folder's state from taking a record. A full or read-only folder is bubblewrap's
// mounts over the whole file system, in the started program's namespace only (which root cannot write
// past either); the others are laid out in place.
struct Unwritable {
    // Bubblewrap's mounts for the state folder, and a shell line run under them first.
    std::vector<std::string> mounts;
    std::string first;
};

// One way to keep the record from being written and the message it must lead to. Both functions
// receive the same state path, so the message can be checked down to the file it names.
struct UnrecordedCase {
    // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // Runs in the test process with the state folder already made. Changes in place happen here;
    // mounts are only returned, and take effect when the program is started.
    std::function<Unwritable(const fs::path& state)> layOut;
    // What the start says after "Ollama 서버 기록을 저장하지 못했다: ".
    std::function<std::string(const fs::path& state)> said;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const UnrecordedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnrecordedServerTest : public RuntimeTest, public testing::WithParamInterface<UnrecordedCase> {};

// Unrecorded, the launched server would be refused by every program of the core folder, its own launcher
// too: the start says which file could not be written and why, stops the server, and promises nothing of
// another try.
TEST_P(UnrecordedServerTest, TheStartSaysWhyAndStopsItsServer) {
    const auto& c = GetParam();
    // With no server installed, start would fail before it reached the record.
    installStandIn();
    const fs::path state = root / "state";
    fs::create_directories(state);
    // Laid out before the check for bubblewrap, because only a row that returns mounts depends on
    // it. The other rows run on machines without it too.
    const Unwritable unwritable = c.layOut(state);
    if (!unwritable.mounts.empty() && !quarntest::bubblewrapMissing().empty())
        GTEST_SKIP() << quarntest::bubblewrapMissing();
    const std::vector<std::string> start{quarntest::quarnctlPath().string(), "ollama-runtime", "--port",
                                         std::to_string(quarntest::ClosedPort().port()), "start"};
    const std::map<std::string, std::string> variables{{"QUARNCORE_HOME", root.string()}};
    quarntest::ProgramResult result;
    if (unwritable.mounts.empty()) {
        result = quarntest::runProgram(start[0], {start.begin() + 1, start.end()}, variables);
    } else {
        // Bubblewrap applies its mounts in the order given: the whole file system comes first,
        // then the row's mounts over the state folder. The other way round, the root mount would
        // hide them.
        std::vector<std::string> arguments{"--dev-bind", "/", "/"};
        arguments.insert(arguments.end(), unwritable.mounts.begin(), unwritable.mounts.end());
        // The last "sh" becomes $0 of the script and the start command becomes "$@". exec then
        // puts quarnctl in the shell's place, so the exit code seen is its own.
        arguments.insert(arguments.end(), {"--", "/bin/sh", "-c", unwritable.first + "\nexec \"$@\"", "sh"});
        arguments.insert(arguments.end(), start.begin(), start.end());
        result = quarntest::runProgram("/usr/bin/bwrap", arguments, variables);
    }
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 1);
    // The whole error output is compared, so a second message or a stray warning fails the row as
    // well.
    EXPECT_EQ(result.standardError, "quarnctl: Ollama 서버 기록을 저장하지 못했다: " + c.said(state) + "\n");
    // The word means "again"; the message must not suggest that another try would help.
    EXPECT_EQ(result.standardError.find("다시"), std::string::npos);
    // A server was launched, and nothing of it is left.
    EXPECT_NE(quarntest::readFile(CoreStore::ollamaLogFile()).find("\xE2\x80\x94 ollama serve start "),
              std::string::npos);
    // Polled, because a process that has been ended can stay in the process table for a moment.
    EXPECT_TRUE(eventually([&] { return processesUnder(root).empty(); }));
    // symlink_status does not follow links, so even a dangling link in the pid file's place would
    // count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(CoreStore::ollamaPidFile())));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnrecordedServerTest,
    testing::Values(
        UnrecordedCase{"aFullDisk",
                       [](const fs::path& state) {
                           // A file system of 65536 bytes holds 16 blocks of 4096, and dd writes
                           // zeros until none is left. --size applies to the --tmpfs after it, so
                           // their order matters. dd ends with an error when the space runs out,
                           // which is the intention here, so its output is dropped.
                           return Unwritable{{"--size", "65536", "--tmpfs", state.string()},
                                             "dd if=/dev/zero of='" + (state / ".fill").string() +
                                                 "' bs=4096 2>/dev/null; true"};
                       },
                       [](const fs::path& state) {
                           return (state / "ollama-servers.json").string() + ": 디스크 공간이 모자라다";
                       }},
        UnrecordedCase{"aReadOnlyStateFolder",
                       [](const fs::path& state) {
                           // Binds the folder over itself as read-only, which also stops root,
                           // whom plain file permissions would not.
                           return Unwritable{{"--ro-bind", state.string(), state.string()}, "true"};
                       },
                       [](const fs::path& state) {
                           // The lock file is named here, not the record: it is the first thing
                           // written, so a read-only folder already fails there.
                           return (state / ".ollama-servers.lock").string() + ": 읽기 전용 파일 시스템이다";
                       }},
        UnrecordedCase{"aFolderInTheRecordsPlace",
                       [](const fs::path& state) {
                           // A folder under the record's own name needs no mounts. The message
                           // must say what stands in the way, not just that writing failed.
                           fs::create_directory(state / "ollama-servers.json");
                           return Unwritable{};
                       },
                       [](const fs::path& state) {
                           return (state / "ollama-servers.json").string() + "은 일반 파일이 아니다 (폴더)";
                       }},
        UnrecordedCase{"aFileInTheStateFoldersPlace",
                       [](const fs::path& state) {
                           // The state folder is still empty, so remove can take it away, and a
                           // file gets its name. The message then names the folder's path itself.
                           fs::remove(state);
                           quarntest::writeFile(state, "");
                           return Unwritable{};
                       },
                       [](const fs::path& state) { return state.string() + ": 폴더가 아니다"; }}),
    [](const testing::TestParamInfo<UnrecordedCase>& info) { return std::string(info.param.name); });

// MARK: - What clean-up and stop may end

// A line "... pid N" as `ollama-runtime start` announces its server.
pid_t announcedPID(Background& start, int port) {
    auto announced = start.line();
    std::string prefix = "Ollama 0.40.6 serving on 127.0.0.1:" + std::to_string(port) + ", pid ";
    // A function that returns a value cannot use ASSERT_*, so the failure is added by hand and 0
    // returned. A scene that needs a real process checks for more than 0 before it goes on.
    if (!announced || !announced->starts_with(prefix)) {
        ADD_FAILURE() << "no server announced: " << announced.value_or("(nothing)");
        return 0;
    }
    return static_cast<pid_t>(std::stoi(announced->substr(prefix.size())));
}

// The state of one row, set up by its scenario: the servers that run, and what the row expects of them.
struct Scene {
    // Server processes (or process-group leaders) the row watches.
    std::vector<pid_t> servers;
    // Programs that must outlive the action (a `quarnctl run`, a sibling's launcher).
    std::vector<pid_t> bystanders;
    // Backgrounded starters, ended by the test afterwards.
    std::vector<std::unique_ptr<Background>> starters;
    // Whatever the row keeps alive until the end (a sibling's ChildProcess).
    std::vector<std::shared_ptr<void>> held;
};

// cleanup calls OllamaRuntime::removeStaleFiles within the test process; stop runs `quarnctl
// ollama-runtime stop` as a separate program. Each scene is run once with either.
enum class Action { cleanup, stop };

void PrintTo(Action action, std::ostream* os) {
    *os << (action == Action::cleanup ? "cleanup" : "stop");
}

// A scene and what each action must do to it. The two answers hold for all servers of the scene:
// cleanup ends only those whose starter is dead, while stop also ends recorded servers whose
// starter still runs.
struct SceneCase {
    const char* name;
    // The word class declares OllamaRecordTest on the spot. Its definition comes later because it
    // takes SceneCase as a parameter.
    std::function<void(class OllamaRecordTest& test, Scene& scene)> setUp;
    bool endsOnCleanup;
    bool endsOnStop;
};

void PrintTo(const SceneCase& c, std::ostream* os) {
    *os << c.name;
}

// The helpers are public because the scenes' lambdas, which are not members, call them.
class OllamaRecordTest : public RuntimeTest,
                         public testing::WithParamInterface<std::tuple<SceneCase, Action>> {
  public:
    // Port 0 lets the system choose a free port for servers that a scene launches directly,
    // without the --port of the start command.
    std::map<std::string, std::string> variables() const {
        return {{"QUARNCORE_HOME", root.string()}, {"OLLAMA_HOST", "127.0.0.1:0"}};
    }
    std::unique_ptr<Background> start(int port, std::map<std::string, std::string> extra = {}) {
        auto all = variables();
        // merge keeps the entry already in the map when both have a key, so extra can add
        // variables but not replace those from variables().
        all.merge(extra);
        return std::make_unique<Background>(
            std::vector<std::string>{"ollama-runtime", "--port", std::to_string(port), "start"}, all);
    }
    // The processes of a group, or the process itself when it leads none.
    static bool gone(pid_t pid) { return !ProcessTable::isAlive(pid) && ProcessTable::members(pid).empty(); }
    std::string pidFileText() const {
        std::error_code error;
        // An absent file is given a text of its own, so that before and after can be compared as
        // plain strings. A failed lookup counts as absent too.
        if (!fs::exists(CoreStore::ollamaPidFile(), error)) return "(absent)";
        return quarntest::readFile(CoreStore::ollamaPidFile());
    }
    // An orphan re-parented to this test (a subreaper) becomes its child: reaped here once it has ended.
    // True when nothing of it is left to reap.
    static bool reapIfOurs(pid_t pid) {
        // With another parent, or after it was reaped, the process is not this test's to wait for.
        // WNOHANG makes waitpid return 0 for a child that still runs, so the caller can poll.
        if (ProcessTable::parent(pid) != ::getpid()) return true;
        return ::waitpid(pid, nullptr, WNOHANG) == pid;
    }
    fs::path folder() const { return dir.path(); }
};

TEST_P(OllamaRecordTest, OnlyRecordedServersOfDeadStartersEnd) {
    auto [c, action] = GetParam();
    // Orphans of this test's children come to the test itself, as they would to a `systemd --user`: then
    // only the record can tell that their starter is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    installStandIn();
    Scene scene;
    c.setUp(*this, scene);
    // ASSERT_* and GTEST_SKIP inside a scene return only from its lambda. Without this check the
    // test would go on with a half-built scene.
    if (HasFatalFailure() || IsSkipped()) return;
    // With no servers, the loops below would check nothing and the row would pass.
    ASSERT_FALSE(scene.servers.empty());
    for (pid_t pid : scene.servers)
        ASSERT_FALSE(gone(pid)) << pid;
    // Read after the setup and before the action, since some scenes write the pid file themselves.
    std::string pidFileBefore = pidFileText();

    bool ends = action == Action::cleanup ? c.endsOnCleanup : c.endsOnStop;
    if (action == Action::cleanup) {
        OllamaRuntime::removeStaleFiles(std::chrono::milliseconds(2000));
    } else {
        auto stopped =
            quarntest::runProgram(quarntest::quarnctlPath(), {"ollama-runtime", "stop"}, variables());
        for (pid_t pid : scene.servers) {
            // stop names a server only if it ended it as a stop. A server that clean-up would end
            // as well gets no such line: recordedServerWhoseStarterDied expects none though its
            // server ends, while twoStarts expects one for each server.
            bool said = stopped.standardOutput.find("stopped Ollama (pid " + std::to_string(pid) + ")") !=
                        std::string::npos;
            bool byCleanup = c.endsOnCleanup;
            EXPECT_EQ(said, ends && !byCleanup) << stopped.standardOutput;
        }
    }
    for (pid_t pid : scene.servers) {
        if (ends) {
            // A child that has ended remains as a zombie until its parent waits for it. The test
            // may be that parent, so it reaps in each round of the poll.
            EXPECT_TRUE(eventually([&] {
                reapIfOurs(pid);
                return gone(pid);
            })) << pid;
        } else {
            EXPECT_FALSE(gone(pid)) << pid;
        }
    }
    for (pid_t pid : scene.bystanders)
        EXPECT_TRUE(ProcessTable::isAlive(pid)) << "a bystander was ended: " << pid;
    if (ends) {
        EXPECT_EQ(pidFileText(), "(absent)") << "the pid file named a server that was ended";
    } else {
        EXPECT_EQ(pidFileText(), pidFileBefore) << "serve.pid of others stays";
    }
    // Foreground starters whose servers were stopped end by themselves, successfully.
    for (auto& starter : scene.starters) {
        // Only stop ends servers whose starters still run, so only then is a starter waited for.
        // After any other outcome the starter may still be serving, and the wait would hang.
        if (ends && action == Action::stop && !starter->exited()) {
            EXPECT_EQ(starter->wait(), 0);
        }
    }
    // Servers that were meant to survive are ended here. The group is ended besides the process,
    // for a server that runs under a wrapper, and orphans are reaped so that no later row inherits
    // them.
    for (pid_t pid : scene.servers) {
        ProcessTable::terminate({pid}, std::chrono::milliseconds(500));
        ProcessTable::terminateGroup(pid, std::chrono::milliseconds(500));
        eventually([&] { return reapIfOurs(pid); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OllamaRecordTest,
    testing::Combine(
        testing::Values(
            // A server of the installed executable that another program started and looks after.
            SceneCase{"unrecordedServerOfAnotherProgram",
                      [](OllamaRecordTest&, Scene& scene) {
                          ChildProcess::Options options;
                          options.environment = Environment{{"OLLAMA_HOST", "127.0.0.1:0"}};
                          auto sibling =
                              std::make_shared<ChildProcess>("sibling", OllamaRuntime::executable(),
                                                             std::vector<std::string>{"serve"}, options);
                          sibling->start();
                          scene.servers.push_back(sibling->pid());
                          // Keeps the ChildProcess object alive beyond this lambda, so the server
                          // still has its owner when the action runs.
                          scene.held.push_back(sibling);
                          // The pid file names the server though no start recorded it. The pid
                          // file alone must not be reason enough to end a process.
                          writeAtomically(CoreStore::ollamaPidFile(), std::to_string(sibling->pid()));
                      },
                      false, false},
            // A server started in the background from the terminal that runs the program (this test, a
            // subreaper): its parent is an ancestor of `quarnctl ollama-runtime stop`, which once counted it
            // as orphaned.
            SceneCase{"unrecordedServerOfTheTerminal",
                      [](OllamaRecordTest&, Scene& scene) {
                          // The executable is passed as $0, which spares quoting its path inside
                          // the script. The server's own output is discarded, so what the shell
                          // prints is just the pid from $!.
                          auto started = quarntest::runProgram(
                              "/bin/sh",
                              {"-c", "\"$0\" serve >/dev/null 2>&1 & echo $!", OllamaRuntime::executable()},
                              {{"OLLAMA_HOST", "127.0.0.1:0"}});
                          ASSERT_EQ(started.exitCode, 0);
                          pid_t server = std::stoi(started.standardOutput);
                          // The server passes to this test once the shell has ended, which can
                          // take a moment. Acting earlier would test a different parentage.
                          ASSERT_TRUE(eventually([&] { return ProcessTable::parent(server) == ::getpid(); }));
                          scene.servers.push_back(server);
                      },
                      false, false},
            // `quarnctl run` started the server binary: stop once ended the quarnctl, orphaning the server.
            SceneCase{"serverUnderQuarnctlRun",
                      [](OllamaRecordTest& test, Scene& scene) {
                          auto run = std::make_unique<Background>(
                              std::vector<std::string>{"run", "--", OllamaRuntime::executable().string(),
                                                       "serve"},
                              test.variables());
                          pid_t runner = run->pid();
                          pid_t server = 0;
                          // The server's pid is looked up as the runner's child. The path is
                          // compared too, because a child that has forked but not yet executed the
                          // server still shows the runner's program.
                          ASSERT_TRUE(eventually([&] {
                              auto found = ProcessTable::pids([&](pid_t pid) {
                                  return ProcessTable::parent(pid) == runner &&
                                         ProcessTable::path(pid) ==
                                             fs::weakly_canonical(OllamaRuntime::executable()).string();
                              });
                              if (!found.empty()) server = found.front();
                              return server > 0;
                          }));
                          scene.servers.push_back(server);
                          // The runner has to outlive both actions: ending it would orphan the
                          // server that it looks after.
                          scene.bystanders.push_back(runner);
                          scene.starters.push_back(std::move(run));
                          writeAtomically(CoreStore::ollamaPidFile(), std::to_string(server));
                      },
                      false, false},
            SceneCase{"recordedServerWhoseStarterDied",
                      [](OllamaRecordTest& test, Scene& scene) {
                          int port = quarntest::ClosedPort().port();
                          auto starter = test.start(port);
                          pid_t server = announcedPID(*starter, port);
                          // Checked before the kill, so the row stops here if no server was
                          // announced.
                          ASSERT_GT(server, 0);
                          ::kill(starter->pid(), SIGKILL);
                          // Reaps the killed starter so that not even a zombie of it remains. It
                          // is not added to scene.starters, because it died by a signal and has no
                          // exit code of 0 to offer.
                          starter->wait();
                          ASSERT_TRUE(eventually([&] { return ProcessTable::parent(server) == ::getpid(); }))
                              << "taken in by this test, not by PID 1";
                          scene.servers.push_back(server);
                      },
                      true, true},
            SceneCase{"twoStarts",
                      [](OllamaRecordTest& test, Scene& scene) {
                          // Two servers on different ports share one core folder. Clean-up must
                          // leave both, as their starters live, and stop must end both, not just
                          // the later one.
                          for (int index = 0; index < 2; ++index) {
                              int port = quarntest::ClosedPort().port();
                              auto starter = test.start(port);
                              scene.servers.push_back(announcedPID(*starter, port));
                              scene.starters.push_back(std::move(starter));
                          }
                      },
                      false, true},
            // Under bubblewrap the launched process is the sandbox wrapper; the server runs in its group.
            SceneCase{"sandboxedServer",
                      [](OllamaRecordTest& test, Scene& scene) {
                          // The whole file system read-only, with a fresh /dev and /proc and a
                          // process namespace of its own.
                          std::vector<std::string> profile{"--ro-bind", "/",      "/",     "--dev",
                                                           "/dev",      "--proc", "/proc", "--unshare-pid"};
                          // Tries the same profile on /bin/true first. A system may have
                          // bubblewrap and still forbid the namespaces, and then the row is
                          // skipped instead of failing.
                          auto probe = ChildProcess::run(
                              "/usr/bin/bwrap", SandboxProfile::commandLine(profile, "/bin/true", {}));
                          if (probe.status != 0)
                              GTEST_SKIP() << "bubblewrap cannot run here: " << probe.output;
                          std::string text;
                          // The profile file holds one argument per line, and start receives its
                          // path through QUARNCORE_CHILD_SANDBOX.
                          for (const auto& argument : profile)
                              text += argument + "\n";
                          quarntest::writeFile(test.folder() / "sandbox.profile", text);
                          int port = quarntest::ClosedPort().port();
                          auto starter = test.start(port, {{"QUARNCORE_CHILD_SANDBOX",
                                                            (test.folder() / "sandbox.profile").string()}});
                          pid_t launcher = announcedPID(*starter, port);
                          ASSERT_GT(launcher, 0);
                          std::string managed = fs::weakly_canonical(OllamaRuntime::executable()).string();
                          EXPECT_NE(ProcessTable::path(launcher), managed) << "the wrapper, not the server";
                          // Polled because the wrapper is running before it has launched the
                          // server. Processes in the inner namespace remain visible from here,
                          // under pids of the outer one.
                          ASSERT_TRUE(eventually([&] {
                              for (pid_t member : ProcessTable::members(launcher)) {
                                  if (ProcessTable::path(member) == managed) return true;
                              }
                              return false;
                          })) << "the server runs in the wrapper's group";
                          // This status runs without the sandbox variable, and must still
                          // recognise the wrapper's pid as the installed server.
                          auto status = quarntest::runProgram(
                              quarntest::quarnctlPath(),
                              {"ollama-runtime", "--port", std::to_string(port), "status"}, test.variables());
                          EXPECT_NE(status.standardOutput.find("(" + std::to_string(launcher) +
                                                               ", the installed server)"),
                                    std::string::npos)
                              << status.standardOutput;
                          EXPECT_NE(status.standardOutput.find("server: 0.40.6 on 127.0.0.1:" +
                                                               std::to_string(port)),
                                    std::string::npos)
                              << status.standardOutput;
                          // The wrapper stands for its whole group: gone() holds only when the
                          // server inside has ended too.
                          scene.servers.push_back(launcher);
                          scene.starters.push_back(std::move(starter));
                      },
                      false, true}),
        testing::Values(Action::cleanup, Action::stop)),
    [](const auto& info) {
        // Joins scene and action, as in "twoStarts_stop". Six scenes with two actions make twelve
        // tests, and the suffix keeps their names unique, which GoogleTest requires.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Action::cleanup ? "_cleanup" : "_stop");
    });

} // namespace
