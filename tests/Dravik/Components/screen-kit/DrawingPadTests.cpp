/*
 * Plays presses, moves and releases into a drawing pad and checks what ends up in the stroke list
 * it was given, how often it reports an end, and which pixels it paints. The list belongs to the
 * test, so a test can read or clear it between events while the pad keeps working on it. A second
 * group calls renderStrokes directly, which turns a background and strokes in frame points into an
 * image of twice the frame size, or into nothing when the size is unusable.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <cmath>
#include <limits>

#include "Dravik/Model/Components/ScreenKitRules.h"
#include "Dravik/UI/Components/DrawingPad.h"
#include "ScreenKitSupport.h"

namespace {

using dravik::DrawingPad;
using dravik::Stroke;

// The last argument is the set of buttons still held after the event, so a release passes none
// while a press or move passes the left one. sendEvent delivers before it returns, so a test can
// check the result on the next line.
void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A pad 340 × 120 over the owner's list, counting its ends.
struct Pad {
    // Must stay declared before the pad, which takes its address: members are built in this order
    // and destroyed in reverse, so the list outlives the pad.
    std::vector<Stroke> strokes;
    DrawingPad pad{&strokes};
    int ends = 0;
    Pad() {
        pad.resize(340, 120);
        // The callback holds `this`, so a Pad has to stay where it was built and must not be
        // copied or moved.
        pad.onEnd = [this] { ++ends; };
        pad.show();
    }
    void press(QPointF at) { mouse(&pad, QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(QPointF at) { mouse(&pad, QEvent::MouseMove, at, Qt::LeftButton); }
    void release(QPointF at) { mouse(&pad, QEvent::MouseButtonRelease, at, Qt::NoButton); }
};

TEST(DrawingPadTest, ClickWithoutMovementIsOneStrokeOfOnePoint) {
    kittest::application();
    Pad pad;
    pad.press({10, 20});
    EXPECT_EQ(pad.strokes.size(), 1u) << "a press starts the stroke at once";
    EXPECT_TRUE(pad.pad.isActive());
    pad.release({10, 20});
    ASSERT_EQ(pad.strokes.size(), 1u);
    // The release at the pressed position adds no second point.
    EXPECT_EQ(pad.strokes[0].points, std::vector<QPointF>{QPointF(10, 20)});
    EXPECT_EQ(pad.ends, 1);
    EXPECT_FALSE(pad.pad.isActive());
}

TEST(DrawingPadTest, APadShownSmallerKeepsItsStrokesInItsOwnPoints) {
    kittest::application();
    // These widths give scales of 1, 0.75 and 0.5.
    for (const double shown : {720.0, 540.0, 360.0}) {
        SCOPED_TRACE(shown);
        std::vector<Stroke> strokes;
        DrawingPad pad(&strokes);
        pad.setPointSize(QSizeF(720, 316.40625));
        pad.setPen(Qt::black, 8);
        // The height is rounded to whole pixels, 316.40625 to 316 at full width, so the two sides
        // differ slightly in ratio. The scale expected below is the exact ratio of the widths.
        pad.resize(static_cast<int>(shown), static_cast<int>(std::lround(shown * 316.40625 / 720)));
        pad.show();
        const double scale = shown / 720;
        EXPECT_DOUBLE_EQ(pad.scale(), scale);
        // Events arrive in widget pixels: at scale 0.5 the press lands at (18, 9) and must be
        // stored as (36, 18).
        mouse(&pad, QEvent::MouseButtonPress, QPointF(36, 18) * scale, Qt::LeftButton);
        mouse(&pad, QEvent::MouseMove, QPointF(360, 158) * scale, Qt::LeftButton);
        mouse(&pad, QEvent::MouseButtonRelease, QPointF(360, 158) * scale, Qt::NoButton);
        ASSERT_EQ(strokes.size(), 1u);
        ASSERT_EQ(strokes[0].points.size(), 2u);
        EXPECT_NEAR(strokes[0].points[0].x(), 36, 1e-9);
        EXPECT_NEAR(strokes[0].points[1].y(), 158, 1e-9);
        // The ink lands where the pointer went on the smaller pad.
        const QImage seen = pad.grab().toImage();
        // (198, 88) is the midpoint of the line from (36, 18) to (360, 158), so the ink must cross
        // it at each scale.
        const QColor ink = seen.pixelColor(QPointF(QPointF(198, 88) * scale).toPoint());
        EXPECT_LT(ink.lightness(), 200) << ink.name().toStdString();
    }
}

TEST(DrawingPadTest, OneStrokePerDragAndColoursKeptPerStroke) {
    kittest::application();
    Pad pad;
    pad.pad.setPen(Qt::red, 3);
    pad.press({10, 10});
    for (int i = 1; i <= 50; ++i)
        pad.move({10.0 + i, 10.0 + i / 2.0});
    pad.release({60, 35});
    pad.pad.setPen(Qt::blue, 6);
    pad.press({100, 50});
    pad.move({120, 60});
    pad.release({120, 60});
    ASSERT_EQ(pad.strokes.size(), 2u);
    // One point from the press and 50 from the moves; the last move is already at (60, 35), so the
    // release there adds none.
    EXPECT_EQ(pad.strokes[0].points.size(), 51u);
    EXPECT_EQ(pad.strokes[0].color, QColor(Qt::red));
    EXPECT_EQ(pad.strokes[0].width, 3);
    EXPECT_EQ(pad.strokes[1].color, QColor(Qt::blue));
    EXPECT_EQ(pad.strokes[1].width, 6);
    EXPECT_NE(pad.strokes[0].id, pad.strokes[1].id);
    EXPECT_EQ(pad.ends, 2);
}

TEST(DrawingPadTest, ClearingTheListMidDragAddsNothingButStillEnds) {
    kittest::application();
    Pad pad;
    pad.press({10, 10});
    pad.move({20, 20});
    // The stroke being drawn disappears under the pad. Later moves must neither write to it nor
    // start a new one, yet the release still has to report the end of the drag.
    pad.strokes.clear();
    pad.move({30, 30});
    pad.move({40, 40});
    pad.release({40, 40});
    EXPECT_TRUE(pad.strokes.empty());
    EXPECT_EQ(pad.ends, 1);
}

TEST(DrawingPadTest, DisabledPadTakesNothing) {
    kittest::application();
    Pad pad;
    pad.pad.setEnabled(false);
    pad.press({10, 10});
    pad.move({20, 20});
    pad.release({20, 20});
    EXPECT_TRUE(pad.strokes.empty());
    EXPECT_EQ(pad.ends, 0);
    // Disabled in the middle of a drag: no end reported, and the next drag starts afresh.
    pad.pad.setEnabled(true);
    pad.press({10, 10});
    pad.pad.setEnabled(false);
    // This release reaches a disabled widget, so it cannot be relied on to finish the drag. The
    // pad has to be out of the drag by the time it is enabled again.
    pad.release({10, 10});
    pad.pad.setEnabled(true);
    EXPECT_FALSE(pad.pad.isActive());
    EXPECT_EQ(pad.ends, 0);
}

TEST(DrawingPadTest, AHundredThousandPointStrokePaints) {
    kittest::application();
    std::vector<Stroke> strokes(1);
    strokes[0].color = Qt::black;
    strokes[0].width = 2;
    for (int i = 0; i < 100'000; ++i)
        strokes[0].points.emplace_back(10 + (i % 300), 10 + 100 * std::abs(std::sin(i / 500.0)));
    DrawingPad pad(&strokes);
    pad.resize(340, 120);
    EXPECT_FALSE(pad.grab().isNull());
    auto image = dravik::renderStrokes({}, strokes, 340, 120);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(680, 240));
}

TEST(RenderStrokesTest, SizeIsTwiceTheFrameRoundedUp) {
    kittest::application();
    struct Case {
        double width, height;
        QSize pixels;
    };
    // Each side is doubled, then rounded up: 316.40625 gives 632.8125 and so 633, and 0.2 gives
    // 0.4 and so 1, never an empty image.
    const Case cases[] = {{720, 316.40625, {1440, 633}}, {340, 120, {680, 240}}, {0.2, 0.2, {1, 1}}};
    for (const auto& testCase : cases) {
        auto image = dravik::renderStrokes({}, {}, testCase.width, testCase.height);
        ASSERT_TRUE(image.has_value()) << testCase.width;
        EXPECT_EQ(image->size(), testCase.pixels) << testCase.width << " × " << testCase.height;
        EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::white)) << "no background: white";
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubling 1e9 gives 2e9, which still fits a 32-bit int, so a range check on the sides alone
    // would not refuse that case.
    for (auto [width, height] : {std::pair{0.0, 10.0}, {-5.0, 10.0}, {nan, 10.0}, {1e9, 1e9}})
        EXPECT_FALSE(dravik::renderStrokes({}, {}, width, height).has_value()) << width;
}

TEST(RenderStrokesTest, BackgroundIsLetterboxedAndStrokesKeepFramePositions) {
    kittest::application();
    QImage background(998, 200, QImage::Format_RGB32);
    background.fill(QColor(0, 0, 255));
    Stroke stroke;
    stroke.color = QColor(255, 0, 0);
    stroke.width = 4;
    // In the white band above the picture.
    stroke.points = {QPointF(10, 10), QPointF(60, 10)};
    auto image = dravik::renderStrokes(background, {stroke}, 340, 120);
    ASSERT_TRUE(image.has_value());
    // The picture is 340 × 68.14 points, centred: bands of 25.93 points above and below.
    const auto fitted = dravik::fittedRect(998, 200, 340, 120);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_NEAR(fitted->y, 25.93, 0.01);
    // In image pixels the picture spans rows 52 to 188 or so, which puts rows 20 and 230 in the
    // bands. Column 340 is clear of the stroke, which ends near column 120.
    EXPECT_EQ(image->pixelColor(340, 20), QColor(Qt::white)) << "top band";
    EXPECT_EQ(image->pixelColor(340, 230), QColor(Qt::white)) << "bottom band";
    EXPECT_EQ(image->pixelColor(340, 120), QColor(0, 0, 255)) << "the picture";
    EXPECT_EQ(image->pixelColor(70, 20), QColor(255, 0, 0)) << "the stroke at twice its frame position";
    // A picture of the frame's own shape fills it.
    QImage same(340, 120, QImage::Format_RGB32);
    same.fill(QColor(0, 255, 0));
    auto filled = dravik::renderStrokes(same, {}, 340, 120);
    EXPECT_EQ(filled->pixelColor(2, 2), QColor(0, 255, 0));
}

TEST(RenderStrokesTest, SinglePointStrokeDrawsARoundDotOfItsWidth) {
    kittest::application();
    Stroke dot;
    dot.color = Qt::black;
    dot.width = 10;
    dot.points = {QPointF(50, 50)};
    auto image = dravik::renderStrokes({}, {dot}, 100, 100);
    ASSERT_TRUE(image.has_value());
    // Rendered at scale 2: a disc of radius 10 pixels around (100, 100).
    EXPECT_EQ(image->pixelColor(100, 100), QColor(Qt::black));
    EXPECT_EQ(image->pixelColor(106, 100), QColor(Qt::black));
    EXPECT_EQ(image->pixelColor(113, 100), QColor(Qt::white));
    // About 12 pixels from the centre along the diagonal: outside the disc, but inside a square of
    // the same width, so a square cap would fail here.
    EXPECT_EQ(image->pixelColor(108, 108), QColor(Qt::white));
}

} // namespace

namespace {

// How many pixels of two pictures differ by more than `tolerance` in some channel.
int differingPixels(const QImage& first, const QImage& second, int tolerance) {
    int count = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QColor a = first.pixelColor(x, y);
            const QColor b = second.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > tolerance || std::abs(a.green() - b.green()) > tolerance ||
                std::abs(a.blue() - b.blue()) > tolerance)
                ++count;
        }
    }
    return count;
}

TEST(DrawingPadTest, ALongDragLooksAsIfDrawnAtOnce) {
    kittest::application();
    Pad pad;
    pad.pad.setPen(QColor(20, 60, 200), 4);
    pad.press({10, 60});
    // Long enough for several parts to go into the pad's picture while the drag goes on.
    for (int i = 1; i <= 600; ++i) {
        pad.move({10 + i * 0.5, 60 + 40 * std::sin(i / 30.0)});
        // Each grab forces a paint in mid-drag, so the line is built up over many paints instead
        // of one.
        if (i % 50 == 0) pad.pad.grab();
    }
    const QImage during = pad.pad.grab().toImage();
    // The last move was at about (310, 96.5), so a release that added its own position would draw
    // some 36 points of extra line and break the comparison below.
    pad.release({310, 60});
    // A second pad over the same list has painted nothing yet, so it has to draw the whole stroke
    // in one go.
    DrawingPad fresh(&pad.strokes);
    fresh.resize(pad.pad.size());
    const QImage atOnce = fresh.grab().toImage();
    ASSERT_EQ(during.size(), atOnce.size());
    // Leaves room for small differences in the smoothed edges, but not for a gap or a missing
    // part.
    EXPECT_LT(differingPixels(during, atOnce, 48), 20);
    // The owner replacing the list is drawn anew, not from the old picture.
    const QPointF onStroke(10 + 300 * 0.5, 60 + 40 * std::sin(10.0));
    EXPECT_NE(during.pixelColor(onStroke.toPoint()), QColor(Qt::white));
    // Nothing tells the pad about the change; its next paint has to notice that the list no longer
    // matches what it drew.
    pad.strokes.clear();
    const QImage cleared = pad.pad.grab().toImage();
    EXPECT_EQ(cleared.pixelColor(onStroke.toPoint()), QColor(Qt::white));
}

} // namespace
