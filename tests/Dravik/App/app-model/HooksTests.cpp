// The test hooks exist only in builds with them; this program takes them there.
#ifdef DRAVIK_HAS_TEST_HOOKS

#include <cstdlib>

#include "AppModelTestSupport.h"
#include "VelCore/Catalog/Store/Base64URL.h"

namespace appmodeltest {
namespace {

// The variables are removed before any closure is called, so the test also requires that the
// values were taken when the services were made.
TEST_F(AppModelTest, HooksSetKeysOnlineFlagAndPressure) {
    ::setenv("DRAVIK_TEST_CATALOG_KEY", vel::Base64URL::encode(signer.publicKey()).c_str(), 1);
    ::setenv("DRAVIK_TEST_ONLINE", "0", 1);
    ::setenv("DRAVIK_TEST_PRESSURE", "critical", 1);
    auto services = dravik::AppServices::standard();
    ::unsetenv("DRAVIK_TEST_CATALOG_KEY");
    ::unsetenv("DRAVIK_TEST_ONLINE");
    ::unsetenv("DRAVIK_TEST_PRESSURE");

    EXPECT_EQ(services.catalogKeys(), std::vector<std::string>{signer.publicKey()});
    // Starts empty, so a source that never reports is told apart from one that reports offline.
    std::optional<bool> online;
    auto path = services.pathSource(*queue);
    path->start([&](bool value) { online = value; });
    int events = 0;
    auto pressure = services.pressureSource(*queue);
    pressure->start([&] { ++events; });
    // Both sources may report through the queue, so it has to run before the results are read.
    settle();
    EXPECT_EQ(online, false);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(pressure->level(), dravik::PressureSource::Level::critical);

    // Without the variables the real sources stand.
    auto plain = dravik::AppServices::standard();
    // The variables were already gone when these services were made, so the test's key must not
    // appear.
    EXPECT_NE(plain.catalogKeys(), std::vector<std::string>{signer.publicKey()});
}

} // namespace
} // namespace appmodeltest

#endif
