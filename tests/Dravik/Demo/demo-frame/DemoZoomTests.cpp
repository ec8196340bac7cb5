/*
 * Checks how a zoom model holds its scale between 1 and 4 and which scroll position it asks for
 * when the scale changes. The tests write targets, a shown item, a viewport and an offset, call
 * zoom(), and read the properties back at once. Scroll requests build on the viewport and offset
 * written before the call. Subscribers, in contrast, hear of a write only when the manual queue is
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dravik/Model/Demo/DemoZoom.h"

using dravik::DemoZoom;
using dravik::ZoomPoint;
using dravik::ZoomRect;

namespace {

class DemoZoomTest : public ::testing::Test {
  protected:
    // Counts the deliveries of every property.
    void watch() {
        subscriptions.push_back(zoom.targets().subscribe([this](const auto&) { ++heard["targets"]; }));
        subscriptions.push_back(zoom.shown().subscribe([this](const auto&) { ++heard["shown"]; }));
        subscriptions.push_back(zoom.scale().subscribe([this](const auto&) { ++heard["scale"]; }));
        subscriptions.push_back(zoom.viewport().subscribe([this](const auto&) { ++heard["viewport"]; }));
        subscriptions.push_back(zoom.offset().subscribe([this](const auto&) { ++heard["offset"]; }));
        subscriptions.push_back(zoom.scrollTo().subscribe([this](const auto&) { ++heard["scrollTo"]; }));
    }

    // Declared before the zoom, which takes the queue in its constructor. The subscriptions come
    // last and so are destroyed first, before the map their callbacks write to.
    quarn::ManualMainQueue queue;
    DemoZoom zoom{queue};
    std::map<std::string, int> heard;
    std::vector<quarn::Subscription> subscriptions;
};

TEST_F(DemoZoomTest, ANewZoomHoldsNothing) {
    EXPECT_TRUE(zoom.targets().get().empty());
    EXPECT_EQ(zoom.shown().get(), std::nullopt);
    EXPECT_EQ(zoom.scale().get(), 1.0);
    EXPECT_EQ(zoom.viewport().get(), ZoomRect{});
    EXPECT_EQ(zoom.offset().get(), ZoomPoint{});
    EXPECT_EQ(zoom.scrollTo().get(), std::nullopt);
}

TEST_F(DemoZoomTest, StepsOfAQuarterStopAtFour) {
    // These powers of 1.25 are exact in binary, so plain equality holds. The sixth step gives
    // 3.814697265625; the seventh would give about 4.77 and is held at 4.
    const double expected[] = {1.25, 1.5625, 1.953125, 2.44140625, 3.0517578125, 3.814697265625, 4.0};
    for (double scale : expected) {
        zoom.zoom(1.25);
        EXPECT_EQ(zoom.scale().get(), scale);
    }
}

TEST_F(DemoZoomTest, AtALimitNothingMovesAndNoScrollIsAsked) {
    struct Case {
        double scale;
        double factor;
    };
    for (auto [scale, factor] : {Case{4.0, 1.25}, Case{1.0, 0.8}, Case{2.0, 1.0}}) {
        zoom.setScale(scale);
        zoom.setScrollTo(std::nullopt);
        zoom.zoom(factor, ZoomPoint{10, 10});
        EXPECT_EQ(zoom.scale().get(), scale) << factor;
        EXPECT_EQ(zoom.scrollTo().get(), std::nullopt) << factor;
    }
}

TEST_F(DemoZoomTest, TheScrollKeepsTheAnchorStill) {
    zoom.setViewport({100, 50, 800, 600});
    // Without an anchor the centre of the viewport stays still, 400 and 300 px from its corner:
    // 400 * 1.25 - 400 = 100 and 300 * 1.25 - 300 = 75.
    zoom.zoom(1.25);
    EXPECT_EQ(zoom.scrollTo().get(), (ZoomPoint{100, 75}));

    zoom.setOffset({100, 75});
    // The anchor shares the viewport's coordinates, so the corner comes off first: 500 - 100 =
    // 400. The content there is at 100 + 400 = 500, grows to 625, and 625 - 400 = 225. Vertically,
    // (75 + 300) * 1.25 - 300 = 168.75.
    zoom.zoom(1.25, ZoomPoint{500, 350});
    EXPECT_EQ(zoom.scale().get(), 1.5625);
    EXPECT_EQ(zoom.scrollTo().get(), (ZoomPoint{225, 168.75}));
}

TEST_F(DemoZoomTest, AZoomOutNearTheCornerAsksForNothingNegative) {
    zoom.setViewport({100, 50, 800, 600});
    zoom.setScale(2.0);
    // About the centre this would be 400 * 0.8 - 400 = -80 and 300 * 0.8 - 300 = -60; both are
    // raised to 0.
    zoom.zoom(0.8);
    EXPECT_DOUBLE_EQ(zoom.scale().get(), 1.6);
    EXPECT_EQ(zoom.scrollTo().get(), (ZoomPoint{0, 0}));
}

TEST_F(DemoZoomTest, BeforeTheFirstLayoutTheRequestIsTheOrigin) {
    zoom.zoom(1.25);
    EXPECT_EQ(zoom.scrollTo().get(), (ZoomPoint{0, 0}));
}

TEST_F(DemoZoomTest, NotANumberGivesOne) {
    zoom.setScale(2.0);
    // NaN fails every ordered comparison, so it needs its own rule: the scale falls back to 1 and
    // a scroll is still asked for.
    zoom.zoom(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(zoom.scale().get(), 1.0);
    EXPECT_EQ(zoom.scrollTo().get(), (ZoomPoint{0, 0}));
}

TEST_F(DemoZoomTest, ShowingTheSameItemKeepsTheScaleAnotherOrNoneResetsIt) {
    zoom.setTargets({"a", "b"});
    zoom.setShown("a");
    zoom.zoom(2.0);
    zoom.setShown(std::string("a"));
    EXPECT_EQ(zoom.scale().get(), 2.0);
    zoom.setShown("b");
    EXPECT_EQ(zoom.scale().get(), 1.0);
    zoom.zoom(2.0);
    zoom.setShown(std::nullopt);
    EXPECT_EQ(zoom.scale().get(), 1.0);
}

TEST_F(DemoZoomTest, TargetsWithoutTheShownItemCloseTheZoom) {
    zoom.setTargets({"a", "b"});
    zoom.setShown("b");
    zoom.zoom(2.0);
    zoom.setTargets({"b", "c"});
    EXPECT_EQ(zoom.shown().get(), "b");
    EXPECT_EQ(zoom.scale().get(), 2.0);
    zoom.setTargets({"c"});
    EXPECT_EQ(zoom.shown().get(), std::nullopt);
    EXPECT_EQ(zoom.scale().get(), 1.0);
}

TEST_F(DemoZoomTest, AShownIdWaitsForTheNextWriteOfTargets) {
    // An id outside the targets is accepted here; the check comes with setTargets().
    zoom.setShown("late");
    EXPECT_EQ(zoom.shown().get(), "late");
    zoom.setTargets({"other"});
    EXPECT_EQ(zoom.shown().get(), std::nullopt);
    zoom.setShown("x");
    // An equal write of the targets still applies the rule.
    zoom.setTargets({"other"});
    EXPECT_EQ(zoom.shown().get(), std::nullopt);
}

TEST_F(DemoZoomTest, EqualWritesAreSilentAndChangesNotifyTheirPropertyOnly) {
    watch();
    zoom.setTargets({});
    zoom.setShown(std::nullopt);
    zoom.setScale(1.0);
    zoom.setViewport({});
    zoom.setOffset({});
    zoom.setScrollTo(std::nullopt);
    // An empty map after the queue has run also shows that subscribing alone delivers nothing.
    queue.runUntilIdle();
    EXPECT_TRUE(heard.empty());

    zoom.setViewport({1, 2, 3, 4});
    queue.runUntilIdle();
    EXPECT_EQ(heard, (std::map<std::string, int>{{"viewport", 1}}));

    heard.clear();
    zoom.setTargets({"a"});
    zoom.setShown("a");
    queue.runUntilIdle();
    EXPECT_EQ(heard, (std::map<std::string, int>{{"targets", 1}, {"shown", 1}}));

    heard.clear();
    // The viewport is still 3 by 4, so the request goes from none to (0.375, 0.5) and notifies
    // along with the scale.
    zoom.zoom(1.25);
    queue.runUntilIdle();
    EXPECT_EQ(heard, (std::map<std::string, int>{{"scale", 1}, {"scrollTo", 1}}));
}

} // namespace
