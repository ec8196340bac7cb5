/*
 * Checks the text view that draws streamed text into a QTextDocument, one block for each line. A
 * test sets a text, flushes so that it is drawn now and not on a later turn, then reads the
 * blocks' texts, fonts and margins. Without the flush a change may wait for the event loop, which
 * the streaming test relies on. The last test paints the view and counts pixels, since the
 * document alone does not show what is drawn.
 */
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "ComponentsTestSupport.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Visual/Theme.h"

using dravik::StreamText;

namespace {

class StreamTextTest : public ::testing::Test {
  protected:
    void SetUp() override { apptest::application(); }
};

// Gives the format of a block's first fragment. Call it only for a block that holds text, because
// an empty one has no fragment to read.
QTextCharFormat firstFormat(const QTextBlock& block) {
    return block.begin().fragment().charFormat();
}

} // namespace

// The placeholder stands until the text says something: an empty text, or one of white space alone (a
// blank answer), leaves its word in place; the gaps of a text that goes on are drawn.
TEST_F(StreamTextTest, ThePlaceholderStandsUntilTheTextSaysSomething) {
    StreamText text("", 15, "기다리는 중");
    EXPECT_TRUE(text.showsPlaceholder());
    EXPECT_EQ(text.document()->toPlainText(), "기다리는 중");
    EXPECT_EQ(text.document()->blockCount(), 1);
    EXPECT_EQ(firstFormat(text.document()->firstBlock()).foreground().color(),
              dravik::Theme::secondaryLabel());
    // The point size given to the view is used as the font's pixel size, so 15 is looked for in
    // pixelSize.
    EXPECT_EQ(firstFormat(text.document()->firstBlock()).font().pixelSize(), 15);

    // U+3000 is the ideographic space, so white space here means more than the ASCII characters.
    for (const char* blank : {"\n", " \u3000\n\t "}) {
        text.setText(blank);
        text.flush();
        EXPECT_TRUE(text.showsPlaceholder()) << blank;
        EXPECT_EQ(text.document()->toPlainText(), "기다리는 중") << blank;
    }
    // There is no flush after this call: a new placeholder must show at once while the text is
    // still blank.
    text.setPlaceholder("다시 해 보세요");
    EXPECT_EQ(text.document()->toPlainText(), "다시 해 보세요");

    // A line break before the first words is a gap of 4 points.
    text.setText("\n하나");
    text.flush();
    EXPECT_FALSE(text.showsPlaceholder());
    ASSERT_EQ(text.document()->blockCount(), 2);
    const QTextBlock gap = text.document()->firstBlock();
    // An empty block would otherwise be as tall as a line of its font; the fixed height makes the
    // gap exactly gapHeight.
    EXPECT_EQ(gap.blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
    EXPECT_EQ(gap.blockFormat().lineHeight(), StreamText::gapHeight);
    EXPECT_TRUE(gap.text().isEmpty());
    EXPECT_EQ(gap.next().text(), "하나");
}

TEST_F(StreamTextTest, EachLineDrawnByItsKind) {
    // Seven lines make seven blocks, counted from 0: headings at 0 and 1, plain text at 2, the
    // rule at 3, the bullet at 4, indented text at 5 and styled text at 6.
    StreamText text("# 하나\n### 셋\n#### 넷\n- - -\n  - 항목\n  들여쓰기\n**굵게** 1~2", 15, "");
    const QTextDocument& document = *text.document();
    ASSERT_EQ(document.blockCount(), 7);
    const QTextBlock heading = document.findBlockByNumber(0);
    const QTextBlock third = document.findBlockByNumber(1);
    EXPECT_EQ(heading.text(), "하나");
    EXPECT_EQ(third.text(), "셋");
    // Every heading level looks the same: bold, three points larger, four points more space above.
    for (const QTextBlock& block : {heading, third}) {
        // The body size is 15, so a heading is 15 + 3 = 18.
        EXPECT_EQ(firstFormat(block).font().pixelSize(), 18);
        EXPECT_EQ(firstFormat(block).font().weight(), QFont::Bold);
    }
    // The margins add up: the spacing between lines plus the heading's own.
    EXPECT_EQ(third.blockFormat().topMargin(), StreamText::lineSpacing + StreamText::headingSpaceAbove);
    // Four hashes make no heading, so the marks stay in the text and the size stays that of the
    // body.
    EXPECT_EQ(document.findBlockByNumber(2).text(), "#### 넷");
    EXPECT_EQ(firstFormat(document.findBlockByNumber(2)).font().pixelSize(), 15);

    const QTextBlock rule = document.findBlockByNumber(3);
    EXPECT_TRUE(rule.text().isEmpty());
    // A rule is a block without text and 1 high. That it is really painted is checked in
    // RulesAreDrawnAsThinLines.
    EXPECT_EQ(rule.blockFormat().lineHeight(), 1);
    EXPECT_EQ(rule.blockFormat().topMargin(), StreamText::lineSpacing + StreamText::ruleSpace);
    // The line after a rule keeps the rule's space below it.
    EXPECT_EQ(document.findBlockByNumber(4).blockFormat().topMargin(),
              StreamText::lineSpacing + StreamText::ruleSpace);

    // The dash and the spaces before it leave the text; a bullet sign and a left margin take their
    // place. A plain line, as block 5 shows, keeps its leading spaces.
    EXPECT_EQ(document.findBlockByNumber(4).text(), QString::fromUtf8("\xE2\x80\xA2항목"));
    EXPECT_GT(document.findBlockByNumber(4).blockFormat().leftMargin(), 0);
    EXPECT_EQ(document.findBlockByNumber(5).text(), "  들여쓰기");

    const QTextBlock styled = document.findBlockByNumber(6);
    EXPECT_EQ(styled.text(), "굵게 1~2");
    EXPECT_EQ(firstFormat(styled).font().weight(), QFont::Bold);
    EXPECT_FALSE(styled.begin().fragment().charFormat().fontStrikeOut());
}

TEST_F(StreamTextTest, StreamingDrawsAtMostOnceAThirtiethAndKeepsTheSelection) {
    StreamText text("# 요약\n첫 줄", 15, "");
    text.resize(400, 100);
    // Taken after the construction and the resize, so the limit below counts only the draws caused
    // by the burst.
    const int drawn = text.renderCount();
    // Mark the first block: it must survive, not be rebuilt, while later lines stream in.
    text.document()->firstBlock().setUserState(42);
    QTextCursor selection(text.document());
    // Positions 0 to 2 cover the heading's two characters, because its hash is not in the
    // document.
    selection.setPosition(0);
    selection.setPosition(2, QTextCursor::KeepAnchor);
    text.setTextCursor(selection);

    std::string streamed = "# 요약\n첫 줄";
    // Each tenth step starts a bullet line: i = 9, 19 and so on to 99 gives 10 bullets, which take
    // the 2 lines to 12. Each text only appends to the one before, so the first block has no
    // reason to change.
    for (int i = 0; i < 100; ++i) {
        streamed += i % 10 == 9 ? "\n- 항목" : " 단어";
        text.setText(streamed);
    }
    // A burst without the event loop running draws at most once.
    EXPECT_LE(text.renderCount(), drawn + 1);
    EXPECT_TRUE(text.isPending());
    // Turns the event loop until the waiting draw has happened; the checks below need the finished
    // document.
    ASSERT_TRUE(apptest::spinUntil([&] { return !text.isPending(); }));
    EXPECT_EQ(text.document()->toPlainText().count(QString::fromUtf8("\xE2\x80\xA2")), 10);
    EXPECT_EQ(text.lines().size(), 12u);
    EXPECT_EQ(text.document()->firstBlock().userState(), 42);
    EXPECT_EQ(text.textCursor().selectedText(), "요약");

    // Shrinking drops the lines that went.
    text.setText("# 요약");
    text.flush();
    EXPECT_EQ(text.document()->blockCount(), 1);
    EXPECT_EQ(text.document()->toPlainText(), "요약");
}

TEST_F(StreamTextTest, AsTallAsItsText) {
    StreamText text("한 줄", 15, "");
    const int one = text.heightForWidth(300);
    text.setText("한 줄\n두 줄\n세 줄");
    text.flush();
    const int three = text.heightForWidth(300);
    // The bound is loose on purpose of measuring: three lines must need more than twice the height
    // of one, whatever the font and the spacing come to.
    EXPECT_GT(three, 2 * one);
    // Narrower: the words wrap onto more lines.
    text.setText(std::string(40, 'x') + " " + std::string(40, 'y') + " " + std::string(40, 'z'));
    text.flush();
    // Three words of 40 letters cannot stand side by side in a width of 120, while 2000 has far
    // more room.
    EXPECT_GT(text.heightForWidth(120), text.heightForWidth(2000));
}

TEST_F(StreamTextTest, AnotherSizeDrawsEveryLineAgain) {
    StreamText text("# 제목\n본문 한 줄", 21, "…");
    const int tall = text.heightForWidth(300);
    // The blocks are read right after this call without a flush, so the redraw must happen within
    // it.
    text.setPointSize(17);
    EXPECT_EQ(text.pointSize(), 17);
    const QTextDocument& document = *text.document();
    ASSERT_EQ(document.blockCount(), 2);
    // The heading keeps its distance from the body size: 17 + 3 = 20, where it was 21 + 3 = 24
    // before.
    EXPECT_EQ(firstFormat(document.findBlockByNumber(0)).font().pixelSize(), 20);
    EXPECT_EQ(document.findBlockByNumber(1).text(), "본문 한 줄");
    EXPECT_EQ(firstFormat(document.findBlockByNumber(1)).font().pixelSize(), 17);
    EXPECT_LT(text.heightForWidth(300), tall);
    // The placeholder follows the size too.
    text.setText("");
    text.flush();
    text.setPointSize(15);
    EXPECT_TRUE(text.showsPlaceholder());
    EXPECT_EQ(firstFormat(document.firstBlock()).font().pixelSize(), 15);
}

TEST_F(StreamTextTest, EachLineStaysOneBlock) {
    // Carriage returns, paragraph separators and frame marks in model text would split blocks.
    StreamText text("# 제목\r\n가\r나\n", 15, "");
    // Only "\n" ends a line. The heading is the first, the second is joined once its carriage
    // return is dropped, and the empty end after the last break is the third.
    EXPECT_EQ(text.document()->blockCount(), 3);
    EXPECT_EQ(text.document()->findBlockByNumber(1).text(), "가나");
    // The third line holds U+2029 and U+FDD0, which each become a space, while carriage returns
    // vanish. Were they passed on, the blocks would no longer match the lines by number.
    text.setText("# 제목\r\n가\r나\n다\xE2\x80\xA9라\xEF\xB7\x90\n- 끝\r");
    text.flush();
    ASSERT_EQ(text.document()->blockCount(), 4);
    EXPECT_EQ(text.document()->findBlockByNumber(2).text(), "다 라 ");
    EXPECT_EQ(text.document()->findBlockByNumber(3).text(), QString::fromUtf8("\xE2\x80\xA2끝"));
}

TEST_F(StreamTextTest, RulesAreDrawnAsThinLines) {
    StreamText text("위\n---\n아래", 15, "");
    // Given the height its text needs at this width, so that all three lines are in the picture.
    text.resize(300, text.heightForWidth(300));
    QImage drawn(text.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::white);
    text.render(&drawn);
    int ruled = 0;
    // Reads one column of pixels through the middle of the 300 wide picture. Exactly one match
    // means that the rule is one pixel high and that nothing else there has its colour.
    for (int y = 0; y < drawn.height(); ++y)
        ruled += drawn.pixelColor(150, y) == dravik::Theme::separator();
    EXPECT_EQ(ruled, 1);
}
