/*
 * Runs startEngineTasks on small jobs that only log and return, then compares the log with the
 * expected order of runs and unloads. Jobs and the unload callback append to one mutex-guarded
 * log, each test's own, while the test thread collects results or errors through the returned
 * tasks. The log is read after the awaited tasks have settled, so its content is final by then.
 * The last tests leave scheduling aside and send a single unload to a closed port and to a fake
 * Ollama server.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FlowTestSupport.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/EngineTasks.h"
#include "common/ClosedPort.h"

namespace {

using vel::ModelJob;

// What the jobs and the unloads did, in order; "run a", "unload a", and so on.
class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        // Appending and notifying happen under the same lock that waitForStarts holds while
        // counting, so a start can't slip in between its count and its sleep.
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Blocks until `count` jobs have started, or a minute passed (then false).
    bool waitForStarts(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            // The count is taken afresh from the whole log at each wake-up, so starts logged
            // before the wait began count too. Entries such as "unload a:1b" don't match the "run
            // " prefix.
            size_t started = 0;
            for (const auto& entry : entries_)
                started += entry.starts_with("run ") ? 1 : 0;
            return started >= count;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// One job to build: its name is both its result and its log entry, the tag names its model, and no
// tag means it needs no model of its own.
struct Spec {
    std::string name;
    std::optional<std::string> tag;
    int64_t size = 0;
};

// Jobs that log their start and return their name. With `meet`, each waits until every job has started: a
// schedule that ran them one after another would never get there.
std::vector<ModelJob<std::string>> jobsOf(const std::vector<Spec>& specs, Journal& journal,
                                          bool meet = false) {
    std::vector<ModelJob<std::string>> jobs;
    for (const auto& spec : specs) {
        size_t all = specs.size();
        // The name and the count are copied because the specs are often a temporary that is gone
        // before the job runs. The journal is held by reference and must outlive the tasks.
        jobs.push_back({spec.tag, spec.size, [&journal, name = spec.name, meet, all] {
                            journal.add("run " + name);
                            // Turns a schedule that isn't parallel into a failed task after the
                            // minute, instead of a test that hangs.
                            if (meet && !journal.waitForStarts(all)) throw std::runtime_error("not together");
                            return name;
                        }});
    }
    return jobs;
}

vel::UnloadModel unloadInto(Journal& journal) {
    return [&journal](const std::string& tag) {
        // The suffix records whether the unload ran under a cancelled token. A test that expects
        // plain "unload a:1b" therefore also checks that the cancellation of the job didn't reach
        // the unload.
        journal.add("unload " + tag + (quarn::CancelToken::current().isCancelled() ? " (cancelled)" : ""));
    };
}

// Collects in the order the jobs were given, whatever order they ran in. get() rethrows a job's
// error, so a failed job ends the calling test.
std::vector<std::string> results(const std::vector<quarn::Task<std::string>>& tasks) {
    std::vector<std::string> values;
    for (const auto& task : tasks)
        values.push_back(task.get());
    return values;
}

TEST(EngineTasks, ChainRunsSmallestFirstAndUnloadsAllButTheLast) {
    Journal journal;
    // The largest job comes first and the other two tie at 3 GB, so the run order must be b, c, a:
    // smallest first, with ties kept in input order. The results still come back as a, b, c.
    const std::vector<Spec> specs{
        {"a", "big:9b", 9'000'000'000}, {"b", "small:3b", 3'000'000'000}, {"c", "other:3b", 3'000'000'000}};
    auto tasks = vel::startEngineTasks(jobsOf(specs, journal), false, unloadInto(journal));

    EXPECT_EQ(results(tasks), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"run b", "unload small:3b", "run c", "unload other:3b", "run a"}));
}

TEST(EngineTasks, TogetherUntaggedOrSingleTaggedJobsStartAtOnceAndStayLoaded) {
    struct Case {
        std::string name;
        std::vector<Spec> specs;
        bool together;
    };
    // Either the flag or having fewer than two tagged jobs is enough to start everything at once.
    // The jobs are built with `meet`, so a case that ran them in turn would fail in get().
    const std::vector<Case> cases{
        {"together", {{"a", "a:1b", 9}, {"b", "b:1b", 3}, {"c", std::nullopt, 0}}, true},
        {"no tagged job", {{"a", std::nullopt, 0}, {"b", std::nullopt, 0}}, false},
        {"one tagged", {{"a", std::nullopt, 0}, {"b", "b:1b", 5}}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Journal journal;
        auto tasks =
            vel::startEngineTasks(jobsOf(test.specs, journal, true), test.together, unloadInto(journal));
        ASSERT_EQ(tasks.size(), test.specs.size());
        for (size_t index = 0; index < tasks.size(); ++index)
            EXPECT_EQ(tasks[index].get(), test.specs[index].name);
        for (const auto& entry : journal.entries())
            EXPECT_FALSE(entry.starts_with("unload")) << entry;
    }
}

TEST(EngineTasks, NoJobsGiveNoTasks) {
    Journal journal;
    EXPECT_TRUE(
        vel::startEngineTasks(std::vector<ModelJob<std::string>>{}, false, unloadInto(journal)).empty());
}

TEST(EngineTasks, FirstChainedFailureUnloadsAndPassesItsErrorOnUnrun) {
    Journal journal;
    auto jobs = jobsOf({{"a", "a:1b", 1}, {"b", "b:1b", 2}, {"c", "c:1b", 3}}, journal);
    // Only the body is replaced; the tag and the size of 1 stay, so this job is still first in the
    // chain.
    jobs[0].run = [&journal]() -> std::string {
        journal.add("run a");
        throw quarn::QuarnError("a 모델이 멈췄다");
    };
    auto tasks = vel::startEngineTasks(std::move(jobs), false, unloadInto(journal));

    // All three tasks must end with a's message, although b and c never ran.
    for (const auto& task : tasks) {
        try {
            task.get();
            ADD_FAILURE() << "a chained task succeeded";
        } catch (const quarn::QuarnError& error) {
            EXPECT_EQ(error.message, "a 모델이 멈췄다");
        }
    }
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run a", "unload a:1b"}));
}

TEST(EngineTasks, CancelledChainedJobStillUnloadsBeforeTheErrorPassesOn) {
    Journal journal;
    auto jobs = jobsOf({{"a", "a:1b", 1}, {"b", "b:1b", 2}}, journal);
    jobs[0].run = [&journal]() -> std::string {
        journal.add("run a");
        // Far longer than the test should take: the job is meant to leave this sleep through
        // cancellation.
        quarn::sleepFor(std::chrono::hours(1));
        return "a";
    };
    auto tasks = vel::startEngineTasks(std::move(jobs), false, unloadInto(journal));
    // Cancelling before the job has started could leave "run a" out of the log, so the test waits
    // for that entry first.
    ASSERT_TRUE(journal.waitForStarts(1));
    vel::cancelEach(tasks);

    // The cancelled job's error comes out only after its model was asked to leave memory, under a token of
    // its own; the next job never runs.
    EXPECT_THROW(tasks[0].get(), quarn::CancellationError);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run a", "unload a:1b"}));
    EXPECT_THROW(tasks[1].get(), quarn::CancellationError);
    // Checked again once b's task has settled, because only then is it certain that "run b" was
    // never added.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run a", "unload a:1b"}));
}

TEST(EngineTasks, SameTagTwiceIsUnloadedBetweenItsJobs) {
    Journal journal;
    // Equal sizes keep the input order. The model is dropped after a even though b needs the same
    // one next.
    auto tasks = vel::startEngineTasks(jobsOf({{"a", "m:1b", 0}, {"b", "m:1b", 0}}, journal), false,
                                       unloadInto(journal));
    EXPECT_EQ(results(tasks), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run a", "unload m:1b", "run b"}));
}

TEST(EngineTasks, QuietUnloadSwallowsAServerThatIsGone) {
    // Supplies a port where the unload request is expected to fail to connect.
    quarntest::ClosedPort closed;
    auto hub = flowtest::hubOf(flowtest::catalogOf({}), flowtest::planOf("m:1b"),
                               "http://127.0.0.1:" + std::to_string(closed.port()), false);
    EXPECT_NO_THROW(vel::unloadModelQuietly(*hub, "m:1b"));
}

TEST(EngineTasks, QuietUnloadAsksTheServerToDropTheModel) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"m:1b"}));
    auto hub = flowtest::hubOf(flowtest::catalogOf({}), flowtest::planOf("m:1b"), server.baseURL(), false);
    vel::unloadModelQuietly(*hub, "m:1b");
    auto requests = server.requests("/api/generate");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["model"], "m:1b");
    // In Ollama's API a keep_alive of 0 asks the server to drop the model from memory straight
    // away.
    EXPECT_EQ(requests[0].json()["keep_alive"], 0);
}

} // namespace
