/*
 * Gives session tests folders of their own, a main queue on its own thread and real processes to
 * act on. SetUp points the environment at the test's folder and installs the queue, makeSession
 * starts sessions on that queue, and TearDown stops them there before it ends the processes. The
 * options call back into the fixture for the available memory, so a session must not outlive it.
 */
#include "SessionTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/ProcessTable.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/StateStore.h"
#include "common/RunProgram.h"

namespace sessiontest {

void SessionTest::SetUp() {
    data = dir / "data";
    core = dir / "core";
    // Before the queue's thread starts: both folders are read from the environment.
    ::setenv("DRAVIK_HOME", data.c_str(), 1);
    ::setenv("QUARNCORE_HOME", core.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    queue = std::make_shared<quarn::ThreadMainQueue>();
    quarn::MainQueue::setShared(queue);
}

void SessionTest::TearDown() {
    // Sessions are started on the main queue, so they are also shut down, flushed and destroyed on
    // it.
    onMain([&] {
        for (auto& session : sessions) {
            session->shutdown();
            session->store().flush();
        }
        sessions.clear();
    });
    quarn::ProcessTable::terminate(started, std::chrono::milliseconds(500));
}

void SessionTest::onMain(const std::function<void()>& work) {
    queue->sync(work);
}

vel::VelSession::Options SessionTest::options(int port) {
    vel::VelSession::Options options;
    options.runtime.port = port;
    // 400 probes with pauses of 25 ms give a starting server about 10 seconds before the runtime
    // gives up.
    options.runtime.probeCount = 400;
    options.runtime.probePause = std::chrono::milliseconds(25);
    options.runtime.probeTimeout = 5;
    options.runtime.exitWait = std::chrono::milliseconds(5000);
    options.runtime.runnerGrace = std::chrono::milliseconds(1000);
    options.runtime.killGrace = std::chrono::duration<double>(2.0);
    options.measure = [] {
        auto profile = quarn::MacProfile::make("Apple M4 Pro", 20, 64LL << 30, 48LL << 30);
        profile.freeDiskBytes = 10'000'000'000'000;
        return profile;
    };
    options.availableMemory = [this] {
        ++memoryReads;
        return available.load();
    };
    options.defaults = quarn::KeyValueStore::inMemory();
    options.orphanGrace = std::chrono::milliseconds(500);
    return options;
}

vel::VelSession& SessionTest::makeSession(vel::VelSession::Options options, const std::string& folder) {
    auto copy = dir / folder;
    // Copied once per folder name; a second session with the same name uses the existing copy.
    if (!fs::exists(copy))
        fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min", copy,
                 fs::copy_options::recursive);
    onMain([&] { sessions.push_back(vel::VelSession::start(copy, std::move(options))); });
    // The vector holds pointers, so the reference stays valid when more sessions are added, until
    // TearDown clears them.
    return *sessions.back();
}

void SessionTest::persistPlan(const quarn::ModelPlan& plan, const fs::path& file) {
    vel::VelState state;
    state.plan = plan;
    quarntest::writeFile(file, state.encoded());
}

void SessionTest::installStandIn() {
    auto executable = quarn::OllamaRuntime::executable();
    fs::create_directories(executable.parent_path());
    fs::copy_file(fs::path(QUARN_BINARY_DIR) / "tools" / "fake-ollama" / "fake-ollama", executable,
                  fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms(0755));
    quarntest::writeFile(quarn::CoreStore::ollamaVersionFile(), std::string(quarn::OllamaPin::version));
    ASSERT_TRUE(quarn::OllamaRuntime::installedVersion());
}

quarn::ModelPlan planWith(std::string main, std::optional<std::string> second) {
    quarn::ModelPlan plan;
    plan.tier = "custom";
    plan.tierTitle = "맞춤";
    plan.main = std::move(main);
    plan.second = std::move(second);
    plan.embed = "bge-m3";
    plan.context = 8192;
    // A whole second, because the state file keeps no fractions: a saved and reloaded plan can
    // then be compared as a whole.
    plan.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    return plan;
}

// The shell receives the program as `$0`, prints the job's id and exits, which orphans the job.
// The job's streams go to /dev/null so that it does not hold the shell's output pipe open while
// runProgram reads it.
pid_t orphan(const fs::path& program) {
    // A background job of a shell without job control is no group leader, so setsid runs in it directly.
    auto result = quarntest::runProgram(
        "/bin/sh", {"-c", "setsid \"$0\" 600 </dev/null >/dev/null 2>&1 & echo $!", program.string()});
    pid_t pid = std::stoi(result.standardOutput);
    // The shell reports the job before it has left the shell's group and become the program.
    const auto runs = fs::canonical(program).string();
    eventually(
        [&] { return quarn::ProcessTable::group(pid) == pid && quarn::ProcessTable::path(pid) == runs; });
    return pid;
}

// `$$` is the shell's own id, and the shell exits right after printing it.
pid_t endedProcess() {
    auto result = quarntest::runProgram("/bin/sh", {"-c", "echo $$"});
    return std::stoi(result.standardOutput);
}

} // namespace sessiontest
