/*
 * Drives a RunState through the life of a run: steps begin, finish, fail or are invalidated,
 * engine calls are recorded, and results are saved into one dated folder. The fixture gives each
 * test a fresh state of three steps, and the tests read the outcome back through its observables.
 * Values can be read at once, but subscribers hear of a change only when the manual queue is run.
 * Tests that save create a DataRoot before the first save, because that is when the folder is
 * chosen.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunState.h"

using vel::CallOrigin;
using vel::RunState;
using vel::StepStatus;

namespace {

quarn::EngineLabel engineLabel(std::string id, std::string title = "엔진") {
    return {std::move(id), std::move(title), "detail", quarn::EngineLabel::Kind::ollama};
}

quarn::Usage usageOf(double seconds, std::optional<double> rate = std::nullopt) {
    quarn::Usage usage;
    usage.totalSeconds = seconds;
    usage.tokensPerSecond = rate;
    return usage;
}

// The queue is declared before the state that is built with it. Members are destroyed in reverse
// order, so the queue outlives the state.
class RunStateTest : public ::testing::Test {
  protected:
    quarn::ManualMainQueue queue;
    RunState state{runcoretest::scenarioWith("clinic/call", {"듣기", "정리", "저장"}), queue};
};

} // namespace

TEST_F(RunStateTest, ANewStateWaitsAtTheFirstStep) {
    // A default StepStatus is the waiting one, so a vector of three stands for an untouched run.
    EXPECT_EQ(state.status().get(), std::vector<StepStatus>(3));
    EXPECT_EQ(state.current().get(), 0);
    EXPECT_EQ(state.nextStep(), 0);
    EXPECT_FALSE(state.isFinished());
    EXPECT_FALSE(state.isRunning());
}

TEST_F(RunStateTest, NextStepAndFinishedFollowTheStatuses) {
    state.markDone(0);
    state.fail(1, quarn::QuarnError("안 됨"));
    // The next step is the first one still to be run, and a failed step counts as such.
    EXPECT_EQ(state.nextStep(), 1);
    EXPECT_EQ(state.statusOf(1), StepStatus::failed("안 됨"));
    state.begin(1);
    state.markDone(2);
    // The statuses are now done, running, done. A running step is not offered again, and the run
    // counts as finished and running at the same time, so isFinished() alone does not say that
    // work has stopped.
    EXPECT_EQ(state.nextStep(), std::nullopt);
    EXPECT_TRUE(state.isFinished());
    EXPECT_TRUE(state.isRunning());
}

// begin() does three things here: it clears the message, makes the step the current one and raises
// its count. Two begins give a count of 2, whatever finish() does in between.
TEST_F(RunStateTest, BeginningCountsAndClearsTheMessage) {
    state.setMessage("버튼 실패");
    state.begin(1);
    EXPECT_EQ(state.message().get(), std::nullopt);
    state.finish(1);
    state.begin(1);
    EXPECT_EQ(state.runs().get(), (std::map<int, int>{{1, 2}}));
    EXPECT_EQ(state.current().get(), 1);
}

TEST_F(RunStateTest, InvalidatingARunningStepMakesItStale) {
    state.markDone(0);
    state.markDone(1);
    state.begin(2);
    // Invalidating reaches from the given step to the end: step 0 stays done and step 1 waits
    // again. Step 2 is still at work, so it keeps its running status and is only noted as stale.
    state.invalidate(1);
    EXPECT_EQ(state.status().get(),
              (std::vector<StepStatus>{StepStatus::done(), StepStatus::waiting(), StepStatus::running()}));
    EXPECT_EQ(state.stale().get(), (std::set<int>{2}));
    EXPECT_EQ(state.current().get(), 1);
    // A stale step ends as waiting instead of done, because what it worked from was invalidated
    // meanwhile. Finishing also uses up the mark.
    state.finish(2);
    EXPECT_EQ(state.statusOf(2), StepStatus::waiting());
    EXPECT_TRUE(state.stale().get().empty());

    // 3 is one past the last step, so the current step does not move.
    state.invalidate(3);
    EXPECT_EQ(state.current().get(), 1);
    state.begin(0);
    state.invalidate(0);
    // Unlike finish(), markDone() overrules the stale mark: the step is done and the mark goes.
    state.markDone(0);
    EXPECT_EQ(state.statusOf(0), StepStatus::done());
    EXPECT_TRUE(state.stale().get().empty());
}

TEST_F(RunStateTest, IndicesOutsideTheStepsAreIgnored) {
    // One below the range, the first index beyond it, and one far outside. None of the calls may
    // throw, change a status or add a count.
    for (int step : {-1, 3, 99}) {
        state.begin(step);
        state.finish(step);
        state.fail(step, quarn::QuarnError("x"));
        state.markDone(step);
    }
    state.invalidate(4);
    state.invalidate(-1);
    EXPECT_EQ(state.status().get(), std::vector<StepStatus>(3));
    EXPECT_TRUE(state.runs().get().empty());
}

TEST_F(RunStateTest, AttemptsTellEarlierRunsApart) {
    // Recorded with no origin bound, so it counts as preparation and gets attempt 0.
    state.record(engineLabel("warm"), "모델 미리 올리기", usageOf(1));
    state.begin(2);
    {
        // The origin ties the call to step 2, and the attempt is the number of times that step has
        // begun so far, here 1.
        auto origin = CallOrigin::bind(CallOrigin::stepAt(2));
        state.record(engineLabel("a"), "첫 번째", usageOf(1));
    }
    state.finish(2);
    state.begin(2);
    {
        auto origin = CallOrigin::bind(CallOrigin::stepAt(2));
        state.record(engineLabel("a"), "두 번째", usageOf(1), 4);
    }
    {
        auto origin = CallOrigin::bind(CallOrigin::button());
        state.record(engineLabel("b"), "버튼", usageOf(1));
    }
    const auto calls = state.calls().get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].origin, CallOrigin::prep());
    EXPECT_EQ(calls[0].attempt, 0);
    EXPECT_EQ(calls[1].attempt, 1);
    EXPECT_EQ(calls[2].attempt, 2);
    EXPECT_EQ(calls[2].page, 4);
    EXPECT_EQ(calls[3].attempt, 0);
    EXPECT_FALSE(state.isSuperseded(calls[0]));
    // Only the call from attempt 1 is superseded, since step 2 has begun a second time. Calls from
    // preparation and from a button carry attempt 0 and are not measured against any step.
    EXPECT_TRUE(state.isSuperseded(calls[1]));
    EXPECT_FALSE(state.isSuperseded(calls[2]));
    EXPECT_FALSE(state.isSuperseded(calls[3]));
    // Both calls have the same engine and the same usage, so the id cannot be made from those
    // alone.
    EXPECT_NE(calls[1].id, calls[2].id);
    // Each binding ended with its block, and the origin is back at the default.
    EXPECT_EQ(CallOrigin::current(), CallOrigin::prep());
}

// Engines are told apart by label id. The calls run a, b, a, and the third adds nothing.
TEST_F(RunStateTest, EngineLabelsListEachEngineOnceInFirstUse) {
    state.record(engineLabel("a"), "1", usageOf(1));
    state.record(engineLabel("b"), "2", usageOf(1));
    state.record(engineLabel("a"), "3", usageOf(1));
    const auto labels = state.engineLabels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].id, "a");
    EXPECT_EQ(labels[1].id, "b");
}

TEST_F(RunStateTest, SavesShareOneFolderStampedAtTheFirstSave) {
    runcoretest::DataRoot root;
    EXPECT_EQ(state.folder().get(), std::nullopt);
    const auto before = std::chrono::system_clock::now();
    const auto first = state.save("첫 글", "note.md");
    const auto second = state.save("둘째 글", "note.md");
    const auto other = state.save("{}", "result.json");
    const auto after = std::chrono::system_clock::now();
    // Saving under the same title again overwrites the file, and outputs lists it once. That is
    // why three saves leave two entries.
    EXPECT_EQ(first, second);
    EXPECT_EQ(quarntest::readFile(first), "둘째 글");
    EXPECT_EQ(state.outputs().get(), (std::vector<std::filesystem::path>{first, other}));
    ASSERT_TRUE(state.folder().get());
    EXPECT_EQ(first.parent_path(), other.parent_path());
    // The folder path ends in a slash, so parent_path() only drops the empty last component and
    // filename() then gives the stamp.
    const std::string stamp = state.folder().get()->parent_path().filename().string();
    // The clock may pass into the next second between the two readings, so the stamp of either one
    // is accepted.
    EXPECT_TRUE(stamp == vel::AppPaths::stamp(before) || stamp == vel::AppPaths::stamp(after)) << stamp;
    EXPECT_EQ(first.parent_path().parent_path(), root.folder.path() / "outputs" / "clinic-call");
    state.addOutput(first);
    EXPECT_EQ(state.outputs().get().size(), 2u);
}

TEST_F(RunStateTest, HostileTitlesStayInsideTheRunFolder) {
    runcoretest::DataRoot root;
    const auto saved = state.save("x", "../../x");
    EXPECT_EQ(saved.parent_path(), state.folder().get()->parent_path());
    EXPECT_EQ(saved.filename(), "..-..-x");
    // Slashes can be replaced, but ".." names no file, so the save is refused.
    EXPECT_THROW(state.save("x", ".."), quarn::QuarnError);
}

TEST_F(RunStateTest, AFailedFolderIsTriedAgainLater) {
    runcoretest::DataRoot root;
    quarntest::writeFile(root.folder.path() / "outputs", "in the way");
    EXPECT_THROW(state.save("x", "a.md"), std::filesystem::filesystem_error);
    // A failed save leaves neither folder nor output behind. If the folder were kept, the later
    // save would not try to make it again.
    EXPECT_EQ(state.folder().get(), std::nullopt);
    EXPECT_TRUE(state.outputs().get().empty());
    std::filesystem::remove(root.folder.path() / "outputs");
    EXPECT_NO_THROW(state.save("x", "a.md"));
    EXPECT_TRUE(state.folder().get());
}

// A data folder that may not be written says where, why and what to do; any other error says where and why.
TEST(RunStateUnwritable, ADataFolderThatMayNotBeWrittenSaysToGiveAWritableOne) {
    runcoretest::DataRoot root;
    const std::filesystem::path file = root.folder.path() / "outputs" / "cafe-writing" / "x" / "다듬은-글.md";
    struct Case {
        int code;
        bool advised;
    };
    // The first three codes mean that writing is not allowed, which a permission or another folder
    // can cure. A full disk or a file in a folder's place is not cured that way, so no advice is
    // given.
    const Case cases[] = {{EROFS, true}, {EACCES, true}, {EPERM, true}, {ENOSPC, false}, {ENOTDIR, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.code);
        // The error is made by hand, so each code can be tried without a disk that really fails
        // that way.
        const std::filesystem::filesystem_error error("write", file,
                                                      std::error_code(each.code, std::generic_category()));
        const auto text = vel::unwritableDataFolder(error);
        ASSERT_EQ(text.has_value(), each.advised);
        if (!text) continue;
        // Searching backwards from position 0 can only match at the very start, so this means
        // "begins with".
        EXPECT_EQ(text->rfind(quarn::QuarnError::describe(error) + " — 결과를 저장할 수 없어요.", 0), 0u)
            << *text;
        EXPECT_NE(text->find(vel::AppPaths::root().string() +
                             "에 쓰기 권한을 주거나, 쓸 수 있는 데이터 폴더를 정해 다시 여세요"),
                  std::string::npos)
            << *text;
    }
    // The reason starts two bytes after the length of the path, which leaves room for the path and
    // a two-byte separator in front of it.
    EXPECT_EQ(vel::unwritableDataFolder(std::filesystem::filesystem_error(
                                            "write", file, std::error_code(EROFS, std::generic_category())))
                  ->find("읽기 전용 파일 시스템이다"),
              file.string().size() + 2);
}

// One change of each kind is made first, so a field that reset() forgot would still hold
// something.
TEST_F(RunStateTest, ResetEmptiesEverything) {
    runcoretest::DataRoot root;
    state.begin(1);
    state.record(engineLabel("a"), "1", usageOf(1));
    state.save("x", "a.md");
    state.addPresenterAlert("한자가 섞였다");
    state.reset();
    EXPECT_EQ(state.status().get(), std::vector<StepStatus>(3));
    EXPECT_TRUE(state.calls().get().empty());
    EXPECT_TRUE(state.outputs().get().empty());
    EXPECT_TRUE(state.runs().get().empty());
    EXPECT_TRUE(state.presenterAlerts().get().empty());
    EXPECT_EQ(state.folder().get(), std::nullopt);
}

TEST_F(RunStateTest, UnchangedWritesAnnounceNothing) {
    int heard = 0;
    auto subscription = state.current().subscribe([&](const int&) { ++heard; });
    // The current step is already 0, so beginning step 0 writes the same value and must not be
    // announced.
    state.begin(0);
    state.markDone(0);
    // Without running the queue the count would be 0 in any case, and the check would prove
    // nothing.
    queue.runUntilIdle();
    EXPECT_EQ(heard, 0);
    state.begin(2);
    queue.runUntilIdle();
    EXPECT_EQ(heard, 1);

    // The same rule seen on a bare observable: setIfChanged() tells by its result whether the
    // value changed, and subscribers are called only if it did.
    quarn::Observable<std::string> text("a", queue);
    int texts = 0;
    auto other = text.subscribe([&](const std::string&) { ++texts; });
    EXPECT_FALSE(text.setIfChanged("a"));
    queue.runUntilIdle();
    EXPECT_EQ(texts, 0);
    EXPECT_TRUE(text.setIfChanged("b"));
    queue.runUntilIdle();
    EXPECT_EQ(texts, 1);
}
