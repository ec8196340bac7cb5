/*
 * Checks how a text is split at its line breaks into lines, each with a kind, its bare text and
 * its styled runs. A table covers the choice of the kind, one line at a time; the other tests
 * cover empty lines and the inline marks within a line.
 */
#include <gtest/gtest.h>

#include "Dravik/Model/Components/StreamLines.h"

using dravik::StreamLine;
using dravik::streamLines;
using Kind = StreamLine::Kind;

namespace {

// Turns a kind into a word, so that a failed comparison prints something readable. The switch has
// no default, which lets a compiler warn when a kind is added; the return after it covers a value
// outside the enum.
std::string kindName(Kind kind) {
    switch (kind) {
    case Kind::heading:
        return "heading";
    case Kind::rule:
        return "rule";
    case Kind::bullet:
        return "bullet";
    case Kind::plain:
        return "plain";
    case Kind::gap:
        return "gap";
    }
    return "?";
}

} // namespace

TEST(StreamLinesTest, EachLineByTheFirstRuleThatApplies) {
    struct Case {
        std::string line;
        Kind kind;
        std::string text;
    };
    // Order matters where marks overlap: "- - -" begins like a bullet but is a rule. A mark needs
    // a space after it, so "#a" and "-x" stay plain, and a fourth hash is one too many for a
    // heading. Plain lines keep their indentation, while headings and bullets lose it.
    const Case cases[] = {
        {"# a", Kind::heading, "a"},       {"## a", Kind::heading, "a"},
        {"### a", Kind::heading, "a"},     {"  ##   a  ", Kind::heading, "a"},
        {"#### a", Kind::plain, "#### a"}, {"#a", Kind::plain, "#a"},
        {"- - -", Kind::rule, ""},         {"***", Kind::rule, ""},
        {" ___ ", Kind::rule, ""},         {"- x", Kind::bullet, "x"},
        {"* x", Kind::bullet, "x"},        {"\xE2\x80\xA2 x", Kind::bullet, "x"},
        {"  - x", Kind::bullet, "x"},      {"\t* 두 번째", Kind::bullet, "두 번째"},
        {"-x", Kind::plain, "-x"},         {"  plain", Kind::plain, "  plain"},
        {"\t \t", Kind::gap, ""},
    };
    for (const auto& c : cases) {
        const auto lines = streamLines(c.line);
        // Stops here on a wrong count, because lines[0] is read next and an empty result has none.
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(kindName(lines[0].kind), kindName(c.kind)) << c.line;
        EXPECT_EQ(lines[0].text, c.text) << c.line;
        EXPECT_EQ(vel::plainText(lines[0].runs), c.text) << c.line;
    }
}

TEST(StreamLinesTest, EmptyTextHasNoLinesAndALineBreakTwoGaps) {
    EXPECT_TRUE(streamLines("").empty());
    // One break stands between two empty lines, so the count is breaks plus one; only the empty
    // text gives none.
    const auto gaps = streamLines("\n");
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].kind, Kind::gap);
    EXPECT_EQ(gaps[1].kind, Kind::gap);
    // Lines are their positions: a growing last line stays the last line.
    const auto text = streamLines("# 제목\n- 하나\n\n끝");
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[2].kind, Kind::gap);
    EXPECT_EQ(text[3].text, "끝");
}

TEST(StreamLinesTest, InlineMarkdownInsideTheLines) {
    const auto lines = streamLines("**굵게** 1~2\n- **b** *i*\n## `코드`");
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[0].runs.size(), 2u);
    EXPECT_EQ(lines[0].runs[0].text, "굵게");
    EXPECT_TRUE(lines[0].runs[0].style.strong);
    // A lone tilde is text, not strikethrough.
    EXPECT_EQ(lines[0].runs[1].text, " 1~2");
    EXPECT_FALSE(lines[0].runs[1].style.strikethrough);
    EXPECT_EQ(lines[1].kind, Kind::bullet);
    // The bullet's mark is gone before the runs are made, so the first run is already the bold
    // one.
    EXPECT_TRUE(lines[1].runs.front().style.strong);
    EXPECT_TRUE(lines[1].runs.back().style.emphasis);
    EXPECT_EQ(lines[2].kind, Kind::heading);
    EXPECT_TRUE(lines[2].runs.front().style.code);
}
