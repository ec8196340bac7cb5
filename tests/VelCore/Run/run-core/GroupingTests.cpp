/*
 * Checks how a list of engine calls is gathered into titled groups and summed up as short text.
 * Most tests build the calls with callOf, hand them to vel::CallGroups or to a CallGroup written
 * out by hand, and compare ids, titles, order and printed ranges. The last test comes from the
 * other side: it records a call through RunState and expects the same grouping from the state's
 * own log. Expected durations are built with quarn::Format, so these tests fix what is printed and
 * not how a number looks.
 */
#include <gtest/gtest.h>

#include "QuarnSupport/Format.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/RunState.h"

using vel::CallGroup;
using vel::CallGrouping;
using vel::CallOrigin;
using vel::EngineCall;

namespace {

// The id joins engine and seconds, so two calls with the same engine and the same seconds share an
// id. Vary the seconds when a test has to tell calls of one engine apart.
EngineCall callOf(std::string engine, CallOrigin origin, double seconds = 1, std::optional<int> page = {},
                  std::optional<double> rate = {}) {
    EngineCall call;
    call.id = engine + std::to_string(seconds);
    // Label id and title differ on purpose: a group made from engine x must take "x" as its id and
    // "엔진 x" as its title, and a mix-up of the two would show.
    call.label = {engine, "엔진 " + engine, "", quarn::EngineLabel::Kind::ollama};
    call.origin = origin;
    call.usage.totalSeconds = seconds;
    call.usage.tokensPerSecond = rate;
    call.page = page;
    return call;
}

std::vector<std::string> idsOf(const std::vector<CallGroup>& groups) {
    std::vector<std::string> ids;
    for (const auto& group : groups)
        ids.push_back(group.id);
    return ids;
}

// Titles shown to the user count from 1 while ids and origins count from 0: the step at index 0 is
// "step-0" and "1. 듣기".
const std::vector<vel::Step> steps{{"듣기", ""}, {"정리", ""}, {"저장", ""}};

} // namespace

// The calls come in as step, prep, step, button, so the expected order cannot be the input order.
// Both step groupings give the same outer groups; the split by engine is asked of a group
// separately, through engines().
TEST(CallGroups, StepGroupsComeButtonPrepThenSteps) {
    const std::vector<EngineCall> calls{callOf("a", CallOrigin::stepAt(0)), callOf("a", CallOrigin::prep()),
                                        callOf("b", CallOrigin::stepAt(0)),
                                        callOf("a", CallOrigin::button())};
    for (CallGrouping grouping : {CallGrouping::step, CallGrouping::stepEngine}) {
        const auto groups = vel::CallGroups::grouped(calls, steps, grouping);
        // Steps 1 and 2 have no calls and so get no group.
        EXPECT_EQ(idsOf(groups), (std::vector<std::string>{"button", "prep", "step-0"}));
        EXPECT_EQ(groups[0].title, "직접 누른 것");
        EXPECT_EQ(groups[1].title, "준비");
        EXPECT_EQ(groups[2].title, "1. 듣기");
        EXPECT_EQ(groups[2].calls.size(), 2u);
    }
}

// Splitting one group with engines() and grouping the flat list by engine must agree. The calls
// run x, y, x: the third joins the first group, giving x two calls and y one.
TEST(CallGroups, EnginesSplitInOrderOfFirstUse) {
    const CallGroup group{"step-0",
                          "1. 듣기",
                          {callOf("x", CallOrigin::stepAt(0), 1), callOf("y", CallOrigin::stepAt(0), 2),
                           callOf("x", CallOrigin::stepAt(0), 3)}};
    const auto engines = group.engines();
    EXPECT_EQ(idsOf(engines), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(engines[0].calls.size(), 2u);
    EXPECT_EQ(engines[0].title, "엔진 x");
    EXPECT_EQ(idsOf(vel::CallGroups::grouped(group.calls, steps, CallGrouping::engine)),
              (std::vector<std::string>{"x", "y"}));
}

// callOf sets no time, so newest means last in the list here.
TEST(CallGroups, TimeIsNewestFirstAndPagesAscend) {
    const std::vector<EngineCall> calls{callOf("a", CallOrigin::prep(), 1),
                                        callOf("b", CallOrigin::prep(), 2),
                                        callOf("c", CallOrigin::prep(), 3)};
    const auto time = vel::CallGroups::grouped(calls, steps, CallGrouping::time);
    ASSERT_EQ(time.size(), 1u);
    EXPECT_EQ(time[0].id, "time");
    EXPECT_EQ(time[0].title, "");
    EXPECT_EQ(time[0].calls, (std::vector<EngineCall>{calls[2], calls[1], calls[0]}));
    // The group holds c, b, a; loose() and recent() both turn that round to a, b, c. No call has a
    // page, so loose() leaves none out.
    EXPECT_EQ(time[0].loose(), calls);
    EXPECT_EQ(time[0].recent(), (std::vector<EngineCall>{calls[0], calls[1], calls[2]}));

    // Pages arrive as 3, 1, 3 and none. They come out ascending, the calls of page 3 keep their
    // list order, and the call without a page is found only in loose().
    const CallGroup paged{"step-0",
                          "",
                          {callOf("a", CallOrigin::stepAt(0), 1, 3), callOf("a", CallOrigin::stepAt(0), 2, 1),
                           callOf("a", CallOrigin::stepAt(0), 3, 3), callOf("a", CallOrigin::stepAt(0), 4)}};
    const auto pages = paged.pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].page, 1);
    EXPECT_EQ(pages[1].page, 3);
    EXPECT_EQ(pages[1].calls, (std::vector<EngineCall>{paged.calls[0], paged.calls[2]}));
    EXPECT_EQ(paged.loose(), (std::vector<EngineCall>{paged.calls[3]}));
}

TEST(CallGroups, IdleStepsRangesAndLines) {
    // Only the middle step was used, so the first and third are named. When each step has a call
    // the answer is no value, not an empty string.
    EXPECT_EQ(vel::CallGroups::idleSteps({callOf("a", CallOrigin::stepAt(1))}, steps), "1. 듣기 · 3. 저장");
    EXPECT_EQ(
        vel::CallGroups::idleSteps({callOf("a", CallOrigin::stepAt(0)), callOf("a", CallOrigin::stepAt(1)),
                                    callOf("a", CallOrigin::stepAt(2))},
                                   steps),
        std::nullopt);
    // Equal shortest and longest times print as one duration instead of a range.
    const CallGroup same{
        "g", "", {callOf("a", CallOrigin::prep(), 1.25), callOf("b", CallOrigin::prep(), 1.25)}};
    EXPECT_EQ(same.range(), quarn::Format::duration(1.25));
    const CallGroup spread{
        "g", "", {callOf("a", CallOrigin::prep(), 12), callOf("b", CallOrigin::prep(), 0.4)}};
    // The range is ordered by length, not by position: 12 comes first in the list but stands last
    // in the text.
    EXPECT_EQ(spread.range(), quarn::Format::duration(0.4) + "~" + quarn::Format::duration(12));
    EXPECT_EQ(CallGroup{}.range(), quarn::Format::duration(0));
    EXPECT_EQ(vel::CallGroups::pageLine(callOf("a", CallOrigin::prep(), 3.2)),
              "엔진 a " + quarn::Format::duration(3.2));
    // The rate is rounded to a whole number, 34.6 to 35. Without a rate the separator goes too, as
    // the check above shows.
    EXPECT_EQ(vel::CallGroups::pageLine(callOf("a", CallOrigin::prep(), 3.2, {}, 34.6)),
              "엔진 a " + quarn::Format::duration(3.2) + " · 35 토큰/초");
}

TEST(CallGroups, RawValuesReadBack) {
    // Names are matched exactly, so "Step" with a capital finds nothing.
    EXPECT_EQ(vel::callGroupingNamed("stepEngine"), CallGrouping::stepEngine);
    EXPECT_EQ(vel::callGroupingNamed("Step"), std::nullopt);
    // Going there and back over the list of groupings catches a value whose written name and
    // parsed name drift apart.
    for (CallGrouping grouping : vel::allCallGroupings) {
        EXPECT_EQ(vel::callGroupingNamed(vel::callGroupingRawValue(grouping)), grouping);
    }
    EXPECT_EQ(vel::callGroupingTitle(CallGrouping::stepEngine), "단계+엔진");
}

TEST(CallGroups, RunStateGroupsItsOwnLog) {
    quarn::ManualMainQueue queue;
    vel::RunState state(runcoretest::scenarioWith("s", {"듣기", "정리", "저장"}), queue);
    {
        // The origin holds as long as this object lives, and record() takes it from there, not
        // from an argument. Without the variable the binding would end before the call is
        // recorded.
        auto origin = CallOrigin::bind(CallOrigin::stepAt(1));
        state.record({"a", "A", "", quarn::EngineLabel::Kind::ollama}, "x", {});
    }
    EXPECT_EQ(idsOf(state.groups(CallGrouping::step)), (std::vector<std::string>{"step-1"}));
    EXPECT_EQ(state.idleSteps(), "1. 듣기 · 3. 저장");
}
