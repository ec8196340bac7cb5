/*
 * Checks the plain rules behind the review and redact screens, with no widget or event loop. The
 * ReviewLook tests cover how a risk word becomes a colour, a pill style and a legend count. The
 * RedactLook tests cover how the found spans become highlighted runs of text and counts per
 * finder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dravik/Model/Screens/RedactLook.h"
#include "Dravik/Model/Screens/ReviewLook.h"

namespace {

using dravik::HighlightRun;
using dravik::RedactLook;
using dravik::ReviewLook;
using dravik::SystemColor;

TEST(ReviewLook, RiskColoursPillsAndHeading) {
    EXPECT_EQ(ReviewLook::riskColor("높음"), SystemColor::red);
    EXPECT_EQ(ReviewLook::riskColor("중간"), SystemColor::orange);
    EXPECT_EQ(ReviewLook::riskColor("낮음"), SystemColor::yellow);
    EXPECT_EQ(ReviewLook::riskColor("없음"), SystemColor::green);
    // The whole word has to match: this one contains "높음" and still gets the green of an unknown
    // risk.
    EXPECT_EQ(ReviewLook::riskColor("아주 높음"), SystemColor::green);
    EXPECT_TRUE(ReviewLook::fillsClausePill("높음"));
    EXPECT_FALSE(ReviewLook::fillsClausePill("중간"));
    EXPECT_EQ(ReviewLook::negotiationHeading("임차인"), "협상 포인트 (임차인 입장)");
}

TEST(ReviewLook, LegendCountsExactRisksOfEveryFinding) {
    const std::vector<vel::ReviewFinding> findings{
        {"c1", "높음", "", ""}, {"c1", "높음", "", ""}, {"c2", "낮음", "", ""}, {"c3", "높음 ", "", ""}};
    // Both findings of c1 count, while "높음 " with its trailing space matches no level, so "높음" is
    // 2, not 3. Levels without a finding stay in the legend with 0.
    const auto legend = ReviewLook::legend(findings);
    EXPECT_EQ(legend,
              (std::vector<std::pair<std::string, int>>{{"높음", 2}, {"중간", 0}, {"낮음", 1}, {"없음", 0}}));
    EXPECT_EQ(ReviewLook::legendText(legend[0]), "높음 2");
}

struct HighlightCase {
    std::string name;
    std::string text;
    std::vector<vel::PIISpan> spans;
    // Each run is start, end (exclusive) and the index of its span in spans. Offsets are UTF-16
    // units: the emoji takes two and the space one, so "김민" starts at 3.
    std::vector<HighlightRun> runs;
};

TEST(RedactLook, HighlightsEveryOccurrenceWithTheLaterSpanOwningOverlaps) {
    const vel::PIISpan phone{"010-1234-5678", "전화번호", "규칙"};
    const std::vector<HighlightCase> cases{
        {"every occurrence", "a 김민 b 김민", {{"김민", "이름", "AI"}}, {{2, 4, 0}, {7, 9, 0}}},
        {"later span owns the overlap",
         "전화 010-1234-5678",
         {phone, {"전화 010", "기타", "AI"}},
         {{0, 6, 1}, {6, 16, 0}}},
        {"earlier span keeps what the later one does not cover",
         "전화 010-1234-5678",
         {{"전화 010", "기타", "AI"}, phone},
         {{0, 3, 0}, {3, 16, 1}}},
        {"empty span and a span not in the text mark nothing",
         "문서",
         {{"", "이름", "AI"}, {"없음", "이름", "AI"}},
         {}},
        {"wide characters count two units", "😀 김민", {{"김민", "이름", "AI"}}, {{3, 5, 0}}},
    };
    for (const auto& item : cases)
        EXPECT_EQ(RedactLook::highlights(item.text, item.spans), item.runs) << item.name;
}

TEST(RedactLook, CountsByFinder) {
    const std::vector<vel::PIISpan> spans{
        {"a1", "x", "규칙"}, {"a2", "x", "규칙"}, {"a3", "x", "규칙"}, {"b1", "x", "AI"}, {"b2", "x", "AI"}};
    EXPECT_EQ(RedactLook::countBy(spans, "규칙"), 3);
    EXPECT_EQ(RedactLook::countBy(spans, "AI"), 2);
    EXPECT_TRUE(RedactLook::isRuleFinder("규칙"));
    EXPECT_FALSE(RedactLook::isRuleFinder("AI"));
}

} // namespace
