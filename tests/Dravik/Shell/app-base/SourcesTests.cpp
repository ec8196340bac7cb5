/*
 * Checks two sources that poll kernel text files: PathMonitor for being online and
 * MemoryPressureSource for memory pressure. The static parsers are first given made-up tables,
 * including damaged ones. The sources are then pointed at files in a temporary folder, and each
 * test rewrites a file, advances a manual queue past the next poll and compares the reports
 * collected by the callback. Reports are expected on a change, not on each poll.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Dravik/Model/App/MemoryPressureSource.h"
#include "Dravik/Model/App/PathMonitor.h"
#include "QuarnSupport/MainQueue.h"
#include "common/TempDir.h"

using dravik::MemoryPressureSource;
using dravik::PathMonitor;

namespace {

constexpr const char* routeHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// A default route has a zero destination and a zero mask. In its flags 0003, bit 1 means the route
// is up and bit 2 that it uses a gateway.
constexpr const char* defaultRoute = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// This route is up as well, but its destination isn't zero, so it reaches only the local network
// and must not count as online.
constexpr const char* subnetRoute = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
// The IPv6 table has no header line. The second field is the prefix length, 00 for a default
// route, and the flags stand just before the interface name.
constexpr const char* ipv6Default = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                    "fe800000000000000000000000000001 "
                                    "00000400 00000001 00000000 00000003 wlan0\n";
constexpr const char* ipv6Loopback = "00000000000000000000000000000001 80 00000000000000000000000000000000 "
                                     "00 00000000000000000000000000000000 "
                                     "00000000 00000002 00000000 80200001 lo\n";

// The averages stay at zero, so a level reported in these tests can come only from the totals,
// which the kernel counts in microseconds of stall.
std::string pressure(long long some, long long full) {
    return "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(some) +
           "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(full) + "\n";
}

} // namespace

TEST(PathMonitorTest, RouteTables) {
    struct Case {
        std::string table;
        bool ipv4;
        bool online;
    };
    // The same table is never tried with both parsers; the ipv4 field picks the one. Damaged lines
    // must be skipped without throwing, and a line after them or before them is judged by itself.
    const Case cases[] = {
        {std::string(routeHeader) + subnetRoute + defaultRoute, true, true},
        {std::string(routeHeader) + subnetRoute, true, false},
        {routeHeader, true, false},
        {"", true, false},
        // A default route that is down (flags 0002) or a reject route (0201) does not count.
        {std::string(routeHeader) + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", true,
         false},
        {std::string(routeHeader) + "eth0\t00000000\t00000000\t0201\t0\t0\t100\t00000000\t0\t0\t0\n", true,
         false},
        {std::string(routeHeader) + "garbage line\n\t\t\n", true, false},
        // Hostile numbers: too long for the counter, or not hexadecimal.
        {std::string(routeHeader) + "eth0\tFFFFFFFFFFFFFFFFFFFFFFFF\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         true, false},
        {std::string(routeHeader) + "eth0\t0000000x\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true, false},
        {std::string(ipv6Loopback) + std::string(10000, 'f') + " 00 zz\n", false, false},
        {std::string(ipv6Loopback) + ipv6Default, false, true},
        {ipv6Loopback, false, false},
    };
    for (const auto& c : cases) {
        bool online =
            c.ipv4 ? PathMonitor::hasDefaultRouteIPv4(c.table) : PathMonitor::hasDefaultRouteIPv6(c.table);
        EXPECT_EQ(online, c.online) << c.table;
    }
}

TEST(PathMonitorTest, FollowsTheRouteFilesEveryTwoSeconds) {
    quarntest::TempDir folder;
    PathMonitor::Files files{folder / "route", folder / "ipv6_route"};
    quarntest::writeFile(files.ipv4, std::string(routeHeader) + defaultRoute);
    quarn::ManualMainQueue queue;
    PathMonitor monitor(queue, files);
    // The state is already known after construction, before start() is called.
    EXPECT_TRUE(monitor.online());
    std::vector<bool> reports;
    monitor.start([&](bool online) { reports.push_back(online); });
    // Starting while online reports nothing; the callback is for changes, apart from the offline
    // start tested below.
    EXPECT_TRUE(reports.empty());

    quarntest::writeFile(files.ipv4, routeHeader);
    // Stopping just short of two seconds shows that the file change is noticed by the poll and not
    // earlier.
    queue.advance(1.9);
    EXPECT_TRUE(reports.empty());
    queue.advance(0.1);
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_FALSE(monitor.online());

    // An IPv6 default route alone is enough.
    quarntest::writeFile(files.ipv6, ipv6Default);
    queue.advance(2);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    // With both files gone the monitor reports offline, treating a missing file like one without
    // routes.
    std::filesystem::remove(files.ipv4);
    std::filesystem::remove(files.ipv6);
    queue.advance(2);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));

    monitor.stop();
    // The default route is back, which would be a change to online, so an unchanged count proves
    // that polling has stopped.
    quarntest::writeFile(files.ipv4, std::string(routeHeader) + defaultRoute);
    queue.advance(10);
    EXPECT_EQ(reports.size(), 3u);
}

TEST(PathMonitorTest, AnOfflineStartIsReportedAtOnce) {
    quarntest::TempDir folder;
    quarn::ManualMainQueue queue;
    std::vector<bool> reports;
    {
        // The inner scope destroys the monitor while the queue lives on, without a call to stop()
        // first.
        PathMonitor monitor(queue, {folder / "none4", folder / "none6"});
        monitor.start([&](bool online) { reports.push_back(online); });
        // The report arrives inside start(), as the queue hasn't been advanced yet.
        EXPECT_EQ(reports, std::vector<bool>{false});
    }
    // Gone: its timer does nothing.
    queue.advance(10);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(MemoryPressureTest, ParsesThePressureFile) {
    auto totals = MemoryPressureSource::parse(pressure(1234, 56));
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->some, 1234);
    EXPECT_EQ(totals->full, 56);
    // Both the "some" and the "full" line are required; one alone gives no result.
    EXPECT_FALSE(MemoryPressureSource::parse("some avg10=0.00 total=5\n"));
    EXPECT_FALSE(MemoryPressureSource::parse("some total=x\nfull total=1\n"));
    EXPECT_FALSE(MemoryPressureSource::parse(""));
    // This number doesn't fit in 64 bits, so it must be refused rather than wrapped or clamped.
    EXPECT_FALSE(MemoryPressureSource::parse("some total=99999999999999999999999\nfull total=1\n"));
    EXPECT_FALSE(MemoryPressureSource::parse("some total=-5\nfull total=1\n"));
}

TEST(MemoryPressureTest, WarningCriticalAndQuietNormal) {
    quarntest::TempDir folder;
    auto file = folder / "memory";
    // The file has to exist before the source starts, so that 1000 becomes the baseline for the
    // first comparison.
    quarntest::writeFile(file, pressure(1000, 0));
    quarn::ManualMainQueue queue;
    MemoryPressureSource source(queue, file);
    std::vector<MemoryPressureSource::Level> reports;
    source.start([&](MemoryPressureSource::Level level) { reports.push_back(level); });

    using Level = MemoryPressureSource::Level;
    // Just under the warning stall within one second: nothing.
    quarntest::writeFile(file, pressure(1000 + 149999, 0));
    queue.advance(1);
    EXPECT_TRUE(reports.empty());

    // The total grows by exactly 150000 within this second, one more than before, and that is
    // enough for a warning: 0.15 seconds of stall.
    quarntest::writeFile(file, pressure(1000 + 149999 + 150000, 0));
    queue.advance(1);
    EXPECT_EQ(reports, std::vector<Level>{Level::warning});

    // Now "some" grows by 200000 and "full" by 100000. One report follows, critical, without
    // another warning ahead of it.
    quarntest::writeFile(file, pressure(1000 + 149999 + 150000 + 200000, 100000));
    queue.advance(1);
    EXPECT_EQ(reports, (std::vector<Level>{Level::warning, Level::critical}));

    // Nine quiet seconds keep the level; the tenth brings it back to normal.
    queue.advance(9);
    // The file isn't rewritten here, so each poll sees no growth and counts as a quiet second.
    EXPECT_EQ(reports.size(), 2u);
    queue.advance(1);
    EXPECT_EQ(reports, (std::vector<Level>{Level::warning, Level::critical, Level::normal}));
    EXPECT_EQ(source.level(), Level::normal);
}

TEST(MemoryPressureTest, AMissingOrBrokenFileReportsNothing) {
    quarntest::TempDir folder;
    auto file = folder / "memory";
    quarn::ManualMainQueue queue;
    MemoryPressureSource source(queue, file);
    int reports = 0;
    source.start([&](MemoryPressureSource::Level) { ++reports; });
    // Polling has to survive a missing file and later pick it up once it appears.
    queue.advance(3);
    quarntest::writeFile(file, "some nonsense\n");
    queue.advance(3);
    // A counter that goes back is a new baseline, not pressure.
    quarntest::writeFile(file, pressure(5000000, 5000000));
    // The first readable totals only set the baseline. Measured from zero, 5000000 would be far
    // beyond the warning growth.
    queue.advance(1);
    quarntest::writeFile(file, pressure(10, 10));
    queue.advance(1);
    EXPECT_EQ(reports, 0);
}

TEST(MemoryPressureTest, ReadsTheRealFileWhenThereIsOne) {
    std::filesystem::path real = "/proc/pressure/memory";
    std::ifstream stream(real);
    // Kernels without pressure accounting have no such file, so the test is skipped there instead
    // of failing.
    if (!stream) GTEST_SKIP() << "no pressure figures on this kernel";
    // Files under /proc report a size of zero, so the text is read to the end of the stream rather
    // than by its length.
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    auto totals = MemoryPressureSource::parse(text);
    ASSERT_TRUE(totals) << text;
    // Time in which all tasks stall is also time in which some do, so "full" can't exceed "some".
    EXPECT_GE(totals->some, totals->full);
    quarn::ManualMainQueue queue;
    MemoryPressureSource source(queue);
    // Runs the source on its default path for two seconds of queue time. No level is expected,
    // since that depends on the load of the machine.
    source.start([](MemoryPressureSource::Level) {});
    queue.advance(2);
}
