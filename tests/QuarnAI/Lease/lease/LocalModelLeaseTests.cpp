/*
 * Exercises the lease on local models through its JSON file: taking, losing and releasing it,
 * reading malformed input and failing to write. The fixture gives each test its own temporary
 * folder, a queue pumped by hand and a mutex-guarded record of the models the lease asked to
 * unload. Tests typically stage another application by writing its entry with `LeaseFile::update`,
 * act through `LocalModelLease`, then compare the file, the lease's own state and the recorded
 * unloads. Completions and notifications are awaited by pumping the queue.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "LeaseTestSupport.h"
#include "QuarnAI/Core/SystemNotification.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/WorkerPool.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarn::LeaseFile;
using quarn::LeaseHolder;
using quarn::LocalModelLease;

constexpr const char* kAppID = "com.quarn.dravik";

// The time is floored to whole seconds, the precision the file keeps, so an entry loses nothing
// when it is written and read back.
LeaseHolder holderOf(std::string app, std::string name, int32_t pid, std::vector<std::string> models) {
    return {std::move(app), std::move(name), pid, std::move(models),
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
}

class LocalModelLeaseTest : public ::testing::Test {
  protected:
    fs::path core() const { return dir.path() / "core"; }
    fs::path leaseFile() const { return core() / "state" / "leases.json"; }

    // The unload callback runs as a worker pool task, so it takes the mutex before touching
    // `unloads`. It captures the fixture, which therefore has to outlive the unload.
    std::unique_ptr<LocalModelLease> makeLease(int32_t pid = ::getpid()) {
        return std::make_unique<LocalModelLease>(
            kAppID, "Dravik", pid, leaseFile(),
            [this](const std::vector<std::string>& models) {
                std::lock_guard lock(mutex);
                unloads.push_back(models);
            },
            queue);
    }

    // Acquires and runs the queue until the unloading and the notification are through.
    void acquire(LocalModelLease& lease, std::vector<std::string> models) {
        // A plain bool is enough here: the completion runs from the queue, on the thread that
        // pumps it. A timeout fails the test but leaves only this helper, so the caller's next
        // lines still run.
        bool done = false;
        lease.acquire(std::move(models), [&] { done = true; });
        ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return done; }));
    }

    // Another application that is running: this test's parent process.
    void otherAppHolds(std::vector<std::string> models, std::string app = "com.quarn.agent") {
        // The parent's pid is alive and differs from `getpid()`, which makes the entry count as a
        // live holder in another process.
        auto holder = holderOf(std::move(app), "quarnAgent", ::getppid(), std::move(models));
        // Replaces whatever holder was there, and posts no notification: an existing lease learns
        // of the change by `refresh()` or by a separate post.
        LeaseFile::update(leaseFile(), [&](const std::optional<LeaseHolder>&) { return holder; });
    }

    std::vector<std::vector<std::string>> recordedUnloads() {
        std::lock_guard lock(mutex);
        return unloads;
    }

    quarntest::TempDir dir;
    quarn::ManualMainQueue queue;
    std::mutex mutex;
    std::vector<std::vector<std::string>> unloads;
};

TEST_F(LocalModelLeaseTest, WithoutFileNoHolderAndTheFirstAcquireCreatesTheFiles) {
    auto lease = makeLease();
    lease->refresh();
    EXPECT_FALSE(lease->holder().get());
    EXPECT_FALSE(lease->lostTo().get());
    // Refreshing only reads, so not even the core folder may appear before the first acquire.
    EXPECT_FALSE(fs::exists(core()));

    acquire(*lease, {"qwen3:8b"});
    struct stat info {};
    // The lock is an empty file of its own beside the JSON. The temporary file that carries this
    // pid in its name must be gone once the write is through.
    ASSERT_EQ(::stat((core() / "state" / ".leases.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_FALSE(fs::exists(core() / "state" / (".leases." + std::to_string(::getpid()) + ".tmp")));

    auto text = leasetest::fileText(leaseFile());
    auto json = nlohmann::json::parse(text);
    ASSERT_EQ(json.size(), 1u);
    const auto& entry = json.at("local-models");
    EXPECT_EQ(entry.at("app"), kAppID);
    EXPECT_EQ(entry.at("name"), "Dravik");
    EXPECT_EQ(entry.at("pid"), ::getpid());
    EXPECT_EQ(entry.at("models"), nlohmann::json({"qwen3:8b"}));
    // Sorted keys, pretty-printed, whole-second dates.
    auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    // The search includes both quotes, so the key "local-models" is not mistaken for "models".
    EXPECT_LT(at("app"), at("models"));
    EXPECT_LT(at("models"), at("name"));
    EXPECT_LT(at("name"), at("pid"));
    EXPECT_LT(at("pid"), at("since"));
    // Four spaces are two levels of indentation: the entry's keys sit inside "local-models", which
    // sits inside the root object.
    EXPECT_NE(text.find("\n    \"app\""), std::string::npos) << text;
    // A date such as 2026-01-31T09:15:00Z has 20 characters; a fraction of a second would make it
    // longer.
    EXPECT_EQ(entry.at("since").get<std::string>().size(), 20u);

    auto read = LeaseFile::read(leaseFile());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *lease->holder().get());
    EXPECT_TRUE(lease->wasHolder());
    EXPECT_TRUE(recordedUnloads().empty());
}

TEST_F(LocalModelLeaseTest, UnloadsOnlyTheModelsOfALiveHolderThatThisAppDoesNotUse) {
    otherAppHolds({"A", "B", "D"});
    auto lease = makeLease();
    acquire(*lease, {"B", "C"});
    // The other holder has A, B and D and this app wants B and C. B is needed by both and stays
    // loaded, C was not theirs, so one call unloads A and D.
    EXPECT_EQ(recordedUnloads(), (std::vector<std::vector<std::string>>{{"A", "D"}}));
    auto holder = LeaseFile::read(leaseFile());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->app, kAppID);
    EXPECT_EQ(holder->models, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(lease->holder().get(), holder);
    EXPECT_FALSE(lease->lostTo().get());
}

TEST_F(LocalModelLeaseTest, AnOlderProcessOfThisAppCountsAsAnotherHolder) {
    // The app id matches but the pid is the parent's, so an equal id alone must not make the entry
    // count as this lease's own.
    otherAppHolds({"A"}, kAppID);
    auto lease = makeLease();
    acquire(*lease, {"C"});
    EXPECT_EQ(recordedUnloads(), (std::vector<std::vector<std::string>>{{"A"}}));
}

TEST_F(LocalModelLeaseTest, AHolderWhoseProcessEndedCountsAsNone) {
    // The child has been reaped, so the entry names a process that no longer exists.
    auto gone = holderOf("com.quarn.agent", "quarnAgent", leasetest::endedProcessID(), {"A"});
    LeaseFile::update(leaseFile(), [&](const std::optional<LeaseHolder>&) { return gone; });
    auto lease = makeLease();
    lease->refresh();
    EXPECT_FALSE(lease->holder().get());
    EXPECT_FALSE(lease->lostTo().get());

    acquire(*lease, {"B"});
    // A stays off the list although this app does not want it: a dead holder's models are not
    // unloaded, its entry is just replaced.
    EXPECT_TRUE(recordedUnloads().empty());
    EXPECT_EQ(LeaseFile::read(leaseFile())->app, kAppID);
}

TEST_F(LocalModelLeaseTest, AcquiringTwiceRewritesTheEntryAndUnloadsNothing) {
    quarn::SystemNotification notification(leaseFile().parent_path(), LocalModelLease::notificationName());
    std::atomic<int> posts{0};
    // Observing starts before the first acquire, so its post cannot be missed.
    auto observation = notification.observe(queue, [&] { ++posts; });
    auto lease = makeLease();
    acquire(*lease, {"A"});
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return posts >= 1; }));
    // The second wait is measured from this count, so posts already seen cannot satisfy it.
    int afterFirst = posts;
    acquire(*lease, {"B", "C"});
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return posts > afterFirst; }));
    // The entry goes from A to B and C, yet A is not unloaded, because the previous holder was
    // this very process.
    EXPECT_TRUE(recordedUnloads().empty());
    EXPECT_EQ(LeaseFile::read(leaseFile())->models, (std::vector<std::string>{"B", "C"}));
}

TEST_F(LocalModelLeaseTest, LosingTheLeaseNamesTheTakerAndReacquiringClearsIt) {
    auto lease = makeLease();
    lease->startObserving();
    EXPECT_TRUE(lease->isObserving());
    acquire(*lease, {"A"});

    // Another application takes the lease and posts.
    otherAppHolds({"B"});
    // Writing the entry alone tells nobody; the post is what makes the observing lease read the
    // file again.
    quarn::SystemNotification(leaseFile().parent_path(), LocalModelLease::notificationName()).post();
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return lease->lostTo().get().has_value(); }));
    EXPECT_EQ(lease->lostTo().get()->app, "com.quarn.agent");
    EXPECT_EQ(lease->holder().get()->app, "com.quarn.agent");
    EXPECT_EQ(LocalModelLease::lostMessage(*lease->lostTo().get()),
              "quarnAgent 앱이 로컬 모델을 가져갔어요. 이 앱의 로컬 모델은 지금 쓸 수 없어요. 다시 시작하면 "
              "되찾아 와요.");

    acquire(*lease, {"A"});
    EXPECT_FALSE(lease->lostTo().get());
    // The first acquire found no holder and added nothing. Taking the lease back finds the other
    // application alive with B, which this app does not use.
    EXPECT_EQ(recordedUnloads(), (std::vector<std::vector<std::string>>{{"B"}}));
}

TEST_F(LocalModelLeaseTest, AnAppThatNeverHeldTheLeaseShowsNoBanner) {
    otherAppHolds({"B"});
    auto lease = makeLease();
    lease->startObserving();
    // No pumping comes before this check: `startObserving()` has to read the current holder
    // itself, not wait for the first post.
    EXPECT_EQ(lease->holder().get()->app, "com.quarn.agent");
    EXPECT_FALSE(lease->lostTo().get());
    EXPECT_FALSE(lease->wasHolder());
}

TEST_F(LocalModelLeaseTest, ReleaseKeepsAnotherHoldersEntry) {
    auto lease = makeLease();
    acquire(*lease, {"A"});
    otherAppHolds({"B"});
    // Without an observer, the explicit refresh is what discovers the taker and sets `lostTo()`.
    lease->refresh();
    ASSERT_TRUE(lease->lostTo().get());

    // Releasing after a loss clears this lease's own memory of having held it, while the file
    // keeps the other holder's entry.
    lease->release();
    auto holder = LeaseFile::read(leaseFile());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->app, "com.quarn.agent");
    EXPECT_FALSE(lease->lostTo().get());
    EXPECT_EQ(lease->holder().get(), holder);
    EXPECT_FALSE(lease->wasHolder());
}

TEST_F(LocalModelLeaseTest, ReleaseRemovesOnlyThisProcesssEntryAndKeepsForeignKeys) {
    // Other keys in the file belong to someone else and must survive both the acquire and the
    // release with their values intact.
    quarntest::writeFile(leaseFile(), R"({"gpu-slot": {"owner": "someone", "weight": [1, 2]}})");
    auto lease = makeLease();
    acquire(*lease, {"A"});
    auto withUs = nlohmann::json::parse(leasetest::fileText(leaseFile()));
    EXPECT_EQ(withUs.at("gpu-slot"), nlohmann::json::parse(R"({"owner": "someone", "weight": [1, 2]})"));
    EXPECT_TRUE(withUs.contains("local-models"));

    lease->release();
    auto after = nlohmann::json::parse(leasetest::fileText(leaseFile()));
    // Release takes out "local-models" alone; the file stays, with "gpu-slot" as its one key.
    EXPECT_EQ(after, nlohmann::json::parse(R"({"gpu-slot": {"owner": "someone", "weight": [1, 2]}})"));
    EXPECT_FALSE(lease->holder().get());
}

TEST_F(LocalModelLeaseTest, ABrokenFileReadsAsNoHolderAndIsKeptAsABadCopy) {
    // Cut off in the middle of the entry, so it does not parse even though it names a holder.
    const std::string broken = R"({"local-models": {"app": "com.quarn.agent", "pid": )";
    quarntest::writeFile(leaseFile(), broken);
    EXPECT_FALSE(LeaseFile::read(leaseFile()));
    auto lease = makeLease();
    acquire(*lease, {"A"});
    auto json = nlohmann::json::parse(leasetest::fileText(leaseFile()));
    EXPECT_EQ(json.size(), 1u);
    EXPECT_TRUE(json.contains("local-models"));
    // The unreadable text is kept byte for byte beside the new file, so replacing it loses
    // nothing.
    EXPECT_EQ(leasetest::fileText(LeaseFile::badCopy(leaseFile())), broken);
}

TEST_F(LocalModelLeaseTest, ReadRefusesWhatIsNotAHolder) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text must give no holder rather than a partly filled one. The pid 4294967296 is 2^32,
    // which would turn into 0 if it were narrowed to 32 bits without a range check.
    std::vector<Case> cases = {
        {"array", "[]"},
        {"missing key", R"({"other": {}})"},
        {"pid as text",
         R"({"local-models": {"app": "a", "name": "n", "pid": "1", "models": [], "since": "2026-01-31T09:15:00Z"}})"},
        {"pid beyond 32 bits",
         R"({"local-models": {"app": "a", "name": "n", "pid": 4294967296, "models": [], "since": "2026-01-31T09:15:00Z"}})"},
        {"date not ISO",
         R"({"local-models": {"app": "a", "name": "n", "pid": 1, "models": [], "since": "yesterday"}})"},
        {"models missing",
         R"({"local-models": {"app": "a", "name": "n", "pid": 1, "since": "2026-01-31T09:15:00Z"}})"},
        {"deep nesting", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& item : cases) {
        quarntest::writeFile(leaseFile(), item.text);
        EXPECT_FALSE(LeaseFile::read(leaseFile())) << item.name;
    }
    // The counterpart that must be accepted: a fraction of a second is allowed on reading and
    // dropped, so 09:15:00.250 becomes 09:15:00.
    quarntest::writeFile(
        leaseFile(),
        R"({"local-models": {"app": "a", "name": "n", "pid": 7, "models": ["m"], "since": "2026-01-31T09:15:00.250Z"}})");
    auto holder = LeaseFile::read(leaseFile());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 7);
    EXPECT_EQ(quarn::StateFileEncoder::date(holder->since), "2026-01-31T09:15:00Z");

    fs::remove(leaseFile());
    // A folder in the file's place must also read as no holder.
    fs::create_directory(leaseFile());
    EXPECT_FALSE(LeaseFile::read(leaseFile()));
}

TEST_F(LocalModelLeaseTest, ALeaseThatCannotBeWrittenIsNoLease) {
    // A file where the state folder belongs: nothing can be created there, whoever runs the test.
    quarntest::writeFile(core() / "state", "not a folder");
    // This write cannot succeed either, so the lease below sees no holder and has nothing to
    // unload.
    otherAppHolds({"B"});
    auto lease = makeLease();
    lease->startObserving();
    EXPECT_FALSE(lease->holder().get());
    // The completion still has to run when the write fails, otherwise this helper would time out.
    acquire(*lease, {"A"});
    EXPECT_TRUE(recordedUnloads().empty());
    EXPECT_FALSE(LeaseFile::read(leaseFile()));
    // Nothing was taken: the application goes on without the lease and knows why.
    EXPECT_FALSE(lease->holder().get());
    EXPECT_FALSE(lease->wasHolder());
    ASSERT_TRUE(lease->acquireFailure());
    // `rfind` with position 0 tests for a prefix: the failure text has to begin with the path of
    // the state folder.
    EXPECT_EQ(lease->acquireFailure()->rfind((core() / "state").string(), 0), 0u) << *lease->acquireFailure();
    lease->release();
    EXPECT_FALSE(lease->holder().get());
    EXPECT_EQ(leasetest::fileText(core() / "state"), "not a folder");
}

TEST_F(LocalModelLeaseTest, TheNotificationIsNamedAfterTheCoreIdentifier) {
    EXPECT_EQ(LocalModelLease::notificationName(), "com.quarn.core.leases");
}

TEST_F(LocalModelLeaseTest, ADestroyedLeaseIgnoresAnUnloadThatEndsLater) {
    otherAppHolds({"A"});
    std::atomic<bool> release{false};
    std::atomic<bool> unloaded{false};
    bool done = false;
    {
        // The callback blocks until `release` is set, which happens after this scope ends. Neither
        // `acquire` nor the destructor may wait for the unload, or the test would hang here.
        LocalModelLease lease(
            kAppID, "Dravik", ::getpid(), leaseFile(),
            [&](const std::vector<std::string>&) {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                unloaded = true;
            },
            queue);
        lease.acquire({"C"}, [&] { done = true; });
    }
    release = true;
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return unloaded.load(); }));
    // The unload task posts its continuation after the unload returns: wait for it, or it would reach the
    // queue after the test has destroyed it.
    ASSERT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(60)));
    // Runs the continuation left by the unload. With its lease gone, it must not call the
    // completion.
    queue.runUntilIdle();
    EXPECT_FALSE(done);
}

// Whether another open file holds the lock on `file`.
bool lockIsHeldElsewhere(const fs::path& file) {
    // Without `O_CREAT`, a lock file that does not exist yet reads as not held, so a caller can
    // poll until another process has created and locked it.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // A flock lock belongs to the open file, so this new descriptor conflicts even with a lock
    // taken in the same process. `LOCK_NB` returns at once instead of waiting, and closing the
    // descriptor drops a lock gained by the probe.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

TEST_F(LocalModelLeaseTest, ALockHeldByAStoppedProcessDelaysTheChangeButDoesNotStopIt) {
    auto lock = LeaseFile::lockFile(leaseFile());
    // flock(1) creates the lock file but not the folders above it.
    quarn::createFolders(lock.parent_path());
    // A sibling that hangs while it holds the lock: flock(1) holding it, then stopped.
    quarn::ChildProcess holder("flock", "/usr/bin/flock", {lock.string(), "sleep", "600"});
    holder.start();
    // The child must own the lock before it is stopped; stopped earlier, it might never take it.
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return lockIsHeldElsewhere(lock); }));
    // A stopped process keeps its files open and so keeps the lock, with no chance to release it.
    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);

    auto lease = makeLease();
    acquire(*lease, {"qwen3:8b"});
    auto read = LeaseFile::read(leaseFile());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pid, ::getpid());
    EXPECT_EQ(read->models, std::vector<std::string>{"qwen3:8b"});
    // The lock is still held elsewhere after the entry was written, which shows that the lease
    // gave up waiting and went ahead. The release below has to get through the same way.
    EXPECT_TRUE(lockIsHeldElsewhere(lock));
    lease->release();
    EXPECT_FALSE(LeaseFile::read(leaseFile()));

    // The child is still stopped, and a signal other than SIGKILL takes effect only once it
    // continues. SIGCONT therefore has to come before the wait for its exit.
    holder.terminate();
    ::kill(holder.pid(), SIGCONT);
    holder.waitForExit();
}

} // namespace
