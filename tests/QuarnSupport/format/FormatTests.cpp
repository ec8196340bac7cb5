/*
 * Pins the exact display texts for sizes, durations, money, percentages, clock times and plain
 * numbers. Tables pair a deferred call with its expected text, and a loop runs each row and names
 * it by index. Two tables cover ordinary values and the edges of the rules; the remaining tests
 * check that a decimal-comma locale has no effect and that extreme input still gives some text.
 * The expected strings are the contract: a change of rounding, unit or sign handling shows up as a
 * failing row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "QuarnSupport/Format.h"
#include "common/DecimalCommaLocale.h"

using namespace quarn;

namespace {

// The call is stored, not run, while the table is built. It runs inside the checking loop, so a
// wrong text is reported with its case number.
struct Case {
    std::function<std::string()> format;
    std::string expected;
};

// Money and whole-number rounding differ at ties. manwon divides by 10,000 and takes halves away
// from zero: 15,000 is 1.5 and gives 2, -25,000 is -2.5 and gives -3. decimal takes exact halves
// to the even digit, so 2.5 without decimals gives "2". A value such as 0.05 is no exact tie: its
// double lies slightly above, hence "0.1".
TEST(Format, TableOfCases) {
    // Sizes count in powers of ten, gib in powers of two: 17,179,869,184 / 1,073,741,824 is 16,
    // though both print "GB". A negative size stays in the one-decimal MB rule however large it
    // is, so -5,000,000,000 gives "-5000.0 MB". Below 10,000 in magnitude manwon falls back to
    // plain won. A negative number of decimals counts as zero. With 25 decimals, a third shows the
    // exact digits of the binary double, so the output is not cut at 17 significant digits.
    const Case cases[] = {
        {[] { return Format::size(999'999'999); }, "1000 MB"},
        {[] { return Format::size(1'000'000'000); }, "1.0 GB"},
        {[] { return Format::size(9'960'000'000); }, "10.0 GB"},
        {[] { return Format::size(12'600'000'000); }, "13 GB"},
        {[] { return Format::size(1'300'000'000); }, "1.3 GB"},
        {[] { return Format::size(0); }, "0.0 MB"},
        {[] { return Format::size(5'000'000); }, "5.0 MB"},
        {[] { return Format::size(-5'000'000'000); }, "-5000.0 MB"},
        {[] { return Format::gib(17'179'869'184); }, "16 GB"},
        {[] { return Format::duration(3.26); }, "3.3초"},
        {[] { return Format::duration(9.96); }, "10.0초"},
        {[] { return Format::duration(-2.5); }, "-2.5초"},
        {[] { return Format::duration(10); }, "10초"},
        {[] { return Format::duration(59.5); }, "60초"},
        {[] { return Format::duration(60); }, "1분"},
        {[] { return Format::duration(61.9); }, "1분 1초"},
        {[] { return Format::duration(125); }, "2분 5초"},
        {[] { return Format::duration(7200); }, "120분"},
        {[] { return Format::manwon(9'999); }, "9,999원"},
        {[] { return Format::manwon(10'000); }, "1만원"},
        {[] { return Format::manwon(-9'999); }, "-9,999원"},
        {[] { return Format::manwon(15'000); }, "2만원"},
        {[] { return Format::manwon(-25'000); }, "-3만원"},
        {[] { return Format::manwon(123'456'789); }, "12,346만원"},
        {[] { return Format::won(1'234'000); }, "1,234,000원"},
        {[] { return Format::won(0); }, "0원"},
        {[] { return Format::percent(0.1234, 1); }, "12.3%"},
        {[] { return Format::percent(0.5, 0); }, "50%"},
        {[] { return Format::percent(1.0 / 3, 25); }, "33.3333333333333285963817616%"},
        {[] { return Format::percent(-0.25, 2); }, "-25.00%"},
        {[] { return Format::clock(59.5); }, "1:00"},
        {[] { return Format::clock(65.4); }, "1:05"},
        {[] { return Format::clock(3600); }, "60:00"},
        {[] { return Format::clock(-5); }, "0:00"},
        {[] { return Format::grouped(1234567); }, "1,234,567"},
        {[] { return Format::grouped(-1234567); }, "-1,234,567"},
        {[] { return Format::grouped(999); }, "999"},
        {[] { return Format::grouped(INT64_MIN); }, "-9,223,372,036,854,775,808"},
        {[] { return Format::decimal(5.2, 1); }, "5.2"},
        {[] { return Format::decimal(20, 1); }, "20.0"},
        {[] { return Format::decimal(0.05, 1); }, "0.1"},
        {[] { return Format::decimal(-1.25, 0); }, "-1"},
        {[] { return Format::decimal(2.5, -1); }, "2"},
    };
    // The index in the message is the row's position counted from 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].format(), cases[i].expected) << "case " << i;
    }
}

// The application's toolkit sets the process locale from the environment; texts keep their ".".
TEST(Format, DecimalCommaLocaleChangesNothing) {
    // Must outlive the checks below, since they need the process locale to be the decimal-comma
    // one.
    quarntest::DecimalCommaLocale locale;
    // Which locales exist depends on the system, so a missing one skips the test instead of
    // failing it.
    if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale could be made";
    char probe[16];
    // A control: snprintf follows the process locale, so "5,2" proves the comma is in force.
    // Without it the checks below could pass under an ordinary locale and prove nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 5.2);
    ASSERT_STREQ(probe, "5,2") << "the locale is in force";
    EXPECT_EQ(Format::decimal(5.2, 1), "5.2");
    EXPECT_EQ(Format::size(1'300'000'000), "1.3 GB");
    EXPECT_EQ(Format::duration(3.26), "3.3초");
    EXPECT_EQ(Format::percent(0.1234, 1), "12.3%");
}

// For most of these it is enough that some text comes back. Huge values and INT64_MIN would
// overflow a careless integer conversion or negation.
TEST(Format, OddInputsDoNotCrash) {
    EXPECT_FALSE(Format::duration(std::nan("")).empty());
    EXPECT_FALSE(Format::duration(1e300).empty());
    EXPECT_EQ(Format::clock(std::nan("")), "-");
    EXPECT_FALSE(Format::manwon(INT64_MIN).empty());
    // Negative decimals are raised to zero, so this equals percent(0.5, 0).
    EXPECT_EQ(Format::percent(0.5, -3), "50%");
    EXPECT_FALSE(Format::percent(1e300, 2).empty());
}

// Every boundary of the rules, and the defined text of values that have no figure.
TEST(Format, BoundariesAndValuesWithoutAFigure) {
    // Local variables, so the lambdas that use them must capture them by value.
    const double nan = std::nan("");
    const double infinity = INFINITY;
    // Values without a figure give "-": NaN, infinities, and times that do not fit 64-bit seconds,
    // from 2^63 on. clock differs below zero: a finite negative gives "0:00", even -1e300, where
    // duration gives "-". Negative durations keep one decimal at any length, so -75 is "-75.0초".
    // 9.2e18 seconds is 153,333,333,333,333,333 minutes and 20 seconds. A percentage is judged
    // after multiplying by 100: 1e306 becomes 1e308 and fits a double, 1.8e307 overflows. Small
    // negatives keep their sign, as in "-0.0%".
    const Case cases[] = {
        // size: the rule is chosen before rounding, so a value just under a boundary rounds up within
        // its own rule ("10.0 MB", "1000 MB", "10.0 GB").
        {[] { return Format::size(9'949'999); }, "9.9 MB"},
        {[] { return Format::size(9'999'999); }, "10.0 MB"},
        {[] { return Format::size(10'000'000); }, "10 MB"},
        {[] { return Format::size(999'499'999); }, "999 MB"},
        {[] { return Format::size(999'500'000); }, "1000 MB"},
        {[] { return Format::size(999'999'999); }, "1000 MB"},
        {[] { return Format::size(1'000'000'000); }, "1.0 GB"},
        {[] { return Format::size(9'999'999'999); }, "10.0 GB"},
        {[] { return Format::size(10'000'000'000); }, "10 GB"},
        {[] { return Format::size(INT64_MAX); }, "9223372037 GB"},
        {[] { return Format::size(-1); }, "-0.0 MB"},
        {[] { return Format::size(INT64_MIN); }, "-9223372036854.8 MB"},
        {[] { return Format::gib(536'870'911); }, "0 GB"},
        {[] { return Format::gib(536'870'913); }, "1 GB"},
        // duration: one decimal below 10 s, whole seconds (rounded) below 60 s, then whole minutes and
        // seconds (truncated).
        {[] { return Format::duration(0); }, "0.0초"},
        {[] { return Format::duration(9.94); }, "9.9초"},
        {[] { return Format::duration(9.999); }, "10.0초"},
        {[] { return Format::duration(10); }, "10초"},
        {[] { return Format::duration(10.4); }, "10초"},
        {[] { return Format::duration(59.4); }, "59초"},
        {[] { return Format::duration(59.6); }, "60초"},
        {[] { return Format::duration(60); }, "1분"},
        {[] { return Format::duration(60.9); }, "1분"},
        {[] { return Format::duration(119.99); }, "1분 59초"},
        {[] { return Format::duration(120); }, "2분"},
        {[] { return Format::duration(3599); }, "59분 59초"},
        {[] { return Format::duration(-0.04); }, "-0.0초"},
        {[] { return Format::duration(-75); }, "-75.0초"},
        {[] { return Format::duration(9.2e18); }, "153333333333333333분 20초"},
        {[nan] { return Format::duration(nan); }, "-"},
        {[infinity] { return Format::duration(infinity); }, "-"},
        {[infinity] { return Format::duration(-infinity); }, "-"},
        {[] { return Format::duration(9223372036854775808.0); }, "-"},
        {[] { return Format::duration(-1e300); }, "-"},
        // clock
        {[] { return Format::clock(0.49); }, "0:00"},
        {[] { return Format::clock(0.5); }, "0:01"},
        {[] { return Format::clock(59.49); }, "0:59"},
        {[] { return Format::clock(-1e300); }, "0:00"},
        {[infinity] { return Format::clock(infinity); }, "-"},
        {[infinity] { return Format::clock(-infinity); }, "-"},
        {[] { return Format::clock(9223372036854775808.0); }, "-"},
        // money
        {[] { return Format::manwon(9'999); }, "9,999원"},
        {[] { return Format::manwon(10'000); }, "1만원"},
        {[] { return Format::manwon(14'999); }, "1만원"},
        {[] { return Format::manwon(-10'000); }, "-1만원"},
        {[] { return Format::manwon(-15'000); }, "-2만원"},
        {[] { return Format::manwon(INT64_MAX); }, "922,337,203,685,478만원"},
        {[] { return Format::manwon(INT64_MIN); }, "-922,337,203,685,478만원"},
        {[] { return Format::won(-1); }, "-1원"},
        {[] { return Format::grouped(1000); }, "1,000"},
        {[] { return Format::grouped(-100); }, "-100"},
        {[] { return Format::grouped(INT64_MAX); }, "9,223,372,036,854,775,807"},
        // percent
        {[] { return Format::percent(0.125, 0); }, "12%"},
        {[] { return Format::percent(0.0005, 1); }, "0.1%"},
        {[] { return Format::percent(-0.0001, 1); }, "-0.0%"},
        {[] { return Format::percent(1, 2); }, "100.00%"},
        {[nan] { return Format::percent(nan, 1); }, "-"},
        {[infinity] { return Format::percent(infinity, 1); }, "-"},
        {[] { return Format::percent(1e306, 0).substr(0, 4); }, "1000"},
        {[] { return Format::percent(1.8e307, 0); }, "-"},
    };
    // Same loop as for the first table; some rows appear in both, so a changed rule can fail in
    // two tests.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].format(), cases[i].expected) << "case " << i;
    }
}

} // namespace
