/*
 * Records calls by hand in a run state and checks the flat list that measureItems derives from it
 * under each grouping. The tests pass the state, a grouping and a set of folded group keys, and
 * get back headers, engine disclosures, page lines, call rows and idle lines in display order.
 * Calls go in with recordCall, while begin marks the start of an attempt, so the order of the two
 * decides which attempt a call belongs to. ofKind and textsOf then cut the result down to the part
 * a test is about.
 */
#include <gtest/gtest.h>

#include "MeasureTestSupport.h"
#include "QuarnSupport/Format.h"

using namespace measuretest;
using vel::CallGrouping;
using vel::CallOrigin;
using Kind = dravik::MeasureItem::Kind;

TEST(MeasureItems, AnEmptyLogShowsOnlyTheLineThatSaysWhatWillCome) {
    auto state = threeSteps();
    for (CallGrouping grouping : vel::allCallGroupings) {
        // The last argument holds the folded groups, so the empty braces mean that everything is
        // unfolded.
        const auto items = dravik::measureItems(*state, grouping, {});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, Kind::empty);
        EXPECT_EQ(items[0].text, "시작하면 엔진마다 걸린 시간과 속도가 여기에 쌓입니다.");
    }
}

TEST(MeasureItems, OneCallOfTheSecondStepUnderEachGrouping) {
    auto state = threeSteps();
    // Steps are counted from zero here but from one in the texts, so begin(1) starts the step
    // shown as "2. 읽기".
    state->begin(1);
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "읽기", measureUsage(1.23, 30));

    const auto byStep = dravik::measureItems(*state, CallGrouping::step, {});
    // One header, its one call, and one line for the steps that have no calls.
    ASSERT_EQ(byStep.size(), 3u);
    EXPECT_EQ(byStep[0].kind, Kind::header);
    EXPECT_EQ(byStep[0].text, "2. 읽기");
    EXPECT_EQ(byStep[0].detail, "1회");
    EXPECT_EQ(byStep[0].symbol, "chevron.down");
    EXPECT_EQ(byStep[1].kind, Kind::call);
    EXPECT_EQ(byStep[1].text, "엔진 a · 읽기");
    EXPECT_EQ(byStep[1].indent, dravik::measureBodyInset);
    // The group key keeps the zero-based index, "step-1", although the header above it reads "2.".
    EXPECT_EQ(byStep[1].group, "step-1");
    EXPECT_EQ(byStep[2].kind, Kind::idle);
    // Steps without calls share a single line instead of getting a header each. The line has an
    // empty group, so it belongs to none that could be folded.
    EXPECT_EQ(byStep[2].text, "1. 듣기 · 3. 쓰기  0회");
    EXPECT_TRUE(byStep[2].group.empty());

    const auto byEngine = dravik::measureItems(*state, CallGrouping::engine, {});
    ASSERT_EQ(byEngine.size(), 2u);
    EXPECT_EQ(byEngine[0].text, "엔진 a");
    // The 1.23 seconds are cut to one decimal. With a single call the header gives one duration
    // and no span.
    EXPECT_EQ(byEngine[0].detail, "1회 · 1.2초");
    // Without the engine's title: the header names it.
    EXPECT_EQ(byEngine[1].text, "읽기");
    EXPECT_TRUE(ofKind(byEngine, Kind::idle).empty());

    // Ordered by time there are no groups, so the row starts at indent 0 and has to name its
    // engine itself.
    const auto byTime = dravik::measureItems(*state, CallGrouping::time, {});
    ASSERT_EQ(byTime.size(), 1u);
    EXPECT_EQ(byTime[0].kind, Kind::call);
    EXPECT_EQ(byTime[0].text, "엔진 a · 읽기");
    EXPECT_EQ(byTime[0].indent, 0);
    EXPECT_EQ(byTime[0].symbol, "cpu");
    EXPECT_EQ(byTime[0].detail, "30 토큰/초 · 1.2초");
}

TEST(MeasureItems, ButtonCallsComeFirstThenPreparationThenTheSteps) {
    // The calls are recorded in an order unlike the expected one, so a list that merely followed
    // the log would not pass.
    auto state = threeSteps();
    recordCall(*state, CallOrigin::stepAt(2), engine("a"), "쓰기", measureUsage(1));
    recordCall(*state, CallOrigin::prep(), engine("a"), "올리기", measureUsage(1));
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(1));
    recordCall(*state, CallOrigin::button(), engine("b"), "누르기", measureUsage(1));
    for (CallGrouping grouping : {CallGrouping::step, CallGrouping::stepEngine}) {
        // Engines under a step are items of their own kind, so this filter leaves the same group
        // headers for both groupings. "2. 읽기" is absent because nothing was recorded for it.
        const auto headers = ofKind(dravik::measureItems(*state, grouping, {}), Kind::header);
        EXPECT_EQ(textsOf(headers), (std::vector<std::string>{"직접 누른 것", "준비", "1. 듣기", "3. 쓰기"}));
    }
}

TEST(MeasureItems, AStepRunTwiceDimsItsFirstAttemptAndMarksTheSecond) {
    // Each begin(0) opens a new attempt of the first step. The preparation and button calls belong
    // to no step, so neither may be dimmed or marked, whichever side of the second begin they were
    // recorded on.
    auto state = threeSteps();
    recordCall(*state, CallOrigin::prep(), engine("a"), "올리기", measureUsage(1));
    state->begin(0);
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "처음", measureUsage(1));
    state->begin(0);
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "다시", measureUsage(1));
    recordCall(*state, CallOrigin::button(), engine("a"), "누르기", measureUsage(1));

    for (CallGrouping grouping : vel::allCallGroupings) {
        for (const auto& item : ofKind(dravik::measureItems(*state, grouping, {}), Kind::call)) {
            // Only the end is compared, since some groupings put the engine's title in front: "엔진
            // a · 처음" in one, plain "처음" in another.
            const bool first = item.text.ends_with("처음");
            const bool second = item.text.ends_with("다시");
            EXPECT_EQ(item.dimmed, first) << item.text;
            // The mark counts repeats and not attempts: the second attempt reads "다시 1", and the
            // first has an empty mark.
            EXPECT_EQ(item.retry, second ? "다시 1" : "") << item.text;
        }
    }
}

TEST(MeasureItems, AnEnginesHeaderSpansItsShortestAndLongestCall) {
    auto state = threeSteps();
    for (double seconds : {1.23, 2.0, 75.0})
        recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(seconds));
    auto headers = ofKind(dravik::measureItems(*state, CallGrouping::engine, {}), Kind::header);
    ASSERT_EQ(headers.size(), 1u);
    // The span runs from the smallest to the largest duration, 1.23 to 75 seconds. From a minute
    // on the text splits into minutes and seconds, so 75 becomes "1분 15초". The 2.0 in between
    // shows only in the count of three.
    EXPECT_EQ(headers[0].detail, "3회 · 1.2초~1분 15초");

    // When the shortest and longest are equal, the span shrinks to one duration.
    auto same = threeSteps();
    for (int count = 0; count < 2; ++count)
        recordCall(*same, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(2.0));
    headers = ofKind(dravik::measureItems(*same, CallGrouping::engine, {}), Kind::header);
    EXPECT_EQ(headers[0].detail, "2회 · 2.0초");
}

TEST(MeasureItems, PagesComeInOrderWithFurtherCallsOfAPageInsetBelowIt) {
    auto state = threeSteps();
    // Page 3 is logged before page 1 and again after it, which tests both the sorting by page and
    // the gathering of one page's calls.
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "쪽 읽기", measureUsage(1.5, 20), 3);
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "쪽 읽기", measureUsage(2.5), 1);
    recordCall(*state, CallOrigin::stepAt(1), engine("b"), "쪽 정리", measureUsage(3.5), 3);
    recordCall(*state, CallOrigin::stepAt(1), engine("b"), "합계", measureUsage(4.5));
    recordCall(*state, CallOrigin::stepAt(1), engine("b"), "마무리", measureUsage(5.5));

    const auto items = dravik::measureItems(*state, CallGrouping::step, {});
    const auto pages = ofKind(items, Kind::page);
    // Page 1 comes first although it was logged second. Page 3 keeps its first call, by engine a,
    // on its own line, and engine b's later call follows with an arrow in place of the page
    // number. A token rate is added only where the call has one.
    EXPECT_EQ(textsOf(pages), (std::vector<std::string>{"1쪽  엔진 a 2.5초", "3쪽  엔진 a 1.5초 · 20 토큰/초",
                                                        "→ 엔진 b 3.5초"}));
    // The arrow line sits 28 further in than the page line it continues.
    EXPECT_EQ(pages[2].indent - pages[1].indent, 28);
    EXPECT_EQ(pages[1].indent, dravik::measureBodyInset);
    // The calls without a page follow in the log's order.
    EXPECT_EQ(textsOf(ofKind(items, Kind::call)),
              (std::vector<std::string>{"엔진 b · 합계", "엔진 b · 마무리"}));
    // Item 0 is the step's header, so the pages stand directly under it, ahead of the calls
    // without a page.
    EXPECT_EQ(items[1].kind, Kind::page);
}

TEST(MeasureItems, ACharacterRateShowsInTheRowButNotOnThePageLine) {
    auto state = threeSteps();
    state->begin(1);
    // There is no token rate here. The 0.4 is the wait for the first response and the 41.6 is the
    // rate in characters.
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "읽기", measureUsage(2.0, std::nullopt, 0.4, 41.6),
               1);
    state->begin(1);
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "읽기", measureUsage(2.0, std::nullopt, 0.4, 41.6),
               1);

    const auto pages = ofKind(dravik::measureItems(*state, CallGrouping::step, {}), Kind::page);
    EXPECT_EQ(textsOf(pages), (std::vector<std::string>{"1쪽  엔진 a 2.0초", "→ 엔진 a 2.0초"}));
    // Page lines are never dimmed, though the first comes from an earlier attempt.
    for (const auto& page : pages)
        EXPECT_FALSE(page.dimmed);
    const auto rows = ofKind(dravik::measureItems(*state, CallGrouping::time, {}), Kind::call);
    // The rate is rounded to a whole number, 41.6 to 42. Both calls carry the same figures, so it
    // does not matter which one is the first row.
    EXPECT_EQ(rows[0].detail, "첫 응답 0.4초 · 42 글자/초 · 2.0초");
}

TEST(MeasureItems, AFoldedStepStaysFoldedUnderStepAndEngine) {
    auto state = threeSteps();
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "듣기", measureUsage(1));
    recordCall(*state, CallOrigin::stepAt(0), engine("b"), "정리", measureUsage(2));
    recordCall(*state, CallOrigin::stepAt(0), engine("a"), "다시 듣기", measureUsage(3));
    recordCall(*state, CallOrigin::stepAt(1), engine("a"), "읽기", measureUsage(1));
    // A fold is named by the bare group key, without the "group:" that the header's item key
    // carries.
    const std::set<std::string> folded{"step-0"};

    const auto byStep = dravik::measureItems(*state, CallGrouping::step, folded);
    EXPECT_EQ(byStep[0].symbol, "chevron.right");
    // The item after the folded header is already the next step's header, so the three calls in
    // between are gone.
    EXPECT_EQ(byStep[1].kind, Kind::header);

    const auto byStepEngine = dravik::measureItems(*state, CallGrouping::stepEngine, folded);
    EXPECT_EQ(byStepEngine[0].key, "group:step-0");
    EXPECT_EQ(byStepEngine[0].symbol, "chevron.right");
    // Folding a step also removes its engine disclosures, not just the calls under them.
    EXPECT_EQ(byStepEngine[1].key, "group:step-1");
    EXPECT_EQ(byStepEngine[1].symbol, "chevron.down");

    // Unfolded, the step's engines stand as disclosures in order of first use, their calls newest first.
    const auto open = dravik::measureItems(*state, CallGrouping::stepEngine, {});
    // Engine a was used first and also last, yet it stands once, ahead of b. Its two calls of 1
    // and 3 seconds give "×2 · 1.0초~3.0초", with the later "다시 듣기" on top.
    EXPECT_EQ(textsOf(open), (std::vector<std::string>{"1. 듣기", "엔진 a  ×2 · 1.0초~3.0초", "다시 듣기",
                                                       "듣기", "엔진 b  ×1 · 2.0초", "정리", "2. 읽기",
                                                       "엔진 a  ×1 · 1.0초", "읽기", "3. 쓰기  0회"}));
    // A call points to its engine line by that line's key, and it is inset twice, once for the
    // group's body and once for the disclosure.
    EXPECT_EQ(open[2].disclosure, open[1].key);
    EXPECT_EQ(open[2].indent, dravik::measureBodyInset + dravik::measureDisclosureInset);
}

TEST(MeasureItems, KeysAreUniqueAndStayWhenTheLogGrows) {
    auto state = fixedLog();
    for (CallGrouping grouping : vel::allCallGroupings) {
        const auto before = dravik::measureItems(*state, grouping, {});
        // An insert that reports false means that two items share a key.
        std::set<std::string> keys;
        for (const auto& item : before)
            EXPECT_TRUE(keys.insert(item.key).second) << item.key;
        // All groupings use the same state, so each round begins with the calls added by the
        // rounds before it. The new call brings in an engine and is given a page.
        recordCall(*state, CallOrigin::stepAt(1), engine("z"), "더", measureUsage(1), 1);
        const auto after = dravik::measureItems(*state, grouping, {});
        std::set<std::string> afterKeys;
        for (const auto& item : after)
            afterKeys.insert(item.key);
        // New keys may appear, but none of the old ones may vanish, because the list looks up its
        // widgets by them.
        for (const auto& key : keys)
            EXPECT_TRUE(afterKeys.contains(key)) << key;
    }
}
