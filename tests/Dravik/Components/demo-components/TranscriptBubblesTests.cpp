#include <gtest/gtest.h>

#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>

#include "ComponentsTestSupport.h"
#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Visual/Theme.h"

using dravik::TranscriptBubbles;

namespace {

class TranscriptBubblesTest : public ::testing::Test {
  protected:
    void SetUp() override { apptest::application(); }

    dravik::fixtures::Conversation conversation = dravik::fixtures::conversation(componenttest::fixtures());
    QColor tint = dravik::tintColor("teal");
};

QColor faint(QColor color) {
    color.setAlphaF(0.12f);
    return color;
}

quarn::TranscriptUpdate said(int channel, std::string text, double start, bool isFinal = true) {
    return {channel, std::move(text), start, start + 1, isFinal};
}

} // namespace

TEST_F(TranscriptBubblesTest, SidesLabelsAndColoursByChannel) {
    // Channel 2 has no label.
    auto transcript = conversation.transcript(3);
    transcript.apply(said(2, "세 번째 사람", 7.5));
    TranscriptBubbles bubbles(transcript, conversation.labels, tint, false);
    auto rows = bubbles.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0]->onRight());
    EXPECT_EQ(rows[0]->label(), "상담원");
    EXPECT_EQ(rows[0]->labelColor(), tint);
    EXPECT_EQ(rows[0]->bubbleColor(), faint(tint));
    EXPECT_TRUE(rows[1]->onRight());
    EXPECT_EQ(rows[1]->label(), "고객");
    EXPECT_EQ(rows[1]->labelColor(), dravik::Theme::secondaryLabel());
    EXPECT_EQ(rows[1]->bubbleColor(), faint(dravik::Theme::secondaryLabel()));
    EXPECT_FALSE(rows[3]->onRight());
    EXPECT_EQ(rows[3]->label(), "");
    // Right-side bubbles end at the row's trailing edge, left ones start at its leading edge.
    EXPECT_EQ(rows[1]->bubbleRect(500).right(), 500);
    EXPECT_EQ(rows[0]->bubbleRect(500).left(), 0);
    EXPECT_LE(rows[0]->bubbleRect(500).width(), 500 - dravik::TranscriptBubbleRow::sideGap);

    TranscriptBubbles mono(transcript, conversation.labels, tint, true);
    for (auto* row : mono.rows()) {
        EXPECT_FALSE(row->onRight());
        EXPECT_EQ(row->labelColor(), tint);
    }
}

TEST_F(TranscriptBubblesTest, PartialBubbleLastUntilItsTextIsFinal) {
    // Line ids are fresh on every transcript made: make one.
    auto transcript = conversation.transcript();
    TranscriptBubbles bubbles(transcript, conversation.labels, tint, false);
    auto rows = bubbles.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows.back()->isFinal());
    EXPECT_EQ(rows.back()->text(), "사흘 전부터요. 찬 물을 마시면 특히");
    EXPECT_EQ(rows.back()->textColor(), dravik::Theme::secondaryLabel());
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_TRUE(rows[i]->isFinal());
        EXPECT_EQ(rows[i]->textColor(), dravik::Theme::label());
    }

    // The partial grows: the same row shows the new text.
    transcript.apply(said(1, "사흘 전부터요. 찬 물을 마시면 특히 더 시려요", 7.8, false));
    bubbles.setTranscript(transcript);
    auto grown = bubbles.rows();
    ASSERT_EQ(grown.size(), 4u);
    EXPECT_EQ(grown, rows);
    EXPECT_EQ(grown.back()->text(), "사흘 전부터요. 찬 물을 마시면 특히 더 시려요");

    // Moved into the lines: the dashed bubble is gone, a final one stands among the lines.
    QPointer<dravik::TranscriptBubbleRow> partial = rows.back();
    transcript.apply(said(1, "사흘 전부터요. 찬 물을 마시면 특히 더 시려요.", 7.8));
    bubbles.setTranscript(transcript);
    auto moved = bubbles.rows();
    ASSERT_EQ(moved.size(), 4u);
    for (auto* row : moved)
        EXPECT_TRUE(row->isFinal());
    EXPECT_EQ(moved.back()->text(), "사흘 전부터요. 찬 물을 마시면 특히 더 시려요.");
    EXPECT_TRUE(moved.back()->onRight());
    // The rows of the older lines are kept.
    EXPECT_EQ(std::vector(moved.begin(), moved.begin() + 3), std::vector(rows.begin(), rows.begin() + 3));
    EXPECT_TRUE(partial.isNull());
}

TEST_F(TranscriptBubblesTest, ScrollsToTheEndOnEveryChangeButNotOnFirstShow) {
    auto transcript = conversation.transcript(2);
    for (int i = 0; i < 20; ++i)
        transcript.apply(said(i % 2, "줄 " + std::to_string(i), 20.0 + i));
    // Declared before the view: its animation reports its stop once more as the view goes.
    int started = 0;
    TranscriptBubbles bubbles(transcript, conversation.labels, tint, false);
    QObject::connect(
        bubbles.scrollAnimation(), &QAbstractAnimation::stateChanged,
        [&](QAbstractAnimation::State state) { started += state == QAbstractAnimation::Running; });
    bubbles.resize(400, 300);
    bubbles.show();
    ASSERT_TRUE(apptest::spinUntil([&] { return bubbles.verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(bubbles.verticalScrollBar()->value(), 0);
    EXPECT_EQ(started, 0);

    transcript.apply(said(1, "새 줄", 100));
    bubbles.setTranscript(transcript);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(bubbles.scrollAnimation()->duration(), TranscriptBubbles::scrollMilliseconds);
    EXPECT_EQ(bubbles.scrollAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return bubbles.scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(bubbles.verticalScrollBar()->value(), bubbles.verticalScrollBar()->maximum());

    // A partial text is a change too; the same transcript again is none.
    transcript.apply(said(0, "말하는 중", 101, false));
    bubbles.setTranscript(transcript);
    bubbles.setTranscript(transcript);
    EXPECT_EQ(started, 2);
}

TEST_F(TranscriptBubblesTest, RowsAreAsTallAsTheirWrappedText) {
    TranscriptBubbles bubbles(conversation.transcript(), conversation.labels, tint, true);
    bubbles.resize(560, 470);
    bubbles.show();
    const auto rows = bubbles.rows();
    ASSERT_TRUE(apptest::spinUntil([&] {
        for (auto* row : rows) {
            if (row->height() != row->heightForWidth(row->width())) return false;
        }
        return true;
    }));
    // The first line wraps at this width: two lines of text in its bubble.
    EXPECT_GT(rows[0]->height(), rows[2]->height() + 20);
}
