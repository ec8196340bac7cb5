/*
 * Runs quarnctl as separate processes against a fake Ollama server and checks what its lease
 * commands print, which models they unload and what stays in state/leases.json. QUARNCORE_HOME
 * points each process at the test's temporary core folder, so the processes of one test meet in
 * one lease file and the tests do not touch each other. Commands that keep running go through
 * RunningQuarnctl, whose callback stores output lines under a mutex while the test thread waits
 * for them; the others run to their end first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "FakeOllama.h"
#include "LeaseTestSupport.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A quarnctl running beside the test, its output lines kept as they come.
class RunningQuarnctl {
  public:
    RunningQuarnctl(const fs::path& core, std::vector<std::string> arguments)
        : process_("quarnctl", quarntest::quarnctlPath(), std::move(arguments),
                   {.environment = leasetest::environmentWith({{"QUARNCORE_HOME", core.string()}})}) {
        // Started in the body, not in the initializer list: the callback uses mutex_, changed_ and
        // lines_, which are declared after process_ and so are built after it.
        process_.start([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        });
    }

    ~RunningQuarnctl() {
        // The exit is awaited here because lines_, changed_ and mutex_ are destroyed before
        // process_, and the callback still needs them while the program prints.
        if (process_.isRunning()) process_.terminate();
        process_.waitForExit(quarn::CancelToken::never());
    }

    // Waits for a line that begins with `prefix`; false when the program ended first or after a minute.
    bool waitForLine(const std::string& prefix) {
        std::unique_lock lock(mutex_);
        // The predicate searches all lines kept so far, so a line printed before the call counts
        // too, and a line matched once matches again.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& line) { return line.starts_with(prefix); });
        });
    }

    // SIGTERM, then the exit status.
    int stop() {
        process_.terminate();
        return process_.waitForExit(quarn::CancelToken::never());
    }

    // Returns a copy made under the lock, since the callback may append while the caller reads.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    quarn::ChildProcess process_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The models the server was asked to unload, in request order. Ollama drops a model when a
// generate request carries keep_alive 0; a request without the key yields null here, which does
// not equal 0.
std::vector<std::string> unloadedModels(const fakeollama::FakeOllama& server) {
    std::vector<std::string> models;
    for (const auto& request : server.requests("/api/generate")) {
        auto body = request.json();
        if (body.value("keep_alive", nlohmann::json()) == 0) models.push_back(body.value("model", ""));
    }
    return models;
}

TEST(QuarnctlLease, AnotherProcessTakesTheLeaseAndTheWatcherSeesWhoTookIt) {
    quarntest::TempDir dir;
    auto core = dir.path() / "core";
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"A", "B", "C"}));

    RunningQuarnctl watcher(core, {"lease", "watch", "--app", "com.quarn.dravik", "--name", "Dravik",
                                   "--acquire", "A,B", "--base", server.baseURL()});
    ASSERT_TRUE(watcher.waitForLine("ready")) << joined(watcher.lines());
    // The space after the id keeps a longer id with the same beginning from matching.
    EXPECT_TRUE(watcher.waitForLine("holder com.quarn.dravik "));

    // With --hold the taker stays alive, so the watcher has a living holder to name until stop()
    // is called.
    RunningQuarnctl taker(core, {"lease", "acquire", "--app", "com.quarn.agent", "--name", "quarnAgent",
                                 "--models", "B,C", "--base", server.baseURL(), "--hold"});
    ASSERT_TRUE(taker.waitForLine("acquired com.quarn.agent B,C")) << joined(taker.lines());
    ASSERT_TRUE(watcher.waitForLine("lostTo com.quarn.agent: quarnAgent 앱이 로컬 모델을 가져갔어요."))
        << joined(watcher.lines());
    // Only the model the taker does not share was unloaded.
    EXPECT_EQ(unloadedModels(server), std::vector<std::string>{"A"});
    // As the first line, it also fixes the order: the taker unloads A before it prints that it
    // acquired the lease.
    EXPECT_EQ(taker.lines().front(), "unloading A");

    // The taker quits: the file names nobody alive, so the banner goes.
    EXPECT_EQ(taker.stop(), 0);
    EXPECT_TRUE(watcher.waitForLine("lostTo none")) << joined(watcher.lines());
    // An entry can be read even when its process has ended, as the next test shows, so an absent
    // one means that it was removed from the file.
    EXPECT_EQ(quarn::LeaseFile::read(core / "state" / "leases.json"), std::nullopt);
    EXPECT_EQ(watcher.stop(), 0);
}

TEST(QuarnctlLease, AHolderThatEndedUnloadsNothingAndReleaseKeepsOthers) {
    quarntest::TempDir dir;
    auto core = dir.path() / "core";
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"A", "B"}));
    auto run = [&](std::vector<std::string> arguments) {
        return quarntest::runProgram(quarntest::quarnctlPath(), arguments,
                                     {{"QUARNCORE_HOME", core.string()}});
    };

    // Without --hold the process ends at once, leaving an entry whose process is gone.
    auto first =
        run({"lease", "acquire", "--app", "com.quarn.agent", "--models", "A", "--base", server.baseURL()});
    ASSERT_EQ(first.exitCode, 0) << first.standardError;
    auto second =
        run({"lease", "acquire", "--app", "com.quarn.dravik", "--models", "B", "--base", server.baseURL()});
    ASSERT_EQ(second.exitCode, 0) << second.standardError;
    // The whole output is compared, so an "unloading A" line would fail here.
    EXPECT_EQ(second.standardOutput, "acquired com.quarn.dravik B\n");
    EXPECT_TRUE(unloadedModels(server).empty());

    // Releasing for another process id leaves the entry of the one that holds it.
    auto released = run({"lease", "release", "--app", "com.quarn.agent"});
    // The current holder is another app, and a release that finds nothing of its own still exits
    // with 0.
    EXPECT_EQ(released.exitCode, 0);
    auto holder = quarn::LeaseFile::read(core / "state" / "leases.json");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->app, "com.quarn.dravik");

    // The process that acquired has ended and this run has a pid of its own, so the recorded pid
    // must be passed for the entry to match.
    auto releasedOwn =
        run({"lease", "release", "--app", "com.quarn.dravik", "--pid", std::to_string(holder->pid)});
    EXPECT_EQ(releasedOwn.standardOutput, "holder none\n");
    EXPECT_FALSE(quarn::LeaseFile::read(core / "state" / "leases.json"));

    // Missing options and an unknown verb both end with status 2.
    EXPECT_EQ(run({"lease", "acquire"}).exitCode, 2);
    EXPECT_EQ(run({"lease", "steal", "--app", "x"}).exitCode, 2);
}

TEST(QuarnctlLease, ConcurrentAcquiresKeepTheFileWholeAndForeignKeysInPlace) {
    quarntest::TempDir dir;
    auto core = dir.path() / "core";
    auto file = core / "state" / "leases.json";
    quarntest::writeFile(file, R"({"gpu-slot": {"owner": "someone"}})");
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"A"}));
    std::vector<std::unique_ptr<quarn::ChildProcess>> programs;
    // All six are started before the first is waited for, so that their writes to the file can
    // overlap.
    for (int index = 0; index < 6; ++index) {
        programs.push_back(std::make_unique<quarn::ChildProcess>(
            "quarnctl", quarntest::quarnctlPath(),
            std::vector<std::string>{"lease", "acquire", "--app", "com.quarn.app" + std::to_string(index),
                                     "--models", "A", "--base", server.baseURL()},
            quarn::ChildProcess::Options{
                .environment = leasetest::environmentWith({{"QUARNCORE_HOME", core.string()}})}));
        programs.back()->start();
    }
    for (auto& program : programs)
        EXPECT_EQ(program->waitForExit(quarn::CancelToken::never()), 0);
    // A half-written file would make parse() throw and fail the test.
    auto json = nlohmann::json::parse(leasetest::fileText(file));
    EXPECT_EQ(json.at("gpu-slot"), nlohmann::json::parse(R"({"owner": "someone"})"));
    auto holder = quarn::LeaseFile::read(file);
    ASSERT_TRUE(holder);
    // Which of the six wrote last is not fixed, so only the common part of the id is checked.
    EXPECT_TRUE(holder->app.starts_with("com.quarn.app"));
    EXPECT_FALSE(fs::exists(quarn::LeaseFile::badCopy(file)));
    for (const auto& entry : fs::directory_iterator(core / "state"))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

} // namespace
