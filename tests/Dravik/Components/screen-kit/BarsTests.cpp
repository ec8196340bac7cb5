/*
 * Checks how levels, scores and seconds become widths and words, and how the microphone bar, the
 * writing card and the symbol icons show what they are given. The plain rules run over tables of
 * numbers without an application, and the other tests ask for the application first. Numbers that
 * are negative, huge or not numbers at all are part of the tables, because a meter or a label must
 * show something for them too.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cmath>
#include <limits>

#include "Dravik/Model/Components/ScreenKitRules.h"
#include "Dravik/Model/Components/SimilarityText.h"
#include "Dravik/UI/Components/LevelMeter.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "ScreenKitSupport.h"

namespace {

TEST(MeterTest, FillIsAtLeastEightAndNeverClamped) {
    struct Case {
        double level;
        double track;
        double fill;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The width is level times track, but at least 8: 0.5 of 300 is 150, while 0.01 would be 3 and
    // becomes 8. A level above 1 runs past the track, 1.5 giving 450. Not a number and negative
    // levels fall back to 8, and infinite or enormous ones stop at meterMaximumFill.
    const Case cases[] = {
        {0, 300, 8},
        {0.5, 300, 150},
        {0.01, 300, 8},
        {1.5, 300, 450},
        {nan, 300, 8},
        {-2, 300, 8},
        {0.5, 0, 8},
        {infinity, 300, dravik::meterMaximumFill},
        {1e300, 300, dravik::meterMaximumFill},
    };
    for (const auto& testCase : cases)
        EXPECT_DOUBLE_EQ(dravik::meterFillWidth(testCase.level, testCase.track), testCase.fill)
            << testCase.level << " on " << testCase.track;
}

TEST(MeterTest, MeterWidgetUsesItsTrackWidthAndPaintsAnyLevel) {
    kittest::application();
    dravik::LevelMeter meter(Qt::blue);
    // The resize gives the track its width, so the widget must agree with the rule called with
    // 300.
    meter.resize(300, dravik::LevelMeter::trackHeight);
    for (double level : {0.0, 0.5, 0.01, 1.5}) {
        meter.setLevel(level);
        EXPECT_DOUBLE_EQ(meter.fillWidth(), dravik::meterFillWidth(level, 300));
    }
    dravik::MicBar bar(0, 0, Qt::blue, [] {});
    bar.resize(600, 80);
    for (double level : {std::numeric_limits<double>::quiet_NaN(), -1.0, 1e300, 1.4}) {
        bar.setLevel(level);
        // Grabbing paints the bar into a pixmap, so the odd levels go through the painting and not
        // only through the setter.
        EXPECT_FALSE(bar.grab().isNull()) << level;
    }
}

// A hit's score reads as a share, the same on the call search and on the passages found.
TEST(SimilarityTextTest, AScoreReadsAsAShareFromNothingAlikeToTheSame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A score is rounded to a whole percent, 0.524 to 52 and 0.736 to 74, and held between 0 and
    // 100: -0.05 reads 0 and 1.25 reads 100. Not a number reads 0.
    for (const auto& [score, shown] : std::vector<std::pair<double, std::string>>{{0.8, "유사도 80%"},
                                                                                  {0.524, "유사도 52%"},
                                                                                  {0.736, "유사도 74%"},
                                                                                  {0.0, "유사도 0%"},
                                                                                  {-0.05, "유사도 0%"},
                                                                                  {1.0, "유사도 100%"},
                                                                                  {1.25, "유사도 100%"},
                                                                                  {nan, "유사도 0%"}})
        EXPECT_EQ(dravik::similarityText(score), shown) << score;
}

TEST(MicBarTest, TimeIsMinutesAndTwoDigitSeconds) {
    kittest::application();
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before they are split into minutes, so 59.6 becomes 60 and reads 1:00,
    // not 0:60. There is no hour part: 3600 reads 60:00. Negative times read 0:00.
    const Case cases[] = {{65.4, "1:05"}, {59.6, "1:00"}, {599.5, "10:00"}, {-3, "0:00"}, {3600, "60:00"}};
    dravik::MicBar bar(0, 0, Qt::blue, [] {});
    for (const auto& testCase : cases) {
        bar.setSeconds(testCase.seconds);
        EXPECT_EQ(bar.timeText().toStdString(), testCase.text) << testCase.seconds;
    }
}

TEST(MicBarTest, StopCallsOnStopOnEveryPress) {
    kittest::application();
    int stops = 0;
    // The callback holds a reference to the counter, so the counter is declared before the bar and
    // outlives it.
    dravik::MicBar bar(0.3, 12, Qt::blue, [&] { ++stops; });
    bar.show();
    EXPECT_EQ(bar.stopButton()->text().toStdString(), "끝내기");
    QTest::mouseClick(bar.stopButton(), Qt::LeftButton);
    // The second press counts as well. The bar neither disables its button nor swallows a repeated
    // press, so whoever handles the stop must bear being called twice.
    QTest::mouseClick(bar.stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(bar.stopButton()->isEnabled());
}

TEST(WritingCardTest, TitleJoinsEngineAndTask) {
    kittest::application();
    dravik::WritingCard card("Qwen3.5 9B", "요약", "정리하는 중", Qt::blue);
    EXPECT_EQ(card.title().toStdString(), "Qwen3.5 9B · 요약");
    EXPECT_EQ(card.detail().toStdString(), "정리하는 중");
    // An empty engine name does not take the separator with it, so the title then begins with a
    // space and the dot.
    card.setContent("", "task", "");
    EXPECT_EQ(card.title().toStdString(), " · task");
}

TEST(SymbolTest, ThePiecesSymbolsAreKnownAndUnknownOnesDrawTheNeutralGlyph) {
    kittest::application();
    for (const char* name : {"mic.fill", "stop.fill", "chevron.right", "chevron.down"})
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(name)) << name;
    EXPECT_NE(dravik::SymbolIcon::source("mic.fill"), dravik::SymbolIcon::Source::fallback);
    EXPECT_EQ(dravik::SymbolIcon::source("no.such.symbol"), dravik::SymbolIcon::Source::fallback);
    // An unknown name still gives a picture, so the place of the symbol is not left empty.
    EXPECT_FALSE(dravik::SymbolIcon::pixmap("no.such.symbol", 16, Qt::black).isNull());
}

} // namespace
