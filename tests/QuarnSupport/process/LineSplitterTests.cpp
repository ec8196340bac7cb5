/*
 * Checks how LineSplitter turns chunks of bytes into lines, mostly through one table-driven test
 * run over two sets of cases, one cutting with atReturnOrFeed and one with atFeed. Each case feeds
 * its chunks in order to a fresh splitter, gathers the lines that come back and then flushes for
 * the unfinished remainder. A separate test looks at what each single feed returns, which the
 * table merges into one list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/LineSplitter.h"

using quarn::LineSplitter;
using Cutting = LineSplitter::Cutting;
using Lines = std::vector<std::string>;

namespace {

// UTF-8 bytes of the replacement character U+FFFD, expected in place of bytes that are not valid
// UTF-8.
const std::string kUFFFD = "\xEF\xBF\xBD";

struct SplitCase {
    const char* name;
    Cutting cutting;
    Lines chunks;
    Lines lines;
    // What the first flush must return: nullopt when the input ended with a line end, otherwise
    // the pending text.
    std::optional<std::string> rest;
    // Counted in bytes, not characters. What exceeds it is dropped, not delivered as a further
    // line.
    size_t maxLineBytes = LineSplitter::defaultMaxLineBytes;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name instead of
// dumping the object's bytes.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class LineSplitterTable : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTable, CutsChunksIntoLines) {
    const auto& c = GetParam();
    LineSplitter splitter(c.cutting, c.maxLineBytes);
    Lines lines;
    for (auto& chunk : c.chunks) {
        for (auto& line : splitter.feed(chunk))
            lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.flush(), c.rest);
    // The first flush hands the remainder over and clears it, so a second one has nothing to give.
    EXPECT_EQ(splitter.flush(), std::nullopt);
}

// With a limit of 8, "0123" and "456789" fill the line up to "01234567"; the excess, "ab" of the
// next chunk included, is dropped until the return, and "z" starts afresh. Three characters of
// three bytes each make 9 bytes, so the cut falls back to 6 rather than splitting the third.
INSTANTIATE_TEST_SUITE_P(
    ChildLines, LineSplitterTable,
    testing::Values(
        SplitCase{"CrLfAndLf", Cutting::atReturnOrFeed, {"a\r\nb\n"}, {"a", "b"}, std::nullopt},
        SplitCase{"LoneCrEndsALine", Cutting::atReturnOrFeed, {"a\rb"}, {"a"}, "b"},
        SplitCase{"BlankLinesDropped", Cutting::atReturnOrFeed, {"\n\n\nx\n"}, {"x"}, std::nullopt},
        SplitCase{"LfLfGivesNothing", Cutting::atReturnOrFeed, {"\n\n"}, {}, std::nullopt},
        SplitCase{"InvalidByte", Cutting::atReturnOrFeed, {"\xFF\x41\n"}, {kUFFFD + "A"}, std::nullopt},
        SplitCase{
            "TruncatedSequence", Cutting::atReturnOrFeed, {"a\xC3(b\n"}, {"a" + kUFFFD + "(b"}, std::nullopt},
        SplitCase{"CrLfAcrossChunks", Cutting::atReturnOrFeed, {"a\r", "\nb\n"}, {"a", "b"}, std::nullopt},
        SplitCase{"CharacterAcrossChunks",
                  Cutting::atReturnOrFeed,
                  {"\xEC\x95", "\x88\n"},
                  {"\xEC\x95\x88"},
                  std::nullopt},
        SplitCase{"UnfinishedRest", Cutting::atReturnOrFeed, {"x", "y"}, {}, "xy"},
        SplitCase{"LongLineCut",
                  Cutting::atReturnOrFeed,
                  {"0123456789abc\nz\n"},
                  {"01234567", "z"},
                  std::nullopt,
                  8},
        SplitCase{"LongLineCutAcrossChunks",
                  Cutting::atReturnOrFeed,
                  {"0123", "456789", "ab\rz\n"},
                  {"01234567", "z"},
                  std::nullopt,
                  8},
        SplitCase{"LongRestCut", Cutting::atReturnOrFeed, {"0123456789"}, {}, "01234567", 8},
        SplitCase{"CutKeepsCharactersWhole",
                  Cutting::atReturnOrFeed,
                  {"\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\n"},
                  {"\xEA\xB0\x80\xEB\x82\x98"},
                  std::nullopt,
                  8}));

// Here a return does not end a line, and blank lines are delivered. Returns are trimmed from both
// ends of a finished line, so "\r\ra\r\r\n" gives "a", but stay inside it and in an unfinished
// rest.
INSTANTIATE_TEST_SUITE_P(
    SupervisedLines, LineSplitterTable,
    testing::Values(
        SplitCase{"CrLf", Cutting::atFeed, {"a\r\n"}, {"a"}, std::nullopt},
        SplitCase{"InnerCrKept", Cutting::atFeed, {"a\rb\n"}, {"a\rb"}, std::nullopt},
        SplitCase{"LfLfGivesTwoEmptyLines", Cutting::atFeed, {"\n\n"}, {"", ""}, std::nullopt},
        SplitCase{"CrsTrimmedAtBothEnds", Cutting::atFeed, {"\r\ra\r\r\n"}, {"a"}, std::nullopt},
        SplitCase{"RestKeepsItsCr", Cutting::atFeed, {"x\r"}, {}, "x\r"},
        SplitCase{"InvalidByte", Cutting::atFeed, {"\xFF\x41\n"}, {kUFFFD + "A"}, std::nullopt},
        SplitCase{"LineAcrossChunks", Cutting::atFeed, {"ab", "c\nd"}, {"abc"}, "d"},
        SplitCase{"LongLineCut", Cutting::atFeed, {"0123456789\n\n"}, {"01234567", ""}, std::nullopt, 8}));

// An empty chunk neither delivers nor disturbs the pending "next", which waits for the flush.
TEST(LineSplitter, DeliversASplitLineOnceAfterTheChunkWithItsEnd) {
    LineSplitter splitter(Cutting::atReturnOrFeed);
    EXPECT_EQ(splitter.feed("hel"), Lines{});
    EXPECT_EQ(splitter.feed("lo wo"), Lines{});
    EXPECT_EQ(splitter.feed("rld\nnext"), Lines{"hello world"});
    EXPECT_EQ(splitter.feed(""), Lines{});
    EXPECT_EQ(splitter.flush(), "next");
}

} // namespace
