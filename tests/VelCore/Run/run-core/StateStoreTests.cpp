/*
 * Tests the store that keeps preparation records, the model plan and the download rate in one JSON
 * file. A change returns a task at once and is saved behind the caller's back, so tests wait with
 * get() on the task, with flush(), or by destroying the store before they look at the disk. For
 * each change the store reads the file again under a lock, which lets several stores and processes
 * share it. Spoiled files, failing disks and parallel writers are tried as well, and what a second
 * store reads back is often the final check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "RunCoreTestSupport.h"
#include "VelCore/Run/StateStore.h"
#include "common/RunProgram.h"

using vel::StateStore;
using vel::VelState;

namespace {

// A plan on its own, without the "made" records a whole state file needs. It is parsed as a
// ModelPlan in some tests and wrapped in an outer object in others.
const char* planJSON =
    R"({"context":8192,"createdAt":"2026-12-13T01:23:45Z","embed":"bge-m3","main":"qwen3:8b",
  "reasons":[],"tier":"t1","tierTitle":"기본"})";

// Finds the copies the store put aside, by the start of their names, since the rest of the name is
// not fixed here.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("state.json.bad-")) found.push_back(entry.path());
    }
    return found;
}

} // namespace

TEST(StateStore, DownloadRatesAreSmoothedAndNonsenseIgnored) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    // The first rate is taken as it is, and each later one is averaged with the rate held: (10 +
    // 20) / 2 = 15, then (15 + 5) / 2 = 10, in millions. Zero, negative, infinite and not-a-number
    // rates leave the value alone. Averages of these whole numbers are exact in a double, so
    // comparing with == is sound.
    const std::pair<double, double> steps[] = {{10e6, 10e6},
                                               {20e6, 15e6},
                                               {0, 15e6},
                                               {-1, 15e6},
                                               {std::numeric_limits<double>::infinity(), 15e6},
                                               {std::nan(""), 15e6},
                                               {5e6, 10e6}};
    for (const auto& [rate, expected] : steps) {
        store.recordDownloadRate(rate);
        EXPECT_EQ(store.state().downloadRate, expected) << rate;
    }
    // Saving runs on its own, so the file has to be written out before a second store reads it.
    store.flush();
    StateStore reopened(folder / "state.json");
    EXPECT_EQ(reopened.state().downloadRate, 10e6);
}

// An ignored rate is no change at all, so not even a file appears.
TEST(StateStore, NonsenseRatesWriteNothing) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    store.recordDownloadRate(0);
    store.recordDownloadRate(std::nan(""));
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "state.json"));
}

TEST(StateStore, WritesSortedIndentedWithoutAbsentKeys) {
    quarntest::TempDir folder;
    // The folder "nested" does not exist yet; the first save has to make it.
    StateStore store(folder / "nested" / "state.json");
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "nested" / "state.json")) << "a store writes only changes";
    // Forgetting an unknown key still saves, and so shows the smallest file there is: "made" is
    // written even when empty, while plan and rate are left out when not set.
    store.forget("never").get();
    EXPECT_EQ(nlohmann::json::parse(quarntest::readFile(folder / "nested" / "state.json")),
              nlohmann::json::parse(R"({"made":{}})"));
    store.markMade("ollama", "0.40.6");
    store.markMade("model:qwen3:8b", "abc", "5.2 GB");
    store.flush();
    const std::string text = quarntest::readFile(folder / "nested" / "state.json");
    EXPECT_NE(text.find('\n'), std::string::npos);
    // "ollama" was marked first, yet the model's key stands before it: keys are sorted, not kept
    // in order of marking.
    EXPECT_LT(text.find("\"model:qwen3:8b\""), text.find("\"ollama\""));
    const auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json["made"]["ollama"].contains("detail"));
    EXPECT_EQ(json["made"]["model:qwen3:8b"]["detail"], "5.2 GB");
    EXPECT_TRUE(json["made"]["ollama"]["at"].get<std::string>().ends_with("Z"));
    // Twenty characters is the length of a time such as 2026-12-13T01:23:45Z, in whole seconds.
    // This matters because decoding refuses fractions.
    EXPECT_EQ(json["made"]["ollama"]["at"].get<std::string>().size(), 20u);
}

TEST(StateStore, RecordsAndPlansSurviveAReopen) {
    quarntest::TempDir folder;
    {
        StateStore store(folder / "state.json");
        store.markMade("samples:clinic-2026", "1");
        store.markMade("voice:drama3", "2", "detail");
        // The record is made and taken away before the flush, and the later change has to win in
        // the file.
        store.forget("voice:drama3");
        store.setPlan(nlohmann::json::parse(planJSON).get<quarn::ModelPlan>());
        store.flush();
    }
    StateStore reopened(folder / "state.json");
    ASSERT_TRUE(reopened.made("samples:clinic-2026"));
    EXPECT_EQ(reopened.made("samples:clinic-2026")->version, "1");
    EXPECT_FALSE(reopened.made("voice:drama3"));
    EXPECT_FALSE(reopened.made("never"));
    ASSERT_TRUE(reopened.state().plan);
    EXPECT_EQ(reopened.state().plan->main, "qwen3:8b");
}

TEST(StateStore, ADestroyedStoreHasWrittenWhatItHeld) {
    quarntest::TempDir folder;
    // A write lost at destruction would depend on timing, so the test is repeated, with a new
    // version each round so that an older round's record cannot pass for this one.
    for (int round = 0; round < 20; ++round) {
        const std::string version = std::to_string(round);
        {
            StateStore store(folder / "state.json");
            // Neither flush() nor get() follows: the destructor alone has to see the change onto
            // the disk.
            store.markMade("samples:clinic-2026", version);
        }
        // Read at once, as the next launch of a quit application would.
        EXPECT_EQ(
            StateStore(folder / "state.json").made("samples:clinic-2026").value_or(VelState::Made{}).version,
            version);
    }
    StateStore store(folder / "state.json");
    store.markMade("ollama", "0.40.6");
    // With a time limit, flush() answers whether the writing was done in time.
    EXPECT_TRUE(store.flush(StateStore::quitFlushLimit));
    EXPECT_EQ(StateStore(folder / "state.json").made("ollama").value_or(VelState::Made{}).version, "0.40.6");
}

// A wait whose token is cancelled before it begins (a limit already passed, a cancelled task) ends at once
// with the cancellation: the wake-up it registers takes the same lock the wait holds.
TEST(StateStore, AFlushWithoutTimeLeftEndsAtOnce) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    store.markMade("ollama", "0.40.6");
    // No time left is an ordinary outcome, reported as false. A cancelled token, below, is
    // reported by an exception instead.
    EXPECT_FALSE(store.flush(std::chrono::seconds(0)));
    auto cancelled = quarn::CancelToken::never().child();
    cancelled.cancel();
    EXPECT_THROW(store.flush(cancelled), quarn::CancellationError);
    // Giving up the wait does not harm the store: a flush with enough time still succeeds.
    EXPECT_TRUE(store.flush(StateStore::quitFlushLimit));
}

TEST(StateStore, DecodingIsAllOrNothing) {
    // "made" is required and unknown keys are ignored. A record needs both version and time, and
    // the time must have the T, the Z and whole seconds. One bad part, even in the optional plan
    // or rate, voids the whole file instead of dropping just that part.
    const std::pair<std::string, bool> cases[] = {
        {R"({"made":{}})", true},
        {R"({"made":{},"extra":[1,2]})", true},
        {std::string(R"({"plan":)") + planJSON + "}", false},
        {R"({"made":{"a":{"version":"1"}}})", false},
        {R"({"made":{"a":{"at":"2026-12-13T01:23:45Z"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13T01:23:45.5Z"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13 01:23:45"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13T01:23:45Z"}}})", true},
        {R"({"made":{},"plan":{"main":3}})", false},
        {R"({"made":{},"downloadRate":"fast"})", false},
        {"not json", false},
        {std::string(100, '[') + std::string(100, ']'), false},
    };
    for (const auto& [text, decodes] : cases) {
        EXPECT_EQ(VelState::decode(text).has_value(), decodes) << text;
    }
}

// Whatever spoiled the file, the first change moves it aside whole, says so once naming where it was kept,
// and writes only itself; the next change finds a good file and keeps it.
TEST(StateStore, ASpoiledFileIsMovedAsideOnceAndSaid) {
    const std::string good =
        R"({"made":{"samples:clinic-2026":{"at":"2026-12-13T01:23:45Z","version":"7"}}})";
    // Each text spoils the file in another way: empty, broken syntax, bytes that cannot occur in
    // UTF-8, valid JSON without the records, and one byte over the size limit. The bad bytes are
    // joined on as a normal literal because a raw one would keep the backslashes as text.
    const std::pair<const char*, std::string> cases[] = {
        {"emptied", ""},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"invalid UTF-8", R"({"made":{"samples:)" + std::string("\xff\xfe") +
                              R"(":{"at":"2026-12-13T01:23:45Z","version":"7"}}})"},
        {"a plan without records", std::string(R"({"plan":)") + planJSON + "}"},
        {"too large", std::string(StateStore::maxFileBytes + 1, ' ')},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        quarntest::TempDir folder;
        const auto url = folder / "state.json";
        quarntest::writeFile(url, text);
        std::vector<vel::StateNotice> told;
        // The notice may come from another thread, so the list is locked while the store lives.
        // After the block the store is gone and the list can be read without the lock.
        std::mutex toldMutex;
        {
            StateStore store(url, [&](const vel::StateNotice& notice) {
                std::lock_guard lock(toldMutex);
                told.push_back(notice);
            });
            // A file that cannot be decoded reads as an empty state, and opening does not throw.
            EXPECT_EQ(store.state(), VelState{});
            store.flush();
            EXPECT_TRUE(setAside(folder.path()).empty()) << "opening never writes";
            // The first change moves the spoiled file aside. The second finds the good file just
            // written, so there must be one copy and one notice, not two.
            store.markMade("ollama", "1").get();
            store.markMade("ollama", "2").get();
        }
        const auto kept = setAside(folder.path());
        ASSERT_EQ(kept.size(), 1u);
        // The copy must match byte for byte, so that nothing in the spoiled file is lost.
        EXPECT_EQ(quarntest::readFile(kept[0]), text);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, vel::StateNotice::Kind::setAside);
        EXPECT_EQ(told[0].keptAs, kept[0]);
        EXPECT_EQ(told[0].text(), url.string() + ": 상태 파일을 읽을 수 없어 " + kept[0].string() +
                                      "에 옮겨 두었다 — 준비 기록이 비었으니 준비한 것을 다시 확인한다");
        const auto json = nlohmann::json::parse(quarntest::readFile(url));
        EXPECT_EQ(json["made"].size(), 1u);
        EXPECT_EQ(json["made"]["ollama"]["version"], "2");
    }
}

// Each change reads the file again under the lock and changes only what it changes: a store opened before
// another process wrote keeps that process's records, plan and rate.
TEST(StateStore, AChangeKeepsWhatAnotherWriterWroteMeanwhile) {
    quarntest::TempDir folder;
    const auto url = folder / "state.json";
    // Both stores open before the file exists, so the early one starts from an empty state that
    // soon goes out of date.
    StateStore early(url);
    StateStore other(url);
    // Waiting for each task puts these changes on disk before the early store makes its own.
    other.markMade("samples:clinic-2026", "1").get();
    other.setPlan(nlohmann::json::parse(planJSON).get<quarn::ModelPlan>()).get();
    other.recordDownloadRate(20e6).get();
    EXPECT_FALSE(early.made("samples:clinic-2026")) << "read at its start";

    early.markMade("samples:cafe-2026", "2").get();
    early.recordDownloadRate(10e6).get();
    // Making its own change has also brought the other store's record into the early one's view.
    EXPECT_EQ(early.made("samples:clinic-2026").value_or(VelState::Made{}).version, "1");
    const auto reopened = StateStore(url).state();
    EXPECT_EQ(reopened.made.size(), 2u);
    ASSERT_TRUE(reopened.plan);
    EXPECT_EQ(reopened.plan->main, "qwen3:8b");
    // The early store held no rate itself and would have written 10 million. It reads 20 million
    // from the file first, and (20 + 10) / 2 = 15.
    EXPECT_EQ(reopened.downloadRate, 15e6) << "folded into the rate the file held";
    EXPECT_TRUE(std::filesystem::is_regular_file(early.lockURL()));
    EXPECT_EQ(early.lockURL(), folder / "state.json.lock");

    // A store can also forget a record that another one wrote: of the two records one remains.
    other.forget("samples:cafe-2026").get();
    EXPECT_EQ(StateStore(url).state().made.size(), 1u);
}

// Run only as a child of AllRecordsOfWritersAtOnceAreKept: one writer process.
TEST(StateStore, WriterProcess) {
    // In an ordinary run these variables are not set, and the test skips itself.
    const char* file = std::getenv("STATE_WRITER_FILE");
    const char* name = std::getenv("STATE_WRITER_NAME");
    if (!file || !name) GTEST_SKIP() << "runs only as a child of AllRecordsOfWritersAtOnceAreKept";
    const std::filesystem::path url(file);
    // Every writer begins at once, each from the state it read before the others wrote.
    StateStore store(url);
    // Waits for a file the parent writes beside the state file, so that the writers overlap
    // instead of running one after the other.
    while (!std::filesystem::exists(url.parent_path() / "go"))
        std::this_thread::yield();
    for (int record = 0; record < 40; ++record)
        store.markMade("samples:" + std::string(name) + "-" + std::to_string(record), std::to_string(record));
    // Each writer also takes one record away, so the parent can check that removals survive the
    // other writers as well as additions do.
    store.forget("samples:" + std::string(name) + "-0");
    // The tasks above are not kept, so this is the point where the process waits for its 41
    // changes before it ends.
    store.flush();
}

// Several processes changing different records of one file at once: every change of each is kept.
TEST(StateStore, AllRecordsOfWritersAtOnceAreKept) {
    quarntest::TempDir folder;
    const auto url = folder / "state.json";
    // A record from before the writers start; it must survive them too.
    StateStore(url).markMade("ollama", "0.40.6").get();
    const std::vector<std::string> writers{"a", "b", "c", "d"};
    // Sized beforehand so that each thread can store its result in its own slot without a lock.
    std::vector<quarntest::ProgramResult> results(writers.size());
    std::vector<std::thread> children;
    for (size_t index = 0; index < writers.size(); ++index) {
        children.emplace_back([&, index] {
            // Starts this same test program again, filtered down to the one writer test. The state
            // file and the writer's name travel in the environment.
            results[index] = quarntest::runProgram(
                "/proc/self/exe", {"--gtest_filter=StateStore.WriterProcess"},
                {{"STATE_WRITER_FILE", url.string()}, {"STATE_WRITER_NAME", writers[index]}});
        });
    }
    quarntest::writeFile(folder / "go", "");
    for (auto& child : children)
        child.join();
    for (const auto& result : results)
        ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    const auto state = StateStore(url).state();
    // Each of the four writers marks 40 records and forgets one, so with the first record there
    // are 1 + 4 × 39 = 157.
    EXPECT_EQ(state.made.size(), 1 + writers.size() * 39);
    EXPECT_TRUE(state.made.contains("ollama"));
    for (const auto& writer : writers) {
        EXPECT_FALSE(state.made.contains("samples:" + writer + "-0")) << writer;
        for (int record = 1; record < 40; ++record)
            EXPECT_EQ(state.made.at("samples:" + writer + "-" + std::to_string(record)).version,
                      std::to_string(record))
                << writer;
    }
    // A writer that met a half-written file would have moved it aside as spoiled, so an empty list
    // shows that none did.
    EXPECT_TRUE(setAside(folder.path()).empty());
}

// A change that cannot reach the file fails its task with the reason, naming the file, and is taken back:
// the store never claims what is not on disk.
TEST(StateStore, AChangeThatCannotBeSavedFailsAndIsTakenBack) {
    // Each case builds a place that cannot be written, returns the path for the store, and names a
    // part of the reason the error has to give.
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"a folder in its place",
         [](const std::filesystem::path& folder) {
             // The folder has something in it, so it cannot simply be replaced by a file.
             std::filesystem::create_directories(folder / "state.json" / "inside");
             return folder / "state.json";
         },
         "state.json은 일반 파일이 아니다 (폴더)"},
        {"a file in place of its folder",
         [](const std::filesystem::path& folder) {
             // Here the parent is a plain file, so the folder for the state file can be neither
             // made nor opened.
             quarntest::writeFile(folder / "blocker", "file");
             return folder / "blocker" / "state.json";
         },
         "blocker: 폴더가 아니다"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        quarntest::TempDir folder;
        const auto url = test.make(folder.path());
        StateStore store(url);
        // Marking itself does not throw; the failure waits in the task and comes out at get().
        auto saved = store.markMade("ollama", "1");
        try {
            saved.get();
            ADD_FAILURE() << "saved";
        } catch (const vel::StateSaveError& error) {
            EXPECT_EQ(error.message.rfind("상태를 저장하지 못했다: ", 0), 0u) << error.message;
            EXPECT_NE(error.cause.find(test.cause), std::string::npos) << error.cause;
            // The message is the fixed opening plus the cause, with nothing else added.
            EXPECT_EQ(error.message, "상태를 저장하지 못했다: " + error.cause);
        }
        // The record must be gone from memory too, or the store would report as prepared something
        // the next start would not find.
        EXPECT_FALSE(store.made("ollama"));
        // Only a file that can be read but not decoded is moved aside, not a folder standing in
        // its place.
        EXPECT_TRUE(setAside(folder.path()).empty());
    }
}
