#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "LeaseTestSupport.h"
#include "QuarnAI/Core/SystemNotification.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarn::SystemNotification;

TEST(SystemNotification, EveryObserverHearsAPostThePostersOwnIncluded) {
    quarntest::TempDir dir;
    quarn::ManualMainQueue queue;
    SystemNotification notification(dir.path() / "state", "com.quarn.core.leases");
    EXPECT_EQ(notification.channelFile(), dir.path() / "state" / ".com.quarn.core.leases");
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    auto one = notification.observe(queue, [&] { ++first; });
    auto two =
        SystemNotification(dir.path() / "state", "com.quarn.core.leases").observe(queue, [&] { ++second; });
    // Another name in the same folder is not heard.
    SystemNotification(dir.path() / "state", "other").post();
    notification.post();
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return first >= 1 && second >= 1; }));

    struct stat info {};
    ASSERT_EQ(::stat(notification.channelFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_size, 0);

    // After the observation ends, its handler never runs again.
    int heard = first;
    one.reset();
    notification.post();
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return second >= 2; }));
    queue.runUntilIdle();
    EXPECT_EQ(first, heard);
}

TEST(SystemNotification, AFolderThatAppearsLaterIsWatchedThen) {
    quarntest::TempDir dir;
    quarn::ManualMainQueue queue;
    auto blocker = dir.path() / "core";
    quarntest::writeFile(blocker, "a file where the core folder belongs");
    SystemNotification notification(blocker / "state", "com.quarn.core.leases");
    std::atomic<int> heard{0};
    auto observation = notification.observe(queue, [&] { ++heard; });
    notification.post();
    EXPECT_FALSE(fs::exists(notification.channelFile()));

    fs::remove(blocker);
    // Once the folder can be made the observer watches it, and hears once for posts it may have missed.
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return heard >= 1; }));
    EXPECT_TRUE(fs::is_directory(blocker / "state"));
    int before = heard;
    notification.post();
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return heard > before; }));
}

TEST(SystemNotification, ARemovedFolderIsWatchedAgainWhenItReturns) {
    quarntest::TempDir dir;
    quarn::ManualMainQueue queue;
    auto folder = dir.path() / "state";
    SystemNotification notification(folder, "com.quarn.core.leases");
    std::atomic<int> heard{0};
    auto observation = notification.observe(queue, [&] { ++heard; });
    fs::remove_all(folder);
    // The observer makes it again and hears once for what it may have missed; later posts are heard.
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return heard >= 1 && fs::exists(folder); }));
    int before = heard;
    notification.post();
    ASSERT_TRUE(leasetest::pumpUntil(queue, [&] { return heard > before; }));
}

} // namespace
