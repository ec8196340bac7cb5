/*
 * Checks how a system version is read from text, printed, ordered, hashed and found from two
 * files. Parsing yields an optional, so the table compares whole optionals and a refused text
 * equals nullopt. The last test passes the paths of both files in and rewrites one at a time, so
 * each step starts from the state the previous one left.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "OTAUpdate/OSVersion.h"
#include "common/TempDir.h"

using ota::OSVersion;

namespace {

TEST(OSVersion, ParsesOneToThreeNumbers) {
    struct Case {
        std::string text;
        std::optional<OSVersion> expected;
    };
    // Absent parts count as zero, so "15" equals 15.0.0. Outer spaces, tabs and newlines are
    // dropped, but an inner space refuses the text, as do a sign and digits of another script. A
    // number must fit in int64: 9223372036854775807 parses and one more does not.
    const Case cases[] = {
        {"15", OSVersion{15, 0, 0}},
        {" 14.6.1 ", OSVersion{14, 6, 1}},
        {"\n15.1\t", OSVersion{15, 1, 0}},
        {"12.11", OSVersion{12, 11, 0}},
        {"9223372036854775807", OSVersion{INT64_MAX, 0, 0}},
        {"", std::nullopt},
        {"15.", std::nullopt},
        {".5", std::nullopt},
        {"15..1", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"15a", std::nullopt},
        {"+15", std::nullopt},
        {"-15", std::nullopt},
        {"1 5", std::nullopt},
        {"١٥", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OSVersion::parse(c.text), c.expected) << "'" << c.text << "'";
}

TEST(OSVersion, PrintsAndOrders) {
    EXPECT_EQ(OSVersion::parse("15")->description(), "15.0");
    EXPECT_EQ((OSVersion{15, 0, 0}).description(), "15.0");
    EXPECT_EQ(OSVersion::parse(" 14.6.1 ")->description(), "14.6.1");
    EXPECT_LT((OSVersion{15, 0, 0}), (OSVersion{15, 0, 1}));
    EXPECT_LT((OSVersion{15, 0, 1}), (OSVersion{15, 1, 0}));
    EXPECT_LT((OSVersion{15, 1, 0}), (OSVersion{16, 0, 0}));
    EXPECT_GE((OSVersion{16, 0, 0}), (OSVersion{15, 99, 99}));
    EXPECT_EQ(OSVersion::parse("15.1"), (OSVersion{15, 1, 0}));
    // The two elements are built differently but are equal, so a hash that disagreed with equality
    // could leave two in the set.
    std::unordered_set<OSVersion> seen{{15, 1, 0}, *OSVersion::parse("15.1")};
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(OSVersion::platformName, "Debian");
}

TEST(OSVersion, RunningSystemFromItsFiles) {
    quarntest::TempDir dir;
    auto osRelease = dir / "os-release";
    auto debianVersion = dir / "debian_version";
    quarntest::writeFile(osRelease,
                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n");
    quarntest::writeFile(debianVersion, "12.11\n");
    // debian_version wins while it is numeric: it gives 12.11 where VERSION_ID has only 12.
    EXPECT_EQ(OSVersion::running(osRelease, debianVersion), (OSVersion{12, 11, 0}));
    // Testing names no point release; os-release has the version, or nothing is known.
    quarntest::writeFile(debianVersion, "trixie/sid\n");
    EXPECT_EQ(OSVersion::running(osRelease, debianVersion), (OSVersion{12, 0, 0}));
    quarntest::writeFile(osRelease, "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nID=debian\n");
    EXPECT_EQ(OSVersion::running(osRelease, debianVersion), (OSVersion{0, 0, 0}));
    // One file is absent and the other is a device that never reaches an end, so the call has to
    // stop reading by itself.
    EXPECT_EQ(OSVersion::running(dir / "missing", "/dev/zero"), (OSVersion{0, 0, 0}));
    // This machine's own files give some version without failing.
    (void)OSVersion::running();
}

} // namespace
