/*
 * Checks that many changes to a run reach a screen as few refreshes. A watched field schedules a
 * refresh for a later turn of the event loop, and a flush runs a waiting one at once; the tests
 * count refreshes before and after turning the loop. The end covers a helper that fires when a
 * value differs from the last one, and the registry that makes the screen for a run's type.
 */
#include <gtest/gtest.h>

#include <QPointer>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/RunBinding.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "ScreenKitSupport.h"

namespace {

using kittest::KitRun;

// A screen that counts its refreshes and shows the run's text.
class CountingScreen : public dravik::FlowScreenBase<KitRun> {
  public:
    CountingScreen(std::shared_ptr<KitRun> run, QColor tint) : FlowScreenBase(std::move(run), tint) {
        // The plain name run is the parameter, which has been moved from and is empty by now;
        // this->run() is the pointer the base keeps.
        binding().watch(this->run()->text);
        binding().watch(this->run()->count);
        // The flush belongs in this body. By now the members have their first values and the
        // virtual refresh reaches this class; called from the base's constructor, it would not.
        binding().flush();
    }
    int refreshes = 0;
    std::string shown;

  protected:
    void refresh() override {
        ++refreshes;
        shown = run()->text.get();
    }
};

TEST(RunBindingTest, ManyChangesInOneTurnRefreshOnce) {
    kittest::application();
    auto run = std::make_shared<KitRun>();
    CountingScreen screen(run, Qt::blue);
    ASSERT_EQ(screen.refreshes, 1) << "the constructor's flush draws the first picture";
    // 1,000 changes over the run's own fields and its state, all before the event loop turns.
    for (int i = 0; i < 1000; ++i) {
        // 999 divides by 3, so the last text written is the one with 999, and that is what the
        // screen must show in the end.
        if (i % 3 == 0) run->text.set("글 " + std::to_string(i));
        if (i % 3 == 1) run->count.set(i);
        if (i % 3 == 2) run->state().setMessage("알림 " + std::to_string(i));
    }
    ASSERT_TRUE(apptest::spinUntil([&] { return screen.refreshes > 1; }));
    // Later turns bring nothing more.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    // One refresh from the constructor and one for all the changes together make 2.
    EXPECT_EQ(screen.refreshes, 2);
    EXPECT_EQ(screen.shown, "글 999");
    EXPECT_FALSE(screen.binding().isPending());
}

TEST(RunBindingTest, FlushRunsThePendingRefreshNowAndOnlyOnce) {
    kittest::application();
    int refreshes = 0;
    QObject owner;
    // Nothing deletes the binding here: the owner given to it takes it along when it goes.
    auto* binding = new dravik::RunBinding(&owner, [&] { ++refreshes; });
    binding->flush();
    EXPECT_EQ(refreshes, 0) << "nothing pending, nothing to run";
    binding->schedule();
    binding->schedule();
    EXPECT_TRUE(binding->isPending());
    binding->flush();
    EXPECT_EQ(refreshes, 1);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1) << "the scheduled turn finds nothing pending";
}

TEST(RunBindingTest, ABindingGoneBeforeItsTurnRunsNothing) {
    kittest::application();
    int refreshes = 0;
    auto run = std::make_shared<KitRun>();
    {
        // The owner ends with this block and the binding with it, while a refresh is still
        // waiting. The run lives on, so its next change must not reach a callback that is gone.
        QObject owner;
        auto* binding = new dravik::RunBinding(&owner, [&] { ++refreshes; });
        binding->watch(run->text);
        run->text.set("바뀜");
        binding->schedule();
    }
    run->text.set("또 바뀜");
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
}

TEST(OnChangeTest, FiresOncePerChangeNeverOnTheFirstValue) {
    struct Case {
        std::vector<int> values;
        int fires;
    };
    const Case cases[] = {
        {{3}, 0},          // the first refresh
        {{3, 3}, 0},       // 3 → 3
        {{3, 4}, 1},       // 3 → 4
        {{3, 4, 4, 5}, 2}, // each change once
    };
    for (const auto& testCase : cases) {
        int fires = 0;
        // Each value is compared with the one before it, and the first has none: 3, 4, 4, 5 fires
        // for the first 4 and for 5, which makes 2.
        dravik::OnChange<int> change([&](const int&) { ++fires; });
        for (int value : testCase.values)
            change.update(value);
        EXPECT_EQ(fires, testCase.fires) << testCase.values.size() << " values";
    }
}

TEST(FlowScreenRegistrationTest, RegisteredScreenIsMadeForItsRunType) {
    kittest::application();
    dravik::ScreenRegistry registry;
    dravik::registerScreen<KitRun, CountingScreen>(registry);
    // Added after the test's own screen, which must still be the one made for a KitRun.
    dravik::registerFlowScreens(registry);
    auto run = std::make_shared<KitRun>();
    run->text.set("처음");
    // The registry hands out a plain pointer without a parent, so the test holds it and deletes
    // it.
    std::unique_ptr<QWidget> screen(registry.make(run, Qt::red));
    auto* counting = dynamic_cast<CountingScreen*>(screen.get());
    ASSERT_NE(counting, nullptr);
    EXPECT_EQ(counting->tint(), QColor(Qt::red));
    EXPECT_EQ(counting->run(), run);
    // The event loop has not turned since the screen was made, so this text can only come from the
    // flush in its constructor.
    EXPECT_EQ(counting->shown, "처음");
}

} // namespace
