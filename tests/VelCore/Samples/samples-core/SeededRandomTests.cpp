/*
 * Pins the seeded random source bit for bit, because sample data stays the same only while its
 * draws do. Labels are checked against known states and first outputs. Derived draws are checked
 * by copying the generator, replaying the expected number of raw or unit draws, and comparing
 * states. A bounded draw takes the high half of a 128-bit product and sometimes rejects an output,
 * so replays must count outputs and not calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../SamplesTestSupport.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using samplestest::rawDrawsBetween;
using vel::SeededRandom;

// Draws below this bound run from 0 to 2^53, both included.
constexpr uint64_t unitBound = (1ULL << 53) + 1;

TEST(SeededRandom, LabelsGiveTheKnownStatesAndFirstOutputs) {
    struct Case {
        const char* label;
        uint64_t state;
        uint64_t first;
    };
    // The empty label is valid and has a state of its own.
    const Case cases[] = {{"", 0xB29C8969F2E77F98ULL, 0xC5C5C0F336982D7AULL},
                          {"abc", 0x7F9F7B0A8D031B12ULL, 0x154A2ED296EFEFBCULL}};
    for (const auto& test : cases) {
        SeededRandom rng(test.label);
        EXPECT_EQ(rng.state, test.state) << test.label;
        EXPECT_EQ(rng.next(), test.first) << test.label;
    }
}

TEST(SeededRandom, BoundedDrawsOfAbcAreReproduced) {
    SeededRandom rng("abc");
    std::vector<uint64_t> draws;
    for (int index = 0; index < 5; ++index)
        draws.push_back(rng.next(10));
    // The first output of "abc" is about 0.083 of the 64-bit range; times 10 that is 0.83, and the
    // whole part gives 0.
    EXPECT_EQ(draws, (std::vector<uint64_t>{0, 7, 5, 8, 7}));
}

TEST(SeededRandom, LabelsHashTheirBytesExactly) {
    // "é" composed and decomposed, and letter case, are different labels.
    const std::vector<std::string> labels{"\xC3\xA9", "e\xCC\x81", "Clinic", "clinic"};
    for (size_t a = 0; a < labels.size(); ++a) {
        for (size_t b = a + 1; b < labels.size(); ++b)
            EXPECT_NE(SeededRandom(labels[a]).state, SeededRandom(labels[b]).state) << a << " " << b;
    }
    // A numeric seed of zero still gives a nonzero state.
    EXPECT_EQ(SeededRandom(uint64_t{0}).state, 0x9E3779B97F4A7C15ULL);
}

TEST(SeededRandom, EdgeDrawsGiveTheirValueAndTakeTheirDraws) {
    struct Case {
        const char* what;
        double (*draw)(SeededRandom&);
        double expected;
        int64_t rawDraws;
    };
    // Even a draw with one possible result uses up output, so later draws do not shift when a
    // parameter reaches its edge. In the last row the minimum applies before rounding: 1050 is
    // 10.5 steps of 100, and the half goes up to 1100.
    const Case cases[] = {
        {"next(below: 1)", [](SeededRandom& rng) { return static_cast<double>(rng.next(1)); }, 0, 1},
        {"uniform(5 ... 5)", [](SeededRandom& rng) { return rng.uniform(5, 5); }, 5, 1},
        {"gaussian(sd 0)", [](SeededRandom& rng) { return rng.gaussian(3.25, 0); }, 3.25, 2},
        {"poisson(0)", [](SeededRandom& rng) { return static_cast<double>(rng.poisson(0)); }, 0, 1},
        {"amount(150, 0, 0, 100)",
         [](SeededRandom& rng) { return static_cast<double>(rng.amount(150, 0, 0, 100)); }, 200, 2},
        {"amount clamps NaN to min",
         [](SeededRandom& rng) { return static_cast<double>(rng.amount(NAN, 1, 1050, 100)); }, 1100, 2},
    };
    for (const auto& test : cases) {
        // "abc" has no rejection in its first draws, so each unit draw is one raw output.
        SeededRandom rng("abc");
        const SeededRandom before = rng;
        EXPECT_EQ(test.draw(rng), test.expected) << test.what;
        EXPECT_EQ(rawDrawsBetween(before, rng), test.rawDraws) << test.what;
    }
}

TEST(SeededRandom, DerivedDrawsConsumeTheirUnitDraws) {
    SeededRandom rng("draw counts");
    for (int round = 0; round < 2000; ++round) {
        // Replaying the same number of unit draws on a copy must land on the same state, rejections included.
        SeededRandom replay = rng;
        // Means run from 0 to 3.6, so rounds with a certain count of 0 are included.
        const double mean = (round % 7) * 0.6;
        const int64_t count = rng.poisson(mean);
        // A count of k takes k + 1 unit draws, so a count of 0 still takes one.
        for (int64_t draw = 0; draw < count + 1; ++draw)
            replay.unit();
        ASSERT_EQ(replay.state, rng.state) << "poisson " << round;

        replay = rng;
        rng.gaussian(10, 3);
        replay.unit();
        replay.unit();
        ASSERT_EQ(replay.state, rng.state) << "gaussian " << round;

        replay = rng;
        rng.chance(0.5);
        replay.unit();
        ASSERT_EQ(replay.state, rng.state) << "chance " << round;
    }
}

TEST(SeededRandom, RejectedUnitDrawsTakeTheNextOutput) {
    // About one unit draw in 2,048 is rejected; the value then comes from the following raw output.
    SeededRandom rng("abc");
    int rejections = 0;
    for (int draw = 0; draw < 40000; ++draw) {
        const SeededRandom before = rng;
        const uint64_t value = rng.next(unitBound);
        const int64_t used = rawDrawsBetween(before, rng);
        ASSERT_GE(used, 1);
        // Accepted at once; only draws that needed more than one output are examined further.
        if (used == 1) continue;
        ++rejections;
        // Skips the rejected outputs. With used = 2, one is passed over and the second must
        // explain the value.
        SeededRandom last = before;
        for (int64_t skip = 0; skip + 1 < used; ++skip)
            last.next();
        // Widened before multiplying, since a 64-bit product would lose the high half that holds
        // the result.
        const auto product = static_cast<unsigned __int128>(last.next()) * unitBound;
        EXPECT_EQ(value, static_cast<uint64_t>(product >> 64));
    }
    // 40,000 / 2,048 is about 20 expected rejections; the wide limits only catch a rule that
    // rejects hardly ever or far too often.
    EXPECT_GT(rejections, 3);
    EXPECT_LT(rejections, 60);
}

TEST(SeededRandom, RangesStayInsideAndUseTheirBounds) {
    SeededRandom rng("ranges");
    bool sawLow = false;
    bool sawHigh = false;
    for (int draw = 0; draw < 2000; ++draw) {
        const int64_t closed = rng.integer(-6, 6);
        ASSERT_GE(closed, -6);
        ASSERT_LE(closed, 6);
        sawLow = sawLow || closed == -6;
        sawHigh = sawHigh || closed == 6;
        // The upper bound is excluded here, unlike in integer(), so 5 must not appear.
        const int64_t open = rng.integerBelow(3, 5);
        ASSERT_TRUE(open == 3 || open == 4);
        const double uniform = rng.uniform(0.88, 0.99);
        ASSERT_GE(uniform, 0.88);
        ASSERT_LE(uniform, 0.99);
    }
    EXPECT_TRUE(sawLow && sawHigh);

    // The whole signed range is one raw output reinterpreted.
    SeededRandom whole("whole");
    // The full range has 2^64 values, a count that wraps to 0 in 64 bits, so it cannot go through
    // a bounded draw.
    SeededRandom raw = whole;
    EXPECT_EQ(whole.integer(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
              static_cast<int64_t>(raw.next()));
}

TEST(SeededRandom, CopiesAdvanceIndependently) {
    SeededRandom first("copy");
    SeededRandom second = first;
    const uint64_t a = first.next();
    EXPECT_EQ(second.next(), a);
    first.next();
    EXPECT_NE(first.state, second.state);
    const std::vector<std::string> values{"a", "b", "c"};
    // Shows that pick takes one draw below the list's size and uses it as the index, leaving the
    // same state behind.
    SeededRandom index = first;
    const std::string& expected = values[index.next(3)];
    EXPECT_EQ(first.pick(values), expected);
    EXPECT_EQ(first.state, index.state);
}

} // namespace
