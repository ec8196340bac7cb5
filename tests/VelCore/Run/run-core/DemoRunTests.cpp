#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/DemoRun.h"

using runcoretest::Gate;
using vel::CallOrigin;
using vel::StepStatus;

namespace {

// A run whose steps record a call, wait at a gate the test holds, record again and then fail or succeed
// as the test scripted them.
class ScriptedRun : public vel::DemoRun {
  public:
    ScriptedRun(std::shared_ptr<vel::RunState> state) : DemoRun(std::move(state)) {
        for (int step = 0; step < this->state().stepCount(); ++step)
            gates[step] = std::make_shared<Gate>();
    }

    void perform(int step) override {
        performed.fetch_add(1);
        state().record({"e", "엔진", "", quarn::EngineLabel::Kind::ollama}, "before", {});
        gates.at(step)->pass();
        state().record({"e", "엔진", "", quarn::EngineLabel::Kind::ollama}, "after", {});
        if (failing.count(step)) throw quarn::QuarnError("단계 " + std::to_string(step) + " 실패");
    }
    vel::Verdict verify() const override { return {true, {}}; }
    void stop() override { stops.fetch_add(1); }
    bool skips(int step) const override { return skipping.count(step) > 0; }
    // The machinery is tried on steps that stand alone.
    std::vector<int> buildsOn(int) const override { return {}; }

    void openAll() {
        for (auto& [step, gate] : gates)
            gate->open();
    }

    std::map<int, std::shared_ptr<Gate>> gates;
    std::set<int> failing;
    std::set<int> skipping;
    std::atomic<int> performed{0};
    std::atomic<int> stops{0};
};

class DemoRunTest : public ::testing::Test {
  protected:
    std::shared_ptr<ScriptedRun> makeRun(std::vector<std::string> titles) {
        auto state =
            std::make_shared<vel::RunState>(runcoretest::scenarioWith("s", std::move(titles)), queue);
        return std::make_shared<ScriptedRun>(state);
    }

    quarn::ThreadMainQueue queue;
};

std::vector<StepStatus::Kind> kinds(const vel::RunState& state) {
    std::vector<StepStatus::Kind> result;
    for (const auto& status : state.status().get())
        result.push_back(status.kind);
    return result;
}

using Kind = StepStatus::Kind;

} // namespace

// A step invalidated while it runs ends waiting, and neither the work task nor autoplay goes on to a step
// built on it.
TEST_F(DemoRunTest, AStepInvalidatedWhileRunningEndsWaiting) {
    const std::vector<std::pair<std::string, std::function<quarn::Task<void>(ScriptedRun&)>>> starts{
        {"work task", [](ScriptedRun& run) { return run.startWork(0, [] { return true; }); }},
        {"autoplay", [](ScriptedRun& run) { return run.autoplay(); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        auto run = makeRun({"a", "b"});
        run->gates[1]->open();
        auto work = start(*run);
        ASSERT_TRUE(run->gates[0]->waitEntered());
        EXPECT_EQ(run->state().statusOf(0), StepStatus::running());
        run->state().invalidate(0);
        EXPECT_EQ(run->state().stale().get(), (std::set<int>{0}));
        run->gates[0]->open();
        work.wait();
        EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::waiting, Kind::waiting}));
        EXPECT_EQ(run->performed, 1);
    }
}

TEST_F(DemoRunTest, CancellingMarksTheStepStoppedAndCallsTheHookOnce) {
    auto run = makeRun({"a", "b"});
    auto work = run->startWork(0, [] { return true; });
    ASSERT_TRUE(run->gates[0]->waitEntered());
    run->cancelAll();
    work.wait();
    EXPECT_EQ(run->state().statusOf(0), StepStatus::failed("멈췄어요"));
    EXPECT_EQ(run->state().statusOf(1), StepStatus::waiting());
    EXPECT_EQ(run->stops, 1);
    EXPECT_FALSE(run->state().hasWork());
}

TEST_F(DemoRunTest, StopWithNothingRunningStillCallsTheHookOnce) {
    auto run = makeRun({"a"});
    run->cancelAll();
    EXPECT_EQ(run->stops, 1);
    EXPECT_FALSE(run->state().hasWork());
    EXPECT_EQ(run->state().launchedCount(), 0u);
}

TEST_F(DemoRunTest, SkipsGoesOnWithAutoAdvanceOff) {
    auto run = makeRun({"a", "b", "c"});
    run->skipping = {0};
    run->openAll();
    run->startWork(0, [] { return false; }).wait();
    EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::done, Kind::done, Kind::waiting}));
}

TEST_F(DemoRunTest, AutoAdvanceRunsOnUntilTheFirstFailure) {
    auto run = makeRun({"a", "b", "c", "d"});
    run->failing = {2};
    run->openAll();
    std::atomic<bool> askedOnMain{true};
    run->startWork(0,
                   [&] {
                       if (!queue.isMainThread()) askedOnMain = false;
                       return true;
                   })
        .wait();
    EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::done, Kind::done, Kind::failed, Kind::waiting}));
    EXPECT_EQ(run->state().statusOf(2), StepStatus::failed("단계 2 실패"));
    EXPECT_TRUE(askedOnMain);
}

TEST_F(DemoRunTest, AWorkTaskNeverGoesBack) {
    auto run = makeRun({"a", "b", "c"});
    run->openAll();
    run->startWork(2, [] { return true; }).wait();
    EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::waiting, Kind::waiting, Kind::done}));
    EXPECT_EQ(run->performed, 1);
}

TEST_F(DemoRunTest, AutoplayIsANoOpAfterAnyWork) {
    auto run = makeRun({"a", "b"});
    run->openAll();
    auto played = run->autoplay();
    ASSERT_TRUE(played.isValid());
    played.wait();
    EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::done, Kind::done}));
    EXPECT_FALSE(run->autoplay().isValid());
    run->cancelAll();
    // Cleared, but the steps are no longer all waiting.
    EXPECT_FALSE(run->autoplay().isValid());

    auto fresh = makeRun({"a"});
    fresh->openAll();
    fresh->startWork(0, [] { return false; }).wait();
    fresh->state().reset();
    EXPECT_FALSE(fresh->autoplay().isValid());
    fresh->cancelAll();
    auto again = fresh->autoplay();
    ASSERT_TRUE(again.isValid());
    again.wait();
    EXPECT_EQ(fresh->state().statusOf(0), StepStatus::done());
}

// What autoplay does between steps sees each step ended (done, or the failed one it stops at) and the next
// one not yet started: a picture of a step's own screen is taken there.
TEST_F(DemoRunTest, AutoplaysPauseSeesEachEndedStepBeforeTheNextStarts) {
    auto run = makeRun({"a", "b", "c"});
    run->failing = {1};
    run->openAll();
    std::vector<std::pair<int, std::vector<Kind>>> seen;
    run->autoplay([&](int step) { seen.emplace_back(step, kinds(run->state())); }).wait();
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::vector<Kind>>>{
                        {0, {Kind::done, Kind::waiting, Kind::waiting}},
                        {1, {Kind::done, Kind::failed, Kind::waiting}},
                    }));
}

TEST_F(DemoRunTest, AutoplayStopsAtAFailedStepAndEndsAtOnceWithoutSteps) {
    auto run = makeRun({"a", "b", "c"});
    run->failing = {1};
    run->openAll();
    run->autoplay().wait();
    EXPECT_EQ(kinds(run->state()), (std::vector<Kind>{Kind::done, Kind::failed, Kind::waiting}));

    auto empty = makeRun({});
    auto played = empty->autoplay();
    ASSERT_TRUE(played.isValid());
    played.wait();
    EXPECT_FALSE(empty->state().isFinished());
    EXPECT_EQ(empty->state().nextStep(), std::nullopt);
}

TEST_F(DemoRunTest, ButtonAndStepOriginsStayApartWhenInterleaved) {
    auto run = makeRun({"a"});
    auto work = run->startWork(0, [] { return false; });
    ASSERT_TRUE(run->gates[0]->waitEntered());
    auto button = run->launch([run] {
        run->state().record({"b", "버튼 엔진", "", quarn::EngineLabel::Kind::apple}, "button", {});
    });
    button.wait();
    run->gates[0]->open();
    work.wait();
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].origin, CallOrigin::stepAt(0));
    EXPECT_EQ(calls[1].origin, CallOrigin::button());
    EXPECT_EQ(calls[1].attempt, 0);
    EXPECT_EQ(calls[2].origin, CallOrigin::stepAt(0));
    EXPECT_EQ(calls[2].attempt, 1);
    EXPECT_TRUE(runcoretest::eventually([&] { return run->state().launchedCount() == 0; }));
}

TEST_F(DemoRunTest, AttemptsCountReRuns) {
    auto run = makeRun({"a", "b"});
    run->openAll();
    run->launch([run] { run->run(1); }).wait();
    run->launch([run] { run->run(1); }).wait();
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].attempt, 1);
    EXPECT_EQ(calls[3].attempt, 2);
    EXPECT_EQ(calls[3].origin, CallOrigin::stepAt(1));
    EXPECT_TRUE(run->state().isSuperseded(calls[0]));
    EXPECT_FALSE(run->state().isSuperseded(calls[3]));
    EXPECT_EQ(run->state().runs().get().at(1), 2);
}

TEST_F(DemoRunTest, AnEarlierWorkTaskIsCancelledToo) {
    auto run = makeRun({"a", "b"});
    auto first = run->startWork(0, [] { return false; });
    ASSERT_TRUE(run->gates[0]->waitEntered());
    auto second = run->startWork(1, [] { return false; });
    ASSERT_TRUE(run->gates[1]->waitEntered());
    run->cancelAll();
    first.wait();
    second.wait();
    EXPECT_EQ(run->state().statusOf(0), StepStatus::failed("멈췄어요"));
    EXPECT_EQ(run->state().statusOf(1), StepStatus::failed("멈췄어요"));
}

TEST_F(DemoRunTest, AFailingButtonActionBecomesTheMessage) {
    auto run = makeRun({"a"});
    run->launch([] { throw quarn::QuarnError("버튼이 실패했다"); }).wait();
    EXPECT_EQ(run->state().message().get(), "버튼이 실패했다");
    EXPECT_TRUE(runcoretest::eventually([&] { return run->state().launchedCount() == 0; }));
}

TEST_F(DemoRunTest, CancellingAButtonTaskCancelsTheStepItRuns) {
    auto run = makeRun({"a"});
    auto button = run->launch([run] { run->run(0); });
    ASSERT_TRUE(run->gates[0]->waitEntered());
    run->cancelAll();
    button.wait();
    EXPECT_EQ(run->state().statusOf(0), StepStatus::failed("멈췄어요"));
}

namespace {

// A step whose engine reports a cancel as an error of its own.
class ClosedConnectionRun : public ScriptedRun {
  public:
    using ScriptedRun::ScriptedRun;
    void perform(int step) override {
        try {
            gates.at(step)->pass();
        } catch (const quarn::CancellationError&) {
            throw quarn::QuarnError("연결이 끊겼다");
        }
    }
};

} // namespace

TEST_F(DemoRunTest, AnyErrorOfACancelledStepReadsAsStopped) {
    auto state = std::make_shared<vel::RunState>(runcoretest::scenarioWith("s", {"a"}), queue);
    auto run = std::make_shared<ClosedConnectionRun>(state);
    auto work = run->startWork(0, [] { return false; });
    ASSERT_TRUE(run->gates[0]->waitEntered());
    run->cancelAll();
    work.wait();
    EXPECT_EQ(run->state().statusOf(0), StepStatus::failed("멈췄어요"));
}

namespace {

// A step that saves its file on the first attempt and, on the next, saves a part of its result before it
// fails.
class SavingRun : public vel::DemoRun {
  public:
    using DemoRun::DemoRun;
    void perform(int step) override {
        if (step == 1) {
            state().save("단추로 저장", "button.md");
            return;
        }
        if (++attempts > 1) {
            state().save("반쯤", "half.md");
            throw quarn::QuarnError("엔진이 답하지 못했다");
        }
        state().save("첫 시도", "result.md");
    }
    vel::Verdict verify() const override { return {true, {}}; }
    int attempts = 0;
};

// A failed step lists nothing it wrote: neither the earlier attempt's file nor the part this attempt saved
// before it failed; files of other steps, and of retries that succeed, stay listed.
TEST(DemoRunOutputs, AFailedStepListsNothingItWrote) {
    runcoretest::DataRoot root;
    quarn::ThreadMainQueue queue;
    auto run = std::make_shared<SavingRun>(
        std::make_shared<vel::RunState>(runcoretest::scenarioWith("s", {"쓰기", "저장"}), queue));
    run->run(0);
    run->run(1);
    ASSERT_EQ(run->state().outputs().get().size(), 2u);
    const auto folder = *run->state().folder().get();
    ASSERT_TRUE(std::filesystem::exists(folder / "result.md"));

    run->run(0);
    EXPECT_EQ(run->state().statusOf(0), StepStatus::failed("엔진이 답하지 못했다"));
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filename(), "button.md");
    // Nothing unlisted stays in the run folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "result.md"));
    EXPECT_FALSE(std::filesystem::exists(folder / "half.md"));
    EXPECT_TRUE(std::filesystem::exists(folder / "button.md"));

    // The next step, refused while the one it builds on failed, lists nothing either; a file listed outside
    // any step (a button's save) is not tied to a step and stays.
    {
        auto origin = CallOrigin::bind(CallOrigin::button());
        run->state().save("단추", "pressed.md");
    }
    run->run(1);
    ASSERT_EQ(run->state().statusOf(1).kind, StepStatus::Kind::failed);
    const auto left = run->state().outputs().get();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename(), "pressed.md");
}

} // namespace

namespace {

// A run whose steps build on the ones its table names; every step but the listed failing ones succeeds.
class DependentRun : public vel::DemoRun {
  public:
    DependentRun(std::shared_ptr<vel::RunState> state, std::map<int, std::vector<int>> needs)
        : DemoRun(std::move(state)), needs_(std::move(needs)) {}

    void perform(int step) override {
        performed.insert(step);
        if (failing.count(step)) throw quarn::QuarnError("안 됨");
    }
    vel::Verdict verify() const override { return {ownCheck, {"자체 점검"}}; }
    std::vector<int> buildsOn(int step) const override {
        auto found = needs_.find(step);
        return found == needs_.end() ? DemoRun::buildsOn(step) : found->second;
    }

    std::set<int> failing;
    std::set<int> performed;
    bool ownCheck = true;

  private:
    std::map<int, std::vector<int>> needs_;
};

} // namespace

// A step never builds on an earlier one that did not end done: it fails with one message naming both,
// without being performed, under --all, one by one and on a retry; steps that do not build on the failed
// one still run. The self-check passes only with every step done and the flow's own check.
TEST(DemoRunPrerequisites, AStepRefusesWhileAStepItBuildsOnIsNotDone) {
    quarn::ThreadMainQueue queue;
    struct Case {
        std::map<int, std::vector<int>> needs;
        std::set<int> failing;
        std::set<int> performed;
        std::vector<Kind> kinds;
        std::string refusal; // of the third step
    };
    const Case cases[] = {
        {{}, {}, {0, 1, 2}, {Kind::done, Kind::done, Kind::done}, ""},
        {{},
         {1},
         {0, 1},
         {Kind::done, Kind::failed, Kind::failed},
         "앞 단계 '의견 묻기'가 끝나지 않아 '리포트 저장'을 할 수 없어요"},
        {{},
         {0},
         {0},
         {Kind::failed, Kind::failed, Kind::failed},
         "앞 단계 '숫자 계산'이 끝나지 않아 '리포트 저장'을 할 수 없어요"},
        {{{2, {0}}}, {1}, {0, 1, 2}, {Kind::done, Kind::failed, Kind::done}, ""},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<vel::RunState>(
            runcoretest::scenarioWith("s", {"숫자 계산", "의견 묻기", "리포트 저장"}), queue);
        auto run = std::make_shared<DependentRun>(state, c.needs);
        run->failing = c.failing;
        for (int step = 0; step < 3; ++step)
            run->run(step);
        EXPECT_EQ(run->performed, c.performed);
        EXPECT_EQ(kinds(run->state()), c.kinds);
        if (!c.refusal.empty()) EXPECT_EQ(run->state().statusOf(2).error, c.refusal);
        const auto verdict = run->selfCheck();
        EXPECT_EQ(verdict.passed, c.failing.empty());
        EXPECT_EQ(verdict.lines.back(), "자체 점검");
        if (!c.failing.empty()) EXPECT_EQ(verdict.lines.front().find("단계 "), 0u) << verdict.lines.front();
    }

    // A retry of the refused step is refused again; once the step it builds on is done, it runs.
    auto state = std::make_shared<vel::RunState>(runcoretest::scenarioWith("s", {"a", "b"}), queue);
    auto run = std::make_shared<DependentRun>(state, std::map<int, std::vector<int>>{});
    run->failing = {0};
    run->run(0);
    run->run(1);
    run->run(1);
    EXPECT_EQ(run->performed, (std::set<int>{0}));
    run->failing.clear();
    run->run(0);
    run->run(1);
    EXPECT_EQ(run->performed, (std::set<int>{0, 1}));
    EXPECT_TRUE(run->selfCheck().passed);
    // The flow's own check still counts with every step done.
    run->ownCheck = false;
    EXPECT_FALSE(run->selfCheck().passed);
    // Nothing was ever begun for a refused step.
    EXPECT_EQ(run->state().runs().get().at(1), 1);
}
