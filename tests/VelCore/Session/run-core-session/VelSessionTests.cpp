#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "SessionTestSupport.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "VelCore/Session/PendingRun.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "common/ClosedPort.h"

namespace {

using namespace sessiontest;
using quarn::OllamaRuntime;
using quarn::OllamaServerRecord;
namespace ProcessTable = quarn::ProcessTable;
using quarntest::readFile;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class VelSessionTest : public SessionTest {};

TEST_F(VelSessionTest, FirstLaunchPlansAndSavesThePlanAPersistedPlanIsKeptUnchanged) {
    quarntest::ClosedPort closed;
    auto& first = makeSession(options(closed.port()));
    // Saving may still be pending when the session is returned; the flush makes sure the file is
    // complete before it is read.
    onMain([&] { first.store().flush(); });
    auto saved = vel::VelState::decode(readFile(data / "state.json"));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->plan);
    // The file keeps whole seconds of the plan's date.
    auto plan = first.plan();
    // Compares field by field and leaves out the creation date, which loses its fraction of a
    // second in the file.
    EXPECT_EQ(std::tie(saved->plan->tier, saved->plan->main, saved->plan->second, saved->plan->embed,
                       saved->plan->context),
              std::tie(plan.tier, plan.main, plan.second, plan.embed, plan.context));
    EXPECT_TRUE(saved->made.empty());
    EXPECT_FALSE(first.plan().main.empty());

    // A plan the planner would not choose for this machine is used as it stands, and nothing is saved.
    auto kept = planWith("custom:1b", std::nullopt);
    persistPlan(kept, dir / "kept.json");
    // The raw bytes are kept, so even a rewrite that decodes to the same plan but changes the text
    // would be noticed below.
    const auto before = readFile(dir / "kept.json");
    auto keptOptions = options(closed.port());
    keptOptions.stateFile = dir / "kept.json";
    auto& second = makeSession(keptOptions);
    onMain([&] { second.store().flush(); });
    EXPECT_EQ(second.plan(), kept);
    EXPECT_EQ(second.hub()->plan(), kept);
    EXPECT_EQ(readFile(dir / "kept.json"), before);
}

TEST_F(VelSessionTest, ReplanMeasuresAgainAndHandsTheNewPlanToStoreHubAndRuntime) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"custom:1b"}));
    auto kept = planWith("custom:1b", std::nullopt);
    // A context unlike the usual 8192 makes it visible later that the runtime took over the new
    // plan's value.
    kept.context = 1234;
    persistPlan(kept, data / "state.json");
    auto sessionOptions = options(server.port());
    // The counter is shared because the callback is moved into the session along with the options,
    // while the test goes on reading it.
    auto measured = std::make_shared<std::atomic<int>>(0);
    // Taken out before `measure` is replaced; the new callback calls this copy, not itself.
    auto measure = sessionOptions.measure;
    sessionOptions.measure = [measure, measured] {
        ++*measured;
        return measure();
    };
    auto& session = makeSession(sessionOptions);
    ASSERT_EQ(session.plan(), kept);
    // Starting measures once even though a saved plan exists.
    ASSERT_EQ(*measured, 1);

    // Refreshing the profile measures again but leaves the plan alone; only replan may change it.
    onMain([&] { session.refreshProfile(); });
    EXPECT_EQ(*measured, 2);
    EXPECT_EQ(session.plan(), kept);

    // The preparer lists models only from a server the runtime reports running; nothing is installed here.
    quarn::Task<void> probing;
    // The task is started on the main queue but awaited outside onMain, so the queue stays free
    // while the task runs.
    onMain([&] { probing = session.runtime().refresh(); });
    probing.get();
    quarn::Task<void> replanning;
    onMain([&] { replanning = session.replan(); });
    replanning.get();
    EXPECT_EQ(*measured, 3);
    auto plan = session.plan();
    // The fixed profile leads the planner to another main model than the saved one, so the checks
    // below cannot pass on leftover values.
    EXPECT_NE(plan.main, "custom:1b");
    EXPECT_EQ(session.hub()->plan(), plan);
    int context = 0;
    std::set<std::string> installed;
    onMain([&] {
        context = session.runtime().context();
        installed = session.preparer().installedModels().get();
        session.store().flush();
    });
    EXPECT_EQ(context, plan.context);
    // The preparer's refresh read the server's models.
    EXPECT_EQ(installed, (std::set<std::string>{"custom:1b"}));
    auto saved = vel::VelState::decode(readFile(data / "state.json"));
    ASSERT_TRUE(saved && saved->plan);
    EXPECT_EQ(saved->plan->main, plan.main);
}

TEST_F(VelSessionTest, PreVoiceHookUnloadsTheSecondModelOnlyBelowTwentyEightGigabytes) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b", "second:12b"}));
    struct Case {
        std::string name;
        int64_t available;
        std::optional<std::string> second;
        bool workerSpeaks;
        bool unloads;
        bool readsMemory;
    };
    // The limit is 28,000,000,000 bytes, in decimal gigabytes, and a value equal to it is enough.
    // The last two cases have almost no memory and still unload nothing, for lack of a second
    // model or because the voice worker speaks.
    const std::vector<Case> cases{
        {"one byte short", 27'999'999'999, "second:12b", false, true, true},
        {"exactly enough", 28'000'000'000, "second:12b", false, false, true},
        {"no second model", 1, std::nullopt, false, false, true},
        {"voice worker speaks", 1, "second:12b", true, false, false},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A state file per case, so that a session does not pick up the plan of the case before.
        auto file = dir / ("state-" + std::to_string(index++) + ".json");
        persistPlan(planWith("main:8b", test.second), file);
        auto sessionOptions = options(server.port());
        sessionOptions.stateFile = file;
        makeSession(sessionOptions);
        // The callback refers to the loop's current case, so it is removed after the loop, before
        // `cases` goes out of scope.
        vel::NeuralVoice::setWorkerSpeaks([&] { return test.workerSpeaks; });
        available = test.available;
        // Reset after the session has started, so that only reads made by the hook are counted.
        memoryReads = 0;
        // The cases share one server and its request log, so only the growth since this point
        // belongs to the current case.
        auto before = server.requests("/api/generate").size();

        auto hook = vel::NeuralVoice::makeRoom();
        ASSERT_TRUE(hook);
        quarn::spawn([hook] { hook(); }).get();

        auto unloads = server.requests("/api/generate");
        ASSERT_EQ(unloads.size() - before, test.unloads ? 1u : 0u);
        if (test.unloads) {
            EXPECT_EQ(unloads.back().json().value("model", ""), "second:12b");
            // In Ollama's API a keep_alive of 0 unloads the model at once. The default of -1 makes
            // a request without the field fail the check.
            EXPECT_EQ(unloads.back().json().value("keep_alive", -1), 0);
        }
        // A speaking voice worker ends the hook before memory is read. A plan without a second
        // model does not: there the memory is still read.
        EXPECT_EQ(memoryReads > 0, test.readsMemory);
    }
    vel::NeuralVoice::setWorkerSpeaks(nullptr);
}

TEST_F(VelSessionTest, ARequestToAStoppedServerStartsItOnceAndIsRepeatedOnce) {
    installStandIn();
    // The closed port reserves a free number; releasing it just before the session is made lets
    // the launched server bind to it.
    quarntest::ClosedPort reserved;
    int port = reserved.port();
    reserved.release();
    auto& session = makeSession(options(port));
    // Making the session launches nothing by itself; the server comes only with the first request.
    EXPECT_TRUE(OllamaServerRecord::all().empty());

    auto client = session.hub()->client();
    auto models = quarn::spawn([client] { return client.models(); }).get();
    EXPECT_TRUE(models.empty());
    auto records = OllamaServerRecord::all();
    // One record shows that the failed request led to a single launch. Its port and process id
    // must agree with what the runtime reports.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].port, port);
    std::optional<pid_t> running;
    onMain([&] { running = session.runtime().serverPID(); });
    EXPECT_EQ(running, records[0].pid);
}

// A server whose record the core folder cannot keep: the request says which file and why, never that the
// server did not answer (which promises that the next try brings it up), and the server it launched is gone.
TEST_F(VelSessionTest, ARequestWhoseServerCannotBeRecordedSaysWhy) {
    installStandIn();
    const auto records = quarn::CoreStore::ollamaServersFile();
    // A folder in the place of the records file makes saving the record fail, while the server
    // itself can still be launched.
    std::filesystem::create_directories(records);
    quarntest::ClosedPort reserved;
    int port = reserved.port();
    reserved.release();
    auto& session = makeSession(options(port));

    // Stays in place if nothing is thrown, so a request that succeeds fails the comparison below
    // with a readable text.
    std::string said = "(no error)";
    try {
        auto client = session.hub()->client();
        quarn::spawn([client] { return client.models(); }).get();
    } catch (const std::exception& error) {
        said = quarn::QuarnError::describe(error);
    }
    EXPECT_EQ(said,
              "Ollama 서버 기록을 저장하지 못했다: " + records.string() + "은 일반 파일이 아니다 (폴더)");
    // The start line in the log proves that a server was launched. Without it, the empty process
    // list checked next could also mean that none had ever started.
    EXPECT_NE(readFile(quarn::CoreStore::ollamaLogFile()).find("\xE2\x80\x94 ollama serve start "),
              std::string::npos)
        << "a server was launched";
    // Resolved to its canonical form because it is compared with the path reported for a running
    // process, which has its links resolved.
    const auto installed = std::filesystem::canonical(OllamaRuntime::executable()).string();
    // The server may need a moment to exit, so the process list is polled instead of read once.
    EXPECT_TRUE(eventually([&] {
        return ProcessTable::pids([&](pid_t pid) { return ProcessTable::path(pid) == installed; }).empty();
    }));
    std::optional<pid_t> running;
    onMain([&] { running = session.runtime().serverPID(); });
    EXPECT_EQ(running, std::nullopt);
}

// With no server installed, a request to the managed server says how to prepare one, not that it did
// not answer; a request to any other address keeps its own error, and nothing is started for it.
TEST_F(VelSessionTest, WithoutAnInstalledServerTheRequestSaysHowToPrepareIt) {
    // Two ports without a server: one belongs to the session's runtime, the other stands for an
    // address the session does not manage.
    quarntest::ClosedPort closed, other;
    auto& session = makeSession(options(closed.port()));
    // Returns the error's text, or a marker if the request succeeds, so both outcomes can be
    // compared as strings.
    auto failureOf = [](quarn::OllamaClient client) {
        try {
            quarn::spawn([client] { return client.models(); }).get();
        } catch (const std::exception& error) {
            return quarn::QuarnError::describe(error);
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(failureOf(session.hub()->client()), quarn::QuarnError::localServerMissing());
    const std::string elsewhere =
        failureOf(quarn::OllamaClient("http://127.0.0.1:" + std::to_string(other.port())));
    // Both checks are needed: the marker for a successful request also differs from the text about
    // the absent server.
    EXPECT_NE(elsewhere, quarn::QuarnError::localServerMissing());
    EXPECT_NE(elsewhere, "(no error)");
    EXPECT_TRUE(OllamaServerRecord::all().empty());
}

TEST_F(VelSessionTest, ASecondSessionReplacesTheHooksAndTheVoiceCatalogRoot) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b", "a:second", "b:second"}));
    // One byte is far below the limit, so the pre-voice hook unloads whatever second model it
    // finds in the plan.
    available = 1;
    persistPlan(planWith("main:8b", "a:second"), dir / "a.json");
    persistPlan(planWith("main:8b", "b:second"), dir / "b.json");
    auto firstOptions = options(server.port());
    firstOptions.stateFile = dir / "a.json";
    // Separate catalog folders give the two sessions different roots, otherwise the check after
    // the second start would pass without a change.
    auto& first = makeSession(firstOptions, "catalog-a");
    EXPECT_EQ(vel::NeuralVoice::catalogRoot(), first.catalog().root());
    auto secondOptions = options(server.port());
    secondOptions.stateFile = dir / "b.json";
    auto& second = makeSession(secondOptions, "catalog-b");
    EXPECT_EQ(vel::NeuralVoice::catalogRoot(), second.catalog().root());

    // The pre-voice hook reads the second session's plan.
    auto hook = vel::NeuralVoice::makeRoom();
    quarn::spawn([hook] { hook(); }).get();
    auto unloads = server.requests("/api/generate");
    // The first session is still alive here. A single request naming b:second shows that its hook
    // was replaced, not added to.
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0].json().value("model", ""), "b:second");
}

TEST_F(VelSessionTest, ASecondSessionsStarterStartsItsOwnRuntime) {
    installStandIn();
    // The first port stays reserved for the whole test; only the second is released, so only the
    // second runtime can bring up a server on its port.
    quarntest::ClosedPort firstPort, secondPort;
    auto& first = makeSession(options(firstPort.port()), "catalog-a");
    int port = secondPort.port();
    secondPort.release();
    auto& second = makeSession(options(port), "catalog-b");

    // The client comes from the second hub, so the starter has to pick the runtime with that
    // address and leave the first one idle.
    auto client = second.hub()->client();
    quarn::spawn([client] { return client.models(); }).get();
    std::optional<pid_t> firstServer, secondServer;
    onMain([&] {
        firstServer = first.runtime().serverPID();
        secondServer = second.runtime().serverPID();
    });
    EXPECT_FALSE(firstServer);
    EXPECT_TRUE(secondServer);
}

TEST_F(VelSessionTest, APendingRunFailsEveryStepNamingTheFlowAndItsVerdictSaysSo) {
    quarntest::ClosedPort closed;
    makeSession(options(closed.port()));
    vel::Scenario scenario;
    scenario.id = "compare-demo";
    scenario.title = "비교";
    scenario.flow = vel::FlowKind::compare;
    // Two steps, to tell the failing step from the one after it.
    scenario.steps = {vel::Step{}, vel::Step{}};
    scenario.config = vel::FlowConfig(vel::CompareConfig{});
    std::shared_ptr<vel::DemoRun> run;
    onMain([&] { run = std::make_shared<vel::PendingRun>(std::make_shared<vel::RunState>(scenario)); });
    EXPECT_FALSE(run->runAll());
    auto status = run->state().status().get();
    // The run stops at the first step, whose message names the flow. The second step stays
    // waiting, and runAll returns false.
    EXPECT_EQ(status[0], vel::StepStatus::failed("아직 만들지 않은 flow: compare"));
    EXPECT_EQ(status[1], vel::StepStatus::waiting());
    EXPECT_EQ(run->verify(), (vel::Verdict{false, {"아직 만들지 않은 flow"}}));
}

TEST_F(VelSessionTest, EveryScenarioGetsARunOfItsOwnScenarioWithItsSteps) {
    quarntest::ClosedPort closed;
    auto& session = makeSession(options(closed.port()));
    for (const auto& scenario : session.catalog().scenarios) {
        SCOPED_TRACE(scenario.id);
        std::shared_ptr<vel::DemoRun> run;
        // Made on the main queue, like the session itself. Going through the scenarios of the
        // catalog copy also covers kinds added to it later.
        onMain([&] { run = vel::DemoRunFactory::make(scenario, session.context(vel::Pace::live)); });
        ASSERT_TRUE(run);
        EXPECT_EQ(run->state().scenario.id, scenario.id);
        EXPECT_EQ(run->state().stepCount(), static_cast<int>(scenario.steps.size()));
    }
}

// --- Servers an earlier run left behind ---

class LeftoverServerTest : public SessionTest {
  protected:
    // A server recorded as launched by a program that has ended.
    OllamaServerRecord recordServer(int port, bool starterAlive = false) {
        // /bin/sleep plays the server: the cleanup goes by records, ports and process ids, so
        // nothing has to answer on the port.
        pid_t server = orphan("/bin/sleep");
        // Noted right away, so TearDown ends the process even if a later check fails.
        started.push_back(server);
        // The start time belongs to the identity in the record, since a process id alone can be
        // reused. It must be readable before the record is filled in.
        EXPECT_TRUE(eventually([&] { return ProcessTable::startTime(server).has_value(); }));
        OllamaServerRecord record;
        record.pid = server;
        record.startTime = ProcessTable::startTime(server).value_or(0);
        record.port = port;
        // A living starter is this test process with its real start time. Otherwise it is an ended
        // process id with start time 1, which matches no running program.
        record.starterPID = starterAlive ? ::getpid() : endedProcess();
        record.starterStartTime = starterAlive ? ProcessTable::startTime(::getpid()).value_or(0) : 1;
        record.starterProgram = "/opt/Dravik/dravik";
        OllamaServerRecord::add(record);
        return record;
    }

    // The update ignores the current content and puts in the given process as holder, so the lease
    // counts as held while that process runs.
    void holdLease(pid_t holder) {
        quarn::LeaseFile::update(quarn::CoreStore::leasesFile(), [&](const auto&) {
            return std::optional<quarn::LeaseHolder>(
                quarn::LeaseHolder{"com.quarn.quarnagent", "quarnAgent", holder, {"main:8b"}, {}});
        });
    }
};

TEST_F(LeftoverServerTest, OnlyRecordedServersWhoseStarterIsGoneAndNoLiveLeaseHolderUsesAreEnded) {
    quarntest::ClosedPort shared;
    const int port = shared.port();
    struct Case {
        std::string name;
        bool starterAlive;
        bool liveHolder;
        int serverPort;
        bool ended;
    };
    // A server is ended if its starter is gone, unless a live lease holder exists and the server
    // is on the session's own port. In the third case the server sits on port + 1, so the same
    // holder does not protect it.
    const std::vector<Case> cases{
        {"starter gone", false, false, port, true},
        {"starter gone, a sibling holds the lease", false, true, port, false},
        {"starter gone, the holder uses another port", false, true, port + 1, true},
        {"starter runs", true, false, port, false},
    };
    pid_t sibling = orphan("/bin/sleep");
    started.push_back(sibling);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::error_code ignored;
        // The error code overload keeps the first round, where no leases file exists, from
        // throwing.
        std::filesystem::remove(quarn::CoreStore::leasesFile(), ignored);
        if (test.liveHolder) holdLease(sibling);
        // The record and the lease have to be written before makeSession, because leftovers are
        // looked for when a session starts.
        auto record = recordServer(test.serverPort, test.starterAlive);
        makeSession(options(port));
        if (test.ended) {
            // An ended process may take a moment to go, so its death is waited for.
            EXPECT_TRUE(eventually([&] { return !record.isAlive(); }));
        } else {
            EXPECT_TRUE(record.isAlive());
        }
    }
}

TEST_F(LeftoverServerTest, UnrecordedOrphansUnderTheCoreFolderAreLeftAloneAndAStalePidFileGoes) {
    // Processes of the installed server and of a Python environment, orphaned: a sibling application may
    // have started them, so nothing without a record of ours is ended.
    auto server = OllamaRuntime::executable();
    auto python = quarn::CoreStore::venvFolder("mlx-lm") / "bin" / "python";
    for (const auto& program : {server, python}) {
        std::filesystem::create_directories(program.parent_path());
        // A copy of sleep at the expected path makes the process look like the installed server or
        // the Python environment, since processes are told apart by the path of their program.
        std::filesystem::copy_file("/bin/sleep", program);
        std::filesystem::permissions(program, std::filesystem::perms(0755));
    }
    pid_t serverOrphan = orphan(server);
    pid_t pythonOrphan = orphan(python);
    started.insert(started.end(), {serverOrphan, pythonOrphan});
    // An ended process makes the pid file stale. Starting the session must remove that file
    // without touching the two orphans, which have no record.
    pid_t gone = endedProcess();
    quarntest::writeFile(quarn::CoreStore::ollamaPidFile(), std::to_string(gone));

    quarntest::ClosedPort closed;
    makeSession(options(closed.port()));
    EXPECT_TRUE(ProcessTable::isAlive(serverOrphan));
    EXPECT_TRUE(ProcessTable::isAlive(pythonOrphan));
    EXPECT_FALSE(std::filesystem::exists(quarn::CoreStore::ollamaPidFile()));
}

} // namespace
