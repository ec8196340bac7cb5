/*
 * Drives a supervisor that keeps one program running: it restarts the program after growing
 * pauses, gives up after five failures in a row and reports states, lines and exits through
 * callbacks. The programs are real processes, but the pauses follow the manual queue's clock, so
 * advance() passes them without waiting, while pumpUntil() gives the processes real time to act.
 * The first tests take one behaviour each. The table after them lets a callback stop, restart or
 * destroy the very supervisor that is calling it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "ProcessTestSupport.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/SupervisedProcess.h"
#include "common/TempDir.h"

using namespace processtest;
using quarn::ManualMainQueue;
using quarn::SupervisedProcess;
using quarntest::TempDir;
using State = SupervisedProcess::State;
using Kind = State::Kind;

namespace {

// PATH names the folders in which the scripts find cat, rm, seq and sleep when they give no full
// path.
const quarn::Environment kEnvironment{{"PATH", "/usr/bin:/bin"}};

// Everything a supervisor reports, in order.
struct Recorder {
    std::vector<State> states;
    std::vector<std::string> lines;
    std::vector<int> exits;
    // All three kinds of report as text in one list, because the separate lists cannot show how a
    // line, an exit and a state were ordered among each other.
    std::vector<std::string> events;

    // Call this before start(), or the first running state is missed. The callbacks hold a pointer
    // to this recorder, so it must stay in place while the supervisor can report; a copy would not
    // receive anything.
    void attach(SupervisedProcess& supervisor) {
        supervisor.onStateChange = [this](const State& state) {
            states.push_back(state);
            std::ostringstream text;
            text << state;
            events.push_back(text.str());
        };
        supervisor.onLine = [this](const std::string& line) {
            lines.push_back(line);
            events.push_back("line " + line);
        };
        supervisor.onExit = [this](int status) {
            exits.push_back(status);
            events.push_back("exit " + std::to_string(status));
        };
    }
};

// Builds a supervisor named "server" that runs the script through /bin/sh -c. The extra "sh" fills
// $0, so the first of the given arguments is $1 in the script.
std::unique_ptr<SupervisedProcess> shell(ManualMainQueue& queue, const std::string& script,
                                         std::vector<std::string> arguments = {},
                                         std::optional<std::filesystem::path> log = std::nullopt) {
    std::vector<std::string> all{"-c", script, "sh"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<SupervisedProcess>(queue, "server", "/bin/sh", all, kEnvironment, log,
                                               std::chrono::milliseconds(300));
}

TEST(SupervisedProcess, BacksOffTwoFiveFifteenThirtyThenGivesUp) {
    ManualMainQueue queue;
    auto supervisor = shell(queue, "exit 1");
    Recorder recorder;
    recorder.attach(*supervisor);
    supervisor->start();

    // Seconds of pause after the first to the fourth failure in a row. The fifth failure has no
    // pause and ends in failed.
    const double pauses[] = {2, 5, 15, 30};
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(attempt); }));
        double pause = pauses[attempt - 1];
        // Stopping 0.1 s short shows that the restart does not come early, and the remaining 0.1 s
        // must then trigger it. On attempt 2 the state is still backingOff(2) at 4.9 s and a new
        // run starts at 5 s.
        queue.advance(pause - 0.1);
        EXPECT_EQ(supervisor->state(), State::backingOff(attempt)) << "restarted before " << pause << " s";
        // The new program exits at once, so state() may already have moved on. The first state
        // recorded after this index is checked instead.
        size_t seen = recorder.states.size();
        queue.advance(0.1);
        ASSERT_GT(recorder.states.size(), seen);
        EXPECT_EQ(recorder.states[seen].kind, Kind::running);
    }
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state().kind == Kind::failed; }));
    EXPECT_EQ(supervisor->state(), State::failed("server stopped 5 times in a row"));

    std::vector<Kind> kinds;
    for (auto& state : recorder.states)
        kinds.push_back(state.kind);
    // Five runs with four pauses between them and one final failure make ten states, the number
    // checked again after the long wait below.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::running, Kind::backingOff, Kind::running, Kind::backingOff,
                                        Kind::running, Kind::backingOff, Kind::running, Kind::backingOff,
                                        Kind::running, Kind::failed}));
    // The script prints nothing; the supervisor sends its own note through onLine, marked with its
    // name in brackets.
    EXPECT_EQ(recorder.lines, std::vector<std::string>(5, "[server] exited with status 1"));
    EXPECT_EQ(recorder.exits, std::vector<int>(5, 1));

    queue.advance(600);
    EXPECT_EQ(recorder.states.size(), 10u); // no timer after giving up
    supervisor->start();                    // from failed: the count starts again
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(1); }));
}

TEST(SupervisedProcess, RunOfSixtySecondsClearsEarlierFailures) {
    TempDir dir;
    ManualMainQueue queue;
    // The first two runs fail at once; the third keeps running.
    auto supervisor = shell(queue,
                            "n=$(cat \"$1\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$1\"; "
                            "[ \"$n\" -lt 2 ] && exit 1; exec /bin/sleep 300",
                            {(dir / "count").string()});
    // The file carries the count from run to run: the runs read 0, 1 and 2, each writes back one
    // more, and only a value below 2 exits with 1.
    supervisor->start();
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(1); }));
    queue.advance(2);
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(2); }));
    queue.advance(5);
    // The restart happens inside advance(), so the new state is visible without pumping.
    ASSERT_EQ(supervisor->state().kind, Kind::running);

    // This takes the run past the sixty seconds that clear the count. Without the clearing, the
    // kill below would be the third failure and give backingOff(3).
    queue.advance(61);
    ::kill(*supervisor->pid(), SIGKILL); // still our unreaped child, so the pid is its own
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state().kind == Kind::backingOff; }));
    EXPECT_EQ(supervisor->state(), State::backingOff(1));
    // A death by signal is reported as the negative signal number; SIGKILL is 9, hence -9.
    EXPECT_EQ(supervisor->recentLines().back(), "[server] exited with status -9");
    supervisor->stop();
}

TEST(SupervisedProcess, ImmediateRestartStatusRelaunchesAtOnceAfterALongEnoughRun) {
    TempDir dir;
    ManualMainQueue queue;
    // The script waits for the file "go", removes it and exits with 0. As each run takes the file
    // away, one touch() ends one run, and the test decides how long that run lasted on the queue's
    // clock.
    auto supervisor = shell(queue, awaitFile("$1/go") + "rm \"$1/go\"; exit 0", {dir.path().string()});
    supervisor->immediateRestartCodes = {0};
    Recorder recorder;
    recorder.attach(*supervisor);
    supervisor->start();
    pid_t first = *supervisor->pid();

    // Longer than the 5 s a run must last before status 0 earns a restart without a pause.
    queue.advance(6);
    touch(dir / "go");
    // There may be no pid between two runs, so it is tested before it is read.
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->pid() && *supervisor->pid() != first; }));
    // The history goes from one running state straight to the next with a new pid, with no
    // backingOff between them and, as checked below, no note about the exit.
    EXPECT_EQ(recorder.states, (std::vector<State>{State::running(first), supervisor->state()}));
    EXPECT_EQ(recorder.exits, std::vector<int>{0});
    EXPECT_TRUE(recorder.lines.empty());

    // Exiting with that status sooner than 5 s counts as a failure instead of spinning.
    touch(dir / "go");
    // The clock has not been advanced since the relaunch, so the second run lasted 0 s on it and
    // its status 0 counts as failure number 1.
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state().kind == Kind::backingOff; }));
    EXPECT_EQ(supervisor->state(), State::backingOff(1));
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"[server] exited with status 0"});
    supervisor->stop();
}

TEST(SupervisedProcess, StopDuringBackOffCancelsTheRestart) {
    ManualMainQueue queue;
    auto supervisor = shell(queue, "exit 2");
    Recorder recorder;
    recorder.attach(*supervisor);
    supervisor->start();
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(1); }));

    // No program runs during a pause, so stop() takes effect at once and the next line needs no
    // pumping.
    supervisor->stop();
    EXPECT_EQ(supervisor->state(), State::stopped());
    // Far beyond the 2 s pause: a timer that survived stop() would start the program again here.
    queue.advance(120);
    EXPECT_EQ(supervisor->state(), State::stopped());
    EXPECT_EQ(recorder.exits.size(), 1u);

    supervisor->start();
    EXPECT_EQ(supervisor->state().kind, Kind::running);
    // The failure count was kept: this is the second failure in a row.
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::backingOff(2); }));
    supervisor->stop();
}

TEST(SupervisedProcess, StopEndsAStubbornProgramWithSigkillAfterTheGrace) {
    ManualMainQueue queue;
    auto supervisor = shell(queue, "trap '' TERM; echo ready; exec /bin/sleep 30");
    Recorder recorder;
    recorder.attach(*supervisor);
    supervisor->start();
    // "ready" is printed after the trap is set, so once it arrives SIGTERM is already ignored, and
    // it stays ignored in the sleep that replaces the shell. Stopping earlier could end the shell
    // by SIGTERM and miss the case under test.
    ASSERT_TRUE(pumpUntil(queue, [&] { return !recorder.lines.empty(); }));

    supervisor->stop();
    // stop() only asks the program to end and returns; stopped is reported once the process is
    // gone.
    EXPECT_EQ(supervisor->state().kind, Kind::running);
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::stopped(); }));
    EXPECT_EQ(recorder.exits, std::vector<int>{-SIGKILL});
    // An exit that stop() asked for adds no "[server] exited" note, unlike a failure.
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"ready"});
    queue.advance(120);
    EXPECT_EQ(supervisor->state(), State::stopped());
}

TEST(SupervisedProcess, UnfinishedLastLineArrivesBeforeTheExit) {
    ManualMainQueue queue;
    // A line ends at "\n", and a "\r" right before it is dropped. So "a\r\n" gives "a", the "\r"
    // inside "b\rc" stays, the empty line is reported, and the unfinished "x" is delivered when
    // the output ends.
    auto supervisor = shell(queue, "printf 'a\\r\\nb\\rc\\n\\n'; printf 'x'; exit 3");
    Recorder recorder;
    recorder.attach(*supervisor);
    supervisor->start();
    ASSERT_TRUE(pumpUntil(queue, [&] { return !recorder.exits.empty(); }));
    supervisor->stop();
    // The order is part of the contract: all output, then the exit status, then the supervisor's
    // note, then the new state. A listener can rely on having every line when onExit arrives.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"running(" + std::to_string(recorder.states[0].pid) + ")", "line a",
                                        "line b\rc", "line ", "line x", "exit 3",
                                        "line [server] exited with status 3", "backingOff(1)", "stopped"}));
}

TEST(SupervisedProcess, KeepsTheLast400LinesAndLogsThemAll) {
    TempDir dir;
    ManualMainQueue queue;
    auto log = dir / "logs" / "server.log";
    // The sleep keeps the program alive after seq, so no exit note follows and "1000" stays the
    // last line.
    auto supervisor = shell(queue, "seq 1 1000; exec /bin/sleep 30", {}, log);
    supervisor->start();
    ASSERT_TRUE(pumpUntil(queue, [&] {
        return !supervisor->recentLines().empty() && supervisor->recentLines().back() == "1000";
    }));
    EXPECT_EQ(supervisor->recentLines().size(), 400u);
    // Of 1000 lines the oldest 600 are dropped, so 601 is the first one kept.
    EXPECT_EQ(supervisor->recentLines().front(), "601");

    std::string expected;
    for (int i = 1; i <= 1000; ++i)
        expected += std::to_string(i) + "\n";
    // The test never creates the "logs" folder, so the supervisor has to. The file is read while
    // the program still runs, which means a line must be in the log by the time recentLines()
    // shows it.
    EXPECT_EQ(quarntest::readFile(log), expected);
    supervisor->stop();
    ASSERT_TRUE(pumpUntil(queue, [&] { return supervisor->state() == State::stopped(); }));
}

TEST(SupervisedProcess, LaunchFailureBacksOffWithoutThrowing) {
    ManualMainQueue queue;
    SupervisedProcess supervisor(queue, "ghost", "/no/such/program", {}, kEnvironment);
    Recorder recorder;
    recorder.attach(supervisor);
    // A program that cannot be launched is treated like a failed run. There is no process to wait
    // for, so state and note are already there when start() returns.
    EXPECT_NO_THROW(supervisor.start());
    EXPECT_EQ(supervisor.state(), State::backingOff(1));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_THAT(recorder.lines[0], testing::StartsWith("[ghost] could not start: "));
    // The second try fails inside advance() as well, which raises the count to 2.
    queue.advance(2);
    EXPECT_EQ(supervisor.state(), State::backingOff(2));
    supervisor.stop();
    EXPECT_EQ(supervisor.state(), State::stopped());
}

TEST(SupervisedProcess, DestroyingTheSupervisorLeavesTheProgramRunning) {
    auto queue = std::make_unique<ManualMainQueue>();
    auto supervisor = shell(*queue, "echo hello; exec /bin/sleep 30");
    supervisor->start();
    pid_t pid = *supervisor->pid();
    // Destruction is not a stop: it gives up watching but sends the program nothing that ends it.
    supervisor.reset();
    queue.reset(); // the program's output must not reach a queue that is gone
    EXPECT_TRUE(quarn::ProcessTable::isAlive(pid));
    // No supervisor is left to end the program, so the test does it; otherwise the sleep would
    // outlive the test.
    quarn::ProcessTable::terminate({pid});
}

} // namespace

namespace {

// A callback that changes the supervisor it was called by, and the state that must result.
struct Reentry {
    // Also the source of the test's name, built by the function at the end of the table.
    const char* name;
    std::string script;
    // Installs the callback; `owner` holds the supervisor and may be reset by it.
    std::function<void(std::unique_ptr<SupervisedProcess>& owner, bool& acted)> install;
    // Checked once the queue has settled; `owner` may be gone.
    std::function<void(std::unique_ptr<SupervisedProcess>& owner, pid_t firstPid)> check;
};

class SupervisedReentry : public testing::TestWithParam<Reentry> {};

} // namespace

TEST_P(SupervisedReentry, EndsInAConsistentState) {
    TempDir dir;
    ManualMainQueue queue;
    // "$1" names a file the script may use to behave differently on its second run.
    auto owner = shell(queue, GetParam().script, {(dir / "second-run").string()});
    // The callbacks capture this flag and owner by reference, so both have to live here for as
    // long as the queue can deliver to them.
    bool acted = false;
    GetParam().install(owner, acted);
    owner->start();
    // Read before any pumping, so it is the pid of the first run even when the callback replaces
    // that run.
    pid_t firstPid = owner->state().pid;
    ASSERT_TRUE(pumpUntil(queue, [&] { return acted; })) << GetParam().name;
    // Let every delivery and timer that could follow happen.
    pumpUntil(
        queue, [] { return false; }, std::chrono::milliseconds(300));
    // Longer than the longest pause of 30 s, so a restart that was not cancelled would happen now.
    // The waits around it have a condition that is never true and therefore use up their full
    // time.
    queue.advance(60);
    pumpUntil(
        queue, [] { return false; }, std::chrono::milliseconds(100));
    GetParam().check(owner, firstPid);
    // In the rows that destroy the supervisor nothing is left to stop.
    if (owner) {
        owner->stop();
        ASSERT_TRUE(pumpUntil(queue, [&] { return owner->state() == State::stopped(); }));
    }
}

// In the first row the script creates the file "$1" and fails, then sleeps when it finds that
// file, so only its first run ends by itself.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, SupervisedReentry,
    testing::Values(Reentry{"onExit starts", "[ -e \"$1\" ] && exec sleep 30; : > \"$1\"; exit 1",
                            [](auto& owner, bool& acted) {
                                owner->onExit = [&owner, &acted](int) {
                                    if (acted) return;
                                    acted = true;
                                    // onExit comes before the supervisor enters its back-off, so
                                    // this start() lands in the middle of the exit handling, which
                                    // must not schedule a restart of its own afterwards.
                                    owner->start();
                                };
                            },
                            [](auto& owner, pid_t firstPid) {
                                // The start launched at once, and the back-off it replaced launched no second
                                // copy.
                                ASSERT_TRUE(owner);
                                ASSERT_EQ(owner->state().kind, Kind::running) << owner->state();
                                EXPECT_NE(owner->state().pid, firstPid);
                                EXPECT_TRUE(quarn::ProcessTable::isAlive(owner->state().pid));
                            }},
                    Reentry{"onExit stops", "exit 1",
                            [](auto& owner, bool& acted) {
                                owner->onExit = [&owner, &acted](int) {
                                    acted = true;
                                    // The back-off would normally follow as soon as this callback
                                    // returns, so stop() has to prevent a step that has not been
                                    // taken yet.
                                    owner->stop();
                                };
                            },
                            [](auto& owner, pid_t) {
                                ASSERT_TRUE(owner);
                                EXPECT_EQ(owner->state(), State::stopped()) << "no restart after a stop";
                            }},
                    Reentry{"onExit destroys", "echo last; exit 1",
                            [](auto& owner, bool& acted) {
                                owner->onExit = [&owner, &acted](int) {
                                    // Set before the reset, because destroying the supervisor may
                                    // destroy this lambda and its captures with it.
                                    acted = true;
                                    owner.reset();
                                };
                                // unique_ptr empties itself before it deletes, so a state report
                                // during or after the destruction would find owner empty and fail
                                // here.
                                owner->onStateChange = [&owner](const State&) { EXPECT_TRUE(owner); };
                            },
                            [](auto& owner, pid_t) { EXPECT_FALSE(owner); }},
                    Reentry{"onLine stops", "echo ready; echo more; exec sleep 30",
                            [](auto& owner, bool& acted) {
                                owner->onLine = [&owner, &acted](const std::string&) {
                                    // The second echo may already be on its way when stop() is
                                    // called, so a further line is allowed and ignored.
                                    if (acted) return;
                                    acted = true;
                                    owner->stop();
                                };
                            },
                            [](auto& owner, pid_t) {
                                ASSERT_TRUE(owner);
                                EXPECT_EQ(owner->state(), State::stopped());
                            }},
                    Reentry{"onLine destroys", "echo one; echo two; exec sleep 30",
                            [](auto& owner, bool& acted) {
                                owner->onLine = [&owner, &acted](const std::string&) {
                                    EXPECT_FALSE(acted) << "a line after the supervisor was destroyed";
                                    acted = true;
                                    // The program outlives its supervisor, so it is ended here
                                    // while state() can still give its pid; after the reset the
                                    // pid is out of reach.
                                    quarn::ProcessTable::terminate({owner->state().pid},
                                                                   std::chrono::milliseconds(0));
                                    owner.reset();
                                };
                            },
                            [](auto& owner, pid_t) { EXPECT_FALSE(owner); }},
                    Reentry{"stop then start restarts", "echo up; exec sleep 30",
                            [](auto& owner, bool& acted) {
                                owner->onLine = [&owner, &acted](const std::string&) {
                                    if (acted) return;
                                    acted = true;
                                    // stop() returns before the program has ended, so start()
                                    // arrives while the old run may still be alive. The request
                                    // must not be lost: the old program ends and a run with
                                    // another pid follows.
                                    owner->stop();
                                    owner->start();
                                };
                            },
                            [](auto& owner, pid_t firstPid) {
                                ASSERT_TRUE(owner);
                                EXPECT_EQ(owner->state().kind, Kind::running) << owner->state();
                                EXPECT_NE(owner->state().pid, firstPid) << "a fresh run, not a back-off";
                            }}),
    [](const testing::TestParamInfo<Reentry>& info) {
        // GoogleTest accepts no spaces in these names, so "onExit starts" becomes "onExitstarts".
        // The cast is needed because std::isalnum is undefined for negative char values.
        std::string name;
        for (char c : std::string(info.param.name))
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

TEST(SupervisedProcessDeathTest, UseOffTheMainThreadStopsTheProgram) {
    // This style runs the test afresh in a new process instead of only forking, which suits a
    // statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManualMainQueue queue;
    auto supervisor = shell(queue, "exit 0");
    // The process that dies is a child made by EXPECT_DEATH, so the supervisor in this process is
    // never started.
    EXPECT_DEATH(std::thread([&] { supervisor->start(); }).join(), "called off the main thread");
}
