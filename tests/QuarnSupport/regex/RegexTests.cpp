/*
 * Pins down a regular-expression type that searches UTF-8 text and reports matches as byte ranges
 * into the caller's string. The tests compile a pattern, search or replace with it, and compare
 * either the ranges or the text they cut out. A time limit comes from the options of one
 * expression or from a default kept per thread; a search that reaches it sets timedOut and keeps
 * what it found before. One compiled expression may be used from several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Regex.h"

namespace {

using quarn::Regex;
using quarn::RegexRange;

// Copies the matched pieces out of the text by their byte ranges. It drops the timedOut flag, so a
// search cut short would show up only as missing matches.
std::vector<std::string> matchedTexts(const Regex& regex, std::string_view text) {
    std::vector<std::string> result;
    for (const auto& match : regex.findAll(text).matches)
        result.emplace_back(match.range().in(text));
    return result;
}

TEST(Regex, RangesAndGroupsAreUtf8Bytes) {
    const std::string text = "매출 1,230만원, 비용 5원";
    const Regex regex(R"((\d[\d,]*)\s*(만원|원)(!)?)");
    const auto found = regex.findAll(text);
    ASSERT_EQ(found.matches.size(), 2u);
    EXPECT_FALSE(found.timedOut);
    const auto& first = found.matches[0];
    // "매출 " is two syllables of three bytes and a space, so the match starts at 7. "1,230" adds 5
    // bytes and "만원" adds 6, which puts the exclusive end at 18.
    EXPECT_EQ(first.range(), (RegexRange{7, 18}));
    EXPECT_EQ(first.groupText(text, 1), "1,230");
    EXPECT_EQ(first.groupText(text, 2), "만원");
    // Group 3 is in the pattern but took no part in the match, and group 9 does not exist; both
    // give an empty optional instead of an error.
    EXPECT_FALSE(first.group(3).has_value());
    EXPECT_FALSE(first.group(9).has_value());
    EXPECT_EQ(found.matches[1].range().in(text), "5원");
}

// Characters outside the Basic Multilingual Plane take two UTF-16 units and four bytes.
TEST(Regex, SupplementaryCharactersKeepByteOffsets) {
    const std::string text = "😀a𠀀b";
    EXPECT_EQ(matchedTexts(Regex("[ab]"), text), (std::vector<std::string>{"a", "b"}));
    const auto found = Regex("b").findAll(text).matches;
    ASSERT_EQ(found.size(), 1u);
    // The bytes before "b" are 4 + 1 + 4 = 9. Counted in UTF-16 units they would be 2 + 1 + 2 = 5,
    // so the offset has to be converted.
    EXPECT_EQ(found[0].range(), (RegexRange{9, 10}));
    // The dot takes the whole character, not one half of its surrogate pair.
    EXPECT_EQ(matchedTexts(Regex("."), "😀"), std::vector<std::string>{"😀"});
}

TEST(Regex, InvalidBytesReadAsReplacementAndRangesCountTheOriginal) {
    const std::string text = "a\xff\xfe"
                             "b\xe0\x80"
                             "c";
    const auto found = Regex("[abc]").findAll(text).matches;
    ASSERT_EQ(found.size(), 3u);
    // "a" is byte 0 and the two bad bytes are 1 and 2, so "b" is at 3. In a text with the
    // replacements written out, at three bytes each, it would be at 7.
    EXPECT_EQ(found[1].range(), (RegexRange{3, 4}));
    EXPECT_EQ(found[2].range(), (RegexRange{6, 7}));
    // "\xe0" cannot start a sequence ending in "\x80": each is one replacement.
    EXPECT_EQ(Regex("\\x{FFFD}").findAll(text).matches.size(), 4u);
}

TEST(Regex, TheSemanticsTheChecksRelyOn) {
    struct Case {
        const char* pattern;
        const char* text;
        std::vector<std::string> expected;
    };
    // "x*" on "ab" matches nothing at 0, 1 and 2, hence three empty results; a search that did not
    // step forward after an empty match would never end.
    const std::vector<Case> cases{
        {"a.c", "a\nc abc", {"abc"}},              // "." stops at a line break
        {"a\\sc", "a\nc a\tc", {"a\nc", "a\tc"}},  // "\s" takes line breaks
        {"\\d+(?=원)", "3원 4개 5원", {"3", "5"}}, // look-ahead
        {"(?<=총 )\\d+", "총 7 합 8", {"7"}},      // look-behind
        {"<.+?>", "<a><b>", {"<a>", "<b>"}},       // lazy
        {"<.+>", "<a><b>", {"<a><b>"}},            // greedy
        {"x*", "ab", {"", "", ""}},                // empty matches move on
        {"\\d", "١٢3", {"١", "٢", "3"}},           // any decimal digit
        {"ab\\z", "ab\n", {}},                     // \z is the very end
    };
    for (const auto& test : cases)
        EXPECT_EQ(matchedTexts(Regex(test.pattern), test.text), test.expected) << test.pattern;
}

TEST(Regex, UnicodeWordBoundariesAreAnOption) {
    // Between two Hangul syllables ICU's plain \b sees no boundary either way; "don't" shows the
    // difference: UAX #29 keeps the apostrophe inside the word.
    const std::string text = "don't";
    EXPECT_EQ(matchedTexts(Regex("\\b\\w+\\b"), text), (std::vector<std::string>{"don", "t"}));
    Regex::Options options;
    options.unicodeWordBoundaries = true;
    // The lazy ".+?" stops at the first boundary it meets. With the option there is none beside
    // the apostrophe, so that is the end of the word.
    EXPECT_EQ(matchedTexts(Regex("\\b.+?\\b", options), text), (std::vector<std::string>{"don't"}));
}

TEST(Regex, ReplaceAllWithGroups) {
    // The look-ahead checks for three digits without consuming them, so the next comma can still
    // match. Both commas of "1,234,567" go, while "1,2" has too few digits after its comma and
    // stays.
    const Regex regex(R"((\d),(?=\d{3}))");
    EXPECT_EQ(regex.replaceAll("1,234,567원 1,2", "$1").text, "1234567원 1,2");
    // On "a" the second group took no part and inserts nothing, which gives "[a$]"; on "ab" the
    // groups swap to "[ba$]". The escaped dollar stands for itself.
    EXPECT_EQ(Regex("(a)(b)?").replaceAll("a ab", "[$2$1\\$]").text, "[a$] [ba$]");
    EXPECT_EQ(Regex("x").replaceAll("", "y").text, "");
}

TEST(Regex, ContainsAndLimit) {
    const Regex regex("합치|총 ");
    EXPECT_TRUE(regex.contains("모두 합치면"));
    // The second alternative ends in a space, which "총액" does not have.
    EXPECT_FALSE(regex.contains("총액"));
    EXPECT_EQ(Regex("a").findAll("aaaa", 2).matches.size(), 2u);
    // A limit of 0 means no matches, not an unlimited search.
    EXPECT_TRUE(Regex("a").findAll("aaaa", 0).matches.empty());
}

TEST(Regex, ABadPatternIsRefusedByName) {
    try {
        Regex regex("(a");
        FAIL() << "accepted";
    } catch (const quarn::QuarnError& error) {
        // The Korean text says that the regular expression is not valid and then repeats the
        // pattern; the rest of the message is left open.
        EXPECT_NE(std::string(error.what()).find("정규식이 올바르지 않다: (a"), std::string::npos)
            << error.what();
    }
}

// A catastrophic pattern on a hostile text ends at the limit with what it found before.
TEST(Regex, ASearchStopsAtItsTimeLimit) {
    std::string text = "ab ";
    // No "b" follows these letters, so the nested quantifiers try every way to split them, and the
    // number of ways doubles with each further "a". The "ab" at the front is found long before
    // that.
    text += std::string(64, 'a');
    Regex::Options options;
    options.timeLimit = std::chrono::milliseconds(20);
    const Regex regex("(a+)+b", options);
    const auto found = regex.findAll(text);
    EXPECT_TRUE(found.timedOut);
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_EQ(found.matches[0].range().in(text), "ab");
    // contains() returns a plain bool and has no flag for the limit, so running out of time reads
    // as no match.
    EXPECT_FALSE(regex.contains(std::string(64, 'a')));
    const auto replaced = regex.replaceAll(text, "X");
    EXPECT_TRUE(replaced.timedOut);
    // Replacements made before the limit stay and the unsearched rest is copied unchanged, so no
    // text is lost.
    EXPECT_EQ(replaced.text, "X " + std::string(64, 'a'));
}

TEST(Regex, TheThreadDefaultLimitHoldsForSearchesWithoutTheirOwn) {
    EXPECT_EQ(Regex::defaultTimeLimit(), Regex::standardTimeLimit);
    {
        // The scope changes the default while it lives and restores it when the block closes, so
        // the braces decide how long the 10 ms hold.
        Regex::TimeLimitScope scope(std::chrono::milliseconds(10));
        EXPECT_EQ(Regex::defaultTimeLimit(), std::chrono::milliseconds(10));
        EXPECT_TRUE(Regex("(a+)+b").findAll(std::string(64, 'a')).timedOut);
    }
    EXPECT_EQ(Regex::defaultTimeLimit(), Regex::standardTimeLimit);
}

// One compiled expression serves several threads at once; each search gets a matcher of its own.
TEST(Regex, SharedAcrossThreads) {
    const Regex regex(R"((\d+)원)");
    std::vector<std::thread> threads;
    std::vector<size_t> counts(4);
    for (size_t thread = 0; thread < counts.size(); ++thread) {
        // The loop variable is captured by value because it changes while the threads run. Each
        // thread writes only its own element of counts, so no lock is needed.
        threads.emplace_back([&, thread] {
            std::string text;
            // Every thread expects a different number of matches, 500 to 503, so results mixed up
            // between threads would show.
            for (size_t index = 0; index < 500 + thread; ++index)
                text += std::to_string(index) + "원 ";
            for (int round = 0; round < 20; ++round)
                counts[thread] = regex.findAll(text).matches.size();
        });
    }
    // The counts may be read only after every join, which guarantees that the threads' writes are
    // finished and visible.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counts, (std::vector<size_t>{500, 501, 502, 503}));
}

} // namespace
