/*
 * Drives parts registered through Zoomable and checks when they offer an open button, react to
 * double-clicks and count as targets. Most tests use ZoomWindow, which installs the zoom on its
 * area: parts are added, the window is shown, input or open() follows, and the results are read
 * from the zoom state and the layer. The two tests that build their own widgets must call
 * application() before making a DemoZoom, because the zoom state needs the main queue. Changes
 * travel through the event loop, so checks come after settle() or spinUntil.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "Dravik/Demo/demo-zoom/ZoomTestSupport.h"

using zoomtest::settle;
using zoomtest::ZoomWindow;

namespace {

// A child that handles double-clicks itself.
class CountingChild : public QWidget {
  public:
    int doubleClicks = 0;

  protected:
    // Accepting the event stops Qt from passing it on to the parent, so a part around this child
    // can't rely on ordinary propagation to see the double-click.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        ++doubleClicks;
        event->accept();
    }
};

// The point is in the widget's own coordinates, not the window's.
void doubleClick(QWidget* widget, QPoint at) {
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

} // namespace

// ZoomWindow is not used here, because its constructor would install a scope around the part.
TEST(ZoomPart, OutsideAScopeItHasNoButtonAndIgnoresDoubleClicks) {
    zoomtest::application();
    dravik::DemoZoom zoom;
    QWidget window;
    window.resize(400, 300);
    auto* part = new QLabel("photo", &window);
    part->resize(200, 150);
    auto* registration =
        dravik::Zoomable::attach(part, "photo", [] { return std::make_unique<QLabel>("copy"); });
    window.show();
    settle();
    EXPECT_EQ(registration->scope(), nullptr);
    EXPECT_EQ(registration->button(), nullptr);
    EXPECT_EQ(part->findChild<QAbstractButton*>("zoom.open"), nullptr);
    doubleClick(part, {20, 20});
    settle();
    // Nothing ties this zoom to the window, so it must still show nothing and list no targets
    // after the double-click.
    EXPECT_EQ(zoom.shown().get(), std::nullopt);
    EXPECT_TRUE(zoom.targets().get().empty());
}

TEST(ZoomPart, InsideTheEnlargedCopyItHasNoButtonAndIgnoresDoubleClicks) {
    ZoomWindow fixture;
    auto* part = new QLabel("photo");
    fixture.areaColumn->addWidget(part);
    dravik::Zoomable::attach(part, "photo", [] {
        // The copy registers itself as the screen's own part would.
        auto copy = std::make_unique<QLabel>("copy");
        dravik::Zoomable::attach(copy.get(), "inner", [] { return std::make_unique<QLabel>("inner copy"); });
        return std::unique_ptr<QWidget>(std::move(copy));
    });
    fixture.show();
    fixture.open("photo");
    QWidget* copy = fixture.layer()->copy();
    ASSERT_NE(copy, nullptr);
    // The search starts at the copy's parent so that the copy itself is covered. The factory
    // attached "inner" to the copy, and that must be the single registration found.
    auto inners = dravik::Zoomable::within(copy->parentWidget());
    ASSERT_EQ(inners.size(), 1u);
    auto* inner = inners.front();
    EXPECT_EQ(inner->scope(), nullptr);
    EXPECT_EQ(copy->findChild<QAbstractButton*>("zoom.open"), nullptr);

    // The double-click goes straight to the copy as one hand-built event. sendEvent delivers it
    // before returning; settle() then runs whatever it posted.
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(10, 10), copy->mapToGlobal(QPointF(10, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(copy, &press);
    settle();
    // A copy that reacted would replace "photo" with "inner" or add "inner" to the targets.
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
    EXPECT_EQ(zoomtest::targetsOf(fixture.zoom), std::vector<std::string>{"photo"});
}

TEST(ZoomPart, TargetsFollowTheWidgetOrderWithDuplicatesAndTheLayerShowsTheFirst) {
    ZoomWindow fixture;
    auto* row = new QWidget();
    new QHBoxLayout(row);
    fixture.areaColumn->addWidget(row);
    // Registered in another order than they lie: the lone a first, though it comes after the row.
    fixture.addPart("a");
    QWidget* rowA = fixture.addPart("a", row);
    QWidget* b = fixture.addPart("b", row);
    fixture.show();
    // Registration order would give a, a, b. Layout order gives the row's a and b first, then the
    // lone a below the row.
    EXPECT_EQ(zoomtest::targetsOf(fixture.zoom), (std::vector<std::string>{"a", "b", "a"}));

    fixture.open("a");
    // Both parts named "a" produce a copy called "copy:a", so the content pointer is what tells
    // them apart.
    EXPECT_EQ(fixture.layer()->shownPart()->content(), rowA);
    EXPECT_EQ(fixture.layer()->copy()->objectName(), "copy:a");

    // Returns the list read afresh after the wait, so the check compares the real targets and not
    // the expected ones.
    auto targetsBecome = [&](const std::vector<std::string>& expected) {
        apptest::spinUntil([&] { return zoomtest::targetsOf(fixture.zoom) == expected; });
        return zoomtest::targetsOf(fixture.zoom);
    };
    b->hide();
    EXPECT_EQ(targetsBecome({"a", "a"}), (std::vector<std::string>{"a", "a"}));
    b->show();
    EXPECT_EQ(targetsBecome({"a", "b", "a"}), (std::vector<std::string>{"a", "b", "a"}));
    // Deleting a widget also takes it out of its parent and layout; b must not be used after this.
    delete b;
    EXPECT_EQ(targetsBecome({"a", "a"}), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("a"));
}

TEST(ZoomPart, APartAddedBeforeTheScopeExistsRegistersWhenItIsInstalled) {
    zoomtest::application();
    dravik::DemoZoom zoom;
    QWidget area;
    new QVBoxLayout(&area);
    auto* part = new QLabel("scan");
    area.layout()->addWidget(part);
    dravik::Zoomable::attach(part, "scan", [] { return std::make_unique<QLabel>("copy"); });
    // The part was attached while no scope existed, so installing the zoom has to find parts
    // already inside the area.
    dravik::installPresenterZoom(&area, zoom);
    area.resize(500, 400);
    area.show();
    apptest::spinUntil([&] { return zoom.targets().get() == std::vector<std::string>{"scan"}; });
    EXPECT_EQ(zoom.targets().get(), std::vector<std::string>{"scan"});
}

TEST(ZoomPart, TheButtonSitsInTheBottomTrailingCornerAndOpensAtOneHundredPercent) {
    ZoomWindow fixture;
    QWidget* part = fixture.addPart("photo");
    fixture.show();
    auto* button = part->findChild<QAbstractButton*>("zoom.open");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "크게 보기");
    EXPECT_EQ(apptest::symbolOf(button), "arrow.up.left.and.arrow.down.right");
    // QRect::right() is the last pixel column inside the rectangle, hence the 1; the 8 is the
    // margin. In a part 200 wide the button's right edge is 191.
    EXPECT_EQ(button->geometry().right(), part->width() - 1 - 8);
    EXPECT_EQ(button->geometry().bottom(), part->height() - 1 - 8);
    EXPECT_TRUE(button->isVisible());

    // Asks for scale 2 before the click, so the check for 1.0 below holds opening to 100% whatever
    // was requested earlier.
    fixture.zoom.zoom(2.0, std::nullopt);
    QTest::mouseClick(button, Qt::LeftButton);
    // Waits for the label as well as the layer, since the layer could be visible before its text
    // has caught up.
    apptest::spinUntil(
        [&] { return fixture.layer()->isVisible() && fixture.layer()->percentButton()->text() == "100%"; });
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
    EXPECT_TRUE(fixture.layer()->isVisible());
    EXPECT_EQ(fixture.layer()->percentButton()->text(), "100%");
}

TEST(ZoomPart, ADoubleClickOnAChildOpensAndTheChildStillGetsIt) {
    ZoomWindow fixture;
    QWidget* part = fixture.addPart("photo");
    auto* child = new CountingChild();
    // Keeps the point (10, 10) inside the child once the layout has placed it.
    child->setMinimumSize(50, 40);
    part->layout()->addWidget(child);
    fixture.show();
    doubleClick(child, {10, 10});
    apptest::spinUntil([&] { return fixture.zoom.shown().get().has_value(); });
    // Exactly one: opening the zoom may neither swallow the child's event nor deliver it twice.
    EXPECT_EQ(child->doubleClicks, 1);
    EXPECT_EQ(fixture.zoom.shown().get(), std::optional<std::string>("photo"));
    EXPECT_EQ(fixture.zoom.scale().get(), 1.0);
}
