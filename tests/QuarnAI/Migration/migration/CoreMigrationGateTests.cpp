/*
 * Checks when a migration runs its steps and when it only hands back a stored report. The report
 * file in the core's state folder decides first, then a gate joins concurrent calls within one
 * program, and a lock file keeps separate programs apart. Several tests hold that lock themselves
 * to keep a migration waiting, watch the gate's in-flight count to know that the call has arrived,
 * and then let go. A call that waits for the result must come after the lock is released, or the
 * test would block itself.
 */
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "MigrationTestSupport.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Task.h"
#include "common/Eventually.h"
#include "common/OpenFiles.h"

namespace {

using migrationtest::MigrationTest;
using quarn::CoreMigration;
namespace fs = std::filesystem;

// Builds the JSON of a finished report. Its `moved` path is one that no run in these tests
// produces, so a test can tell a returned stored report from a fresh one.
std::string storedReport(const std::string& app, int64_t version) {
    auto report = CoreMigration::Report::started(app);
    // The version decides whether the report counts: with 1 the app is migrated, with 0 the steps
    // run again.
    report.version = version;
    report.moved = {"/somewhere/else"};
    report.finishedAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + std::chrono::hours(9);
    return nlohmann::json(report).dump();
}

TEST_F(MigrationTest, AStoredReportIsReturnedWithoutTouchingAnything) {
    put(app() / "ollama/models/blobs/x", "x");
    put(reportFile(), "{\"com.quarn.dravik\": " + storedReport("com.quarn.dravik", 1) + "}");
    auto before = read(reportFile());
    auto report = migrateDravik();
    EXPECT_EQ(report.moved, std::vector<std::string>{"/somewhere/else"});
    EXPECT_EQ(quarn::StateFileEncoder::date(*report.finishedAt), "2026-01-31T09:00:00Z");
    EXPECT_EQ(read(reportFile()), before);
    EXPECT_TRUE(fs::exists(app() / "ollama/models/blobs/x"));
    // No lock file was created, so a stored report is answered before the lock is even opened.
    EXPECT_FALSE(fs::exists(core() / "state/.migration.lock"));
    EXPECT_TRUE(CoreMigration::isMigrated(CoreMigration::App::dravik(app()), core()));
}

TEST_F(MigrationTest, AVersionZeroReportRunsTheStepsAndOtherAppsReportsStay) {
    put(app() / "ollama/models/blobs/x", "x");
    put(reportFile(), "{\"com.quarn.dravik\": " + storedReport("com.quarn.dravik", 0) +
                          ", \"com.quarn.quarnagent\": " + storedReport("com.quarn.quarnagent", 1) + "}");
    EXPECT_FALSE(CoreMigration::isMigrated(CoreMigration::App::dravik(app()), core()));
    auto report = migrateDravik();
    EXPECT_EQ(report.version, 1);
    EXPECT_EQ(report.moved, std::vector<std::string>{(app() / "ollama/models").string()});
    auto stored = CoreMigration::loadReports(core());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("com.quarn.dravik"), report);
    // The file holds the reports of all apps under their ids, so writing one entry has to carry
    // the others over unchanged.
    EXPECT_EQ(stored.at("com.quarn.quarnagent").moved, std::vector<std::string>{"/somewhere/else"});
}

TEST_F(MigrationTest, TheReportFileIsSortedPrettyAndInWholeSeconds) {
    auto report = migrateDravik();
    ASSERT_TRUE(report.finishedAt);
    // The returned report is already cut to whole seconds, as the file stores nothing finer.
    // Otherwise the report in memory would differ from the same one read back.
    EXPECT_EQ(report.finishedAt->time_since_epoch() % std::chrono::seconds(1),
              std::chrono::system_clock::duration(0));
    auto text = read(reportFile());
    auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(at("app"), at("cloned"));
    EXPECT_LT(at("cloned"), at("errors"));
    EXPECT_LT(at("errors"), at("finishedAt"));
    EXPECT_LT(at("finishedAt"), at("moved"));
    EXPECT_LT(at("skipped"), at("version"));
    auto finished = nlohmann::json::parse(text).at("com.quarn.dravik").at("finishedAt").get<std::string>();
    // A UTC time such as 2026-01-31T09:00:00Z has 10 + 1 + 8 + 1 = 20 characters; fractions of a
    // second or a numeric offset would change the length.
    EXPECT_EQ(finished.size(), 20u);
    EXPECT_EQ(finished.back(), 'Z');
}

TEST_F(MigrationTest, ABrokenReportFileIsKeptAsABadCopyAndReplaced) {
    put(reportFile(), "{\"com.quarn.quarnagent\": {\"app\": ");
    EXPECT_TRUE(CoreMigration::loadReports(core()).empty());
    auto report = migrateDravik();
    auto stored = CoreMigration::loadReports(core());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("com.quarn.dravik"), report);
    // The unreadable text is kept byte for byte beside the new file, so entries of other apps that
    // could not be parsed are not lost for good.
    EXPECT_EQ(read(core() / "state/migrations.json.bad"), "{\"com.quarn.quarnagent\": {\"app\": ");

    // A report lacking a required key makes the whole file unreadable.
    put(reportFile(), "{\"com.quarn.dravik\": {\"app\": \"com.quarn.dravik\", \"version\": 1}}");
    // Loading is all or nothing: one incomplete entry gives an empty map, not a map without that
    // entry.
    EXPECT_TRUE(CoreMigration::loadReports(core()).empty());
}

TEST_F(MigrationTest, ConcurrentCallsInOneProgramRunTheStepsOnce) {
    put(app() / "ollama/models/blobs/x", "x");
    // Sized before the threads start, so each thread writes to its own element and no element
    // moves while they run.
    std::vector<CoreMigration::Report> reports(8);
    std::vector<std::thread> callers;
    {
        // Held here until the callers are under way, so that they meet in the gate.
        quarn::FileLock lock(core() / "state/.migration.lock");
        for (auto& report : reports)
            callers.emplace_back([&] { report = migrateDravik(); });
        // Waits until at least one call has entered the gate. The lock is released at the end of
        // this block, and only then can the steps begin.
        while (CoreMigration::gate().inFlight() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& caller : callers)
        caller.join();
    for (const auto& report : reports) {
        EXPECT_EQ(report, reports.front());
        EXPECT_EQ(report.moved, std::vector<std::string>{(app() / "ollama/models").string()});
    }
    EXPECT_EQ(CoreMigration::gate().inFlight(), 0u);
}

TEST_F(MigrationTest, ACancelledCallerStillGetsTheReport) {
    quarn::Task<CoreMigration::Report> caller;
    {
        quarn::FileLock lock(core() / "state/.migration.lock");
        caller = quarn::spawn([&] { return migrateDravik(); });
        while (CoreMigration::gate().inFlight() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cancelled while the migration is still stuck at the lock, so the cancellation is sure to
        // come before the work is done.
        caller.cancel();
    }
    auto report = caller.get(quarn::CancelToken::never());
    EXPECT_EQ(report.app, "com.quarn.dravik");
    EXPECT_TRUE(CoreMigration::isMigrated(CoreMigration::App::dravik(app()), core()));
}

TEST_F(MigrationTest, ALockHeldByAnotherProcessIsWaitedFor) {
    put(app() / "ollama/models/blobs/x", "x");
    fs::create_directories(core() / "state");
    auto releaseFile = dir.path() / "release";
    // Another program holds the lock until the test lets it go.
    std::atomic<bool> locked{false};
    // The holder locks the same file with flock and then polls for the release file. It flushes
    // its "locked" line because Python buffers output to a pipe, and the test would otherwise wait
    // for it in vain.
    quarn::ChildProcess holder("flock-holder", "/usr/bin/python3",
                               {"-c",
                                "import fcntl, os, sys, time\n"
                                "f = open(sys.argv[1], 'a')\n"
                                "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                "print('locked', flush=True)\n"
                                "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n",
                                (core() / "state/.migration.lock").string(), releaseFile.string()});
    holder.start([&](const std::string& line) {
        if (line == "locked") locked = true;
    });
    // Also stops when the holder has exited, for example because the lock call failed. The
    // assertion below then fails instead of the loop running forever.
    while (!locked && holder.isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(locked);

    auto migration = quarn::spawn([&] { return migrateDravik(); });
    // Cannot finish while the other program holds the lock: at the lock, and still there after more than
    // one of its tries.
    ASSERT_TRUE(quarntest::eventually(
        [&] { return quarntest::descriptorsOn(core() / "state" / CoreMigration::lockFileName) == 1; }));
    // The wait is one polling interval plus 300 ms, so at least one further try at the lock falls
    // inside it and must also be turned away.
    EXPECT_FALSE(migration.waitFor(CoreMigration::lockPoll + std::chrono::milliseconds(300),
                                   quarn::CancelToken::never()));
    EXPECT_FALSE(fs::exists(reportFile()));

    put(releaseFile, "");
    EXPECT_EQ(holder.waitForExit(quarn::CancelToken::never()), 0);
    auto released = std::chrono::steady_clock::now();
    auto report = migration.get(quarn::CancelToken::never());
    auto delay =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
    // Measured, not asserted: the lock is tried every 0.2 s.
    RecordProperty("startAfterReleaseMs", std::to_string(delay.count()));
    std::cout << "migration ended " << delay.count() << " ms after the other program let go of the lock\n";
    EXPECT_EQ(report.moved, std::vector<std::string>{(app() / "ollama/models").string()});
}

TEST_F(MigrationTest, ACoreWithoutAStateFolderMigratesWithoutTheLock) {
    put(app() / "ollama/models/blobs/x", "x");
    // A plain file where the state folder belongs leaves no place for the lock or the report. The
    // data still moves, and the file is not replaced.
    put(core() / "state", "not a folder");
    auto report = migrateDravik();
    EXPECT_EQ(report.moved, std::vector<std::string>{(app() / "ollama/models").string()});
    EXPECT_EQ(read(core() / "ollama/models/blobs/x"), "x");
    EXPECT_EQ(read(core() / "state"), "not a folder");
}

TEST_F(MigrationTest, GateKeysNameTheCoreFolderInStandardForm) {
    auto dravik = CoreMigration::App::dravik("/data/app");
    // Dots, parent steps and the trailing slash are resolved first, so different spellings of one
    // core folder give one key and concurrent calls meet in the gate.
    EXPECT_EQ(CoreMigration::gateKey(dravik, "/x/./core/../core/"), "/x/core|com.quarn.dravik");
    EXPECT_EQ(CoreMigration::gateKey(CoreMigration::App::quarnAgent("/a", "/u"), "/x/core"),
              "/x/core|com.quarn.quarnagent");
    // Apps compare by their folders as well as their id, whereas the gate key above is made of the
    // core folder and the id alone.
    EXPECT_NE(dravik, CoreMigration::App::dravik("/data/other"));
    EXPECT_EQ(dravik, CoreMigration::App::dravik("/data/app"));
}

TEST_F(MigrationTest, WaitForAllWithNothingInFlightReturns) {
    CoreMigration::waitForAll();
    EXPECT_EQ(CoreMigration::gate().inFlight(), 0u);
}

} // namespace
