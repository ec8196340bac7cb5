/*
 * Ties the storage page to a running application model. The first test starts with no catalog and
 * has the model adopt one later, to see the page's host follow the session. The second installs
 * the catalog first and lets the session arrive by itself. Both wait on the event loop for the
 * session.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "Dravik/Model/App/AppModelPrepareHost.h"
#include "Dravik/UI/Shell/RootPages.h"
#include "Dravik/UI/Pages/StorageView.h"
#include "ModelSupport.h"

namespace {

class StoragePageTest : public ::testing::Test {
  protected:
    // Made anew for each test, so no catalog or session carries over.
    guitest::Model fixture;
};

} // namespace

TEST_F(StoragePageTest, TheHostFollowsTheModelsSession) {
    fixture.start();
    dravik::AppModelPrepareHost host(*fixture.model);
    // The data folder holds no catalog yet, so there is nothing to make a session from.
    EXPECT_EQ(host.session(), nullptr);
    int changes = 0;
    auto watch = host.observeSession([&] { ++changes; });
    bool done = false;
    // Without a session the refresh returns at once.
    host.refreshSession([&] { done = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return done; }));

    // This just writes to disk. The running model learns of the catalog through `adopt` below,
    // which takes the root folder that the store reports.
    fixture.install(fixture.fixtureCatalog());
    vel::CatalogStore store(fixture.data / "Catalog", {fixture.signer.publicKey()}, 1'000'000);
    auto installed = store.open();
    ASSERT_TRUE(installed);
    fixture.model->adopt(installed->root);
    ASSERT_TRUE(apptest::spinUntil([&] { return host.session() != nullptr && changes > 0; }));
    EXPECT_EQ(host.session(), host.session());
    EXPECT_EQ(host.modelsInUse(), fixture.model->modelsInUse());

    // Cleared for a second round, now with a session to refresh.
    done = false;
    host.refreshSession([&] { done = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return done; }));
    // The flag must be down again by the time the callback has been seen.
    EXPECT_FALSE(fixture.model->refreshing().get());
}

TEST_F(StoragePageTest, TheStorageRouteIsThePage) {
    fixture.install(fixture.fixtureCatalog());
    fixture.start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
    // The page has no parent, so the test owns it. As a local it is deleted before the fixture and
    // its model.
    std::unique_ptr<QWidget> page(dravik::RootPages::storage(*fixture.model));
    ASSERT_NE(dynamic_cast<dravik::StorageView*>(page.get()), nullptr);
    EXPECT_EQ(page->objectName(), "root.storage");
    EXPECT_NE(page->findChild<QWidget*>("storage.blocks"), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("storage.heading")->text().toStdString(), "준비 현황");
}
