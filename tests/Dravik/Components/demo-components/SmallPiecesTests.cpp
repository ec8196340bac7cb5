/*
 * Checks three small widgets through the values they report: the playback bar's time text and
 * filled share, the height of the one-line spinner, and the start hint's text and symbol. The
 * fixture calls the shared support for the application before each test, because widgets and fonts
 * need one.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>

#include "ComponentsTestSupport.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/Theme.h"

using dravik::PlaybackBar;

namespace {

class SmallPiecesTest : public ::testing::Test {
  protected:
    void SetUp() override { apptest::application(); }
};

} // namespace

TEST_F(SmallPiecesTest, PlaybackTimeAndBar) {
    struct Case {
        double position;
        double duration;
        const char* text;
        double fraction;
    };
    // A position past the end keeps its own time while the bar stops at full: 120 of 92 reads 2:00
    // and fills 1. A duration of 0 or less reads 0:00 and leaves the bar empty, and a position
    // that is not a number reads as a dash.
    const Case cases[] = {
        {7, 92, "0:07 / 1:32", 7.0 / 92}, {0, 0, "0:00 / 0:00", 0},
        {120, 92, "2:00 / 1:32", 1},      {5, -1, "0:05 / 0:00", 0},
        {-3, 10, "0:00 / 0:10", 0},       {NAN, 10, "- / 0:10", 0},
        {10, 10, "0:10 / 0:10", 1},       {3600, 7200, "60:00 / 120:00", 0.5},
    };
    for (const auto& c : cases) {
        PlaybackBar bar(c.position, c.duration, dravik::tintColor("teal"));
        EXPECT_EQ(bar.timeText(), c.text) << c.position << " / " << c.duration;
        EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction) << c.position << " / " << c.duration;
    }
    // The setter must give the same text as the constructor does for 7 and 92.
    PlaybackBar bar(0, 0, dravik::tintColor("teal"));
    bar.setPlayback(7, 92);
    EXPECT_EQ(bar.timeText(), "0:07 / 1:32");
}

TEST_F(SmallPiecesTest, LineSpinnerIsOneLineHigh) {
    dravik::LineSpinner spinner;
    EXPECT_EQ(spinner.height(), QFontMetrics(spinner.font()).height());
    // Another font has another line height, so the height is compared again with the metrics of
    // the font now set.
    spinner.setFont(dravik::Theme::font(dravik::TextStyle::largeTitle));
    EXPECT_EQ(spinner.height(), QFontMetrics(spinner.font()).height());
    EXPECT_LE(spinner.spinner()->height(), spinner.height());
    EXPECT_EQ(spinner.spinner()->x(), 0);
}

TEST_F(SmallPiecesTest, StartHintSymbolOverText) {
    dravik::StartHint hint("doc.text.viewfinder", "문서를 올리세요", dravik::tintColor("indigo"));
    EXPECT_EQ(hint.text(), "문서를 올리세요");
    int symbols = 0;
    // The symbol belongs to one of the hint's child labels, so each is asked; a count of 1 means
    // it is there once.
    for (const QLabel* label : hint.findChildren<QLabel*>())
        symbols += apptest::symbolOf(label) == "doc.text.viewfinder";
    EXPECT_EQ(symbols, 1);
}
