/*
 * Writes small archives and hands them to the installer's expansion step, then looks at the error
 * or at what reached the disk. The entries are checked against path, link, type and size rules
 * before the tool unpacks anything, so an archive refused there leaves no expansion folder. What
 * passes is unpacked, and the single application at the top is returned. Each test has its own
 * temporary staging folder; a test that expands several archives clears the output in between
 * where leftovers would matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "PipelineSupport.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;
using namespace pipelinetest;
using ota::UpdateInstallError;
namespace UpdateInstaller = ota::UpdateInstaller;

namespace {

class ExpansionTest : public ::testing::Test {
  protected:
    // The staging folder's layout: the archive and the expansion folder side by side.
    quarntest::TempDir staging;
    // Built from `staging`, so these two must stay declared after it: members are initialised in
    // the order of declaration.
    fs::path archive = staging / "update.zip";
    fs::path expanded = staging / "expanded";

    // The failure of expanding `entries`, or none.
    std::optional<UpdateInstallError> expandFailure(const std::vector<ZipEntry>& entries,
                                                    std::optional<int64_t> bytes = std::nullopt) {
        // The archive stays in place after the call, so a test can expand the same one again to
        // get the returned path.
        writeZip(archive, entries);
        try {
            // `bytes` is the archive size claimed by the test, not the size of the file just
            // written.
            UpdateInstaller::expand(archive, expanded, UpdateInstaller::ExpansionLimits::forArchive(bytes));
            return std::nullopt;
        } catch (const UpdateInstallError& error) {
            return error;
        }
    }

    // Everything in the staging folder but the archive and what lies inside the expansion folder.
    std::vector<std::string> outside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(staging.path())) {
            auto relative = entry.path().lexically_relative(staging.path()).generic_string();
            // The slash in "expanded/" matters: a sibling called "expanded-x" would still be
            // reported. The iterator does not follow folder links, so only entries really inside
            // the staging folder are listed.
            if (relative != "update.zip" && relative != "expanded" && !relative.starts_with("expanded/"))
                names.push_back(relative);
        }
        return names;
    }
};

// The values are name, kind, content, link target and mode; a further one gives a file's size in
// zeros.
const ZipEntry kApp{"Dravik.app", ZipEntry::folder, {}, {}, 0755};
// Its parent folders Contents and Linux have no entries of their own, so unpacking has to create
// them.
const ZipEntry kProgram{"Dravik.app/Contents/Linux/Dravik", ZipEntry::file, "#!/bin/sh\n", {}, 0755};

TEST_F(ExpansionTest, ExpandsOneApplicationWithItsModesAndLinks) {
    auto failure =
        expandFailure({kApp,
                       kProgram,
                       {"Dravik.app/Contents/Resources/a.txt", ZipEntry::file, "a", {}, 0600},
                       {"Dravik.app/Contents/Linux/current", ZipEntry::link, {}, "Dravik", 0777},
                       {"Dravik.app/Contents/Linux/up", ZipEntry::link, {}, "../Resources", 0777}});
    ASSERT_FALSE(failure) << failure->what();
    // Expands a second time over the first result, because the helper returns only the failure and
    // not the path.
    auto app = UpdateInstaller::expand(archive, expanded, {});
    EXPECT_EQ(app, expanded / "Dravik.app");
    struct stat info {};
    ASSERT_EQ(::stat((app / "Contents/Linux/Dravik").c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so an unwanted one would
    // show up.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((app / "Contents/Resources/a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::read_symlink(app / "Contents/Linux/current"), "Dravik");
}

TEST_F(ExpansionTest, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        // How the message must begin, mostly the entry's path and a colon. The plain "a" in the
        // write-through-a-link case fits a message about either "a" or "a/f".
        const char* named;
    };
    // The link chain needs real resolving: "c/.." looks like the top folder, but c points to ".",
    // and ".." from there leads above it. In the link-out case, "../../x" from inside Dravik.app
    // passes the expansion folder and ends in the staging folder.
    const std::vector<Case> cases{
        {"parent folder", {kApp, {"../x", ZipEntry::file, "x"}}, "../x: "},
        {"deeper parent folder", {kApp, {"Dravik.app/../../x", ZipEntry::file, "x"}}, "Dravik.app/../../x: "},
        {"absolute", {kApp, {"/x", ZipEntry::file, "x"}}, "/x: "},
        {"write through a link", {{"a", ZipEntry::link, {}, ".."}, {"a/f", ZipEntry::file, "x"}}, "a"},
        {"link entry after the write",
         {{"a/f", ZipEntry::file, "x"}, {"a", ZipEntry::link, {}, "elsewhere"}},
         "a/f: "},
        {"link out", {kApp, {"Dravik.app/out", ZipEntry::link, {}, "../../x"}}, "Dravik.app/out: "},
        {"absolute link", {kApp, {"Dravik.app/etc", ZipEntry::link, {}, "/etc"}}, "Dravik.app/etc: "},
        {"link chain out", {{"c", ZipEntry::link, {}, "."}, {"a", ZipEntry::link, {}, "c/.."}}, "a: "},
        {"device", {kApp, {"Dravik.app/null", ZipEntry::device}}, "Dravik.app/null: "},
        {"FIFO", {kApp, {"Dravik.app/pipe", ZipEntry::fifo}}, "Dravik.app/pipe: "},
        {"block device", {kApp, {"Dravik.app/disk", ZipEntry::blockDevice}}, "Dravik.app/disk: "},
        {"set-id program", {kApp, {"Dravik.app/root", ZipEntry::file, "x", {}, 04755}}, "Dravik.app/root: "},
        {"same name twice", {kApp, kProgram, kProgram}, "Dravik.app/Contents/Linux/Dravik: "},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Without this, output left by one case would look like a write made by the next.
        fs::remove_all(expanded);
        auto failure = expandFailure(item.entries);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::extractFailed);
        EXPECT_TRUE(failure->message().starts_with(item.named)) << failure->message();
        EXPECT_FALSE(fs::exists(expanded)) << "written before the check";
        EXPECT_EQ(outside(), std::vector<std::string>{});
    }
}

TEST_F(ExpansionTest, SizeAndCountCapsHold) {
    // A gigabyte of zeros packs into about a megabyte.
    auto bomb = expandFailure({kApp, {"Dravik.app/zeros", ZipEntry::file, {}, {}, 0644, int64_t{1} << 30}},
                              int64_t{1} << 20);
    ASSERT_TRUE(bomb);
    EXPECT_EQ(bomb->kind(), UpdateInstallError::Kind::extractFailed);
    // The cap named in the message is eight times the claimed archive size: 8 x 1,048,576 =
    // 8,388,608.
    EXPECT_NE(bomb->message().find("8388608"), std::string::npos) << bomb->message();
    EXPECT_FALSE(fs::exists(expanded));

    writeZip(archive, {kApp, kProgram, {"Dravik.app/b", ZipEntry::file, "b"}});
    // Exactly as many as the archive has, so the cap itself is still allowed; the folders implied
    // by kProgram's path are not counted.
    UpdateInstaller::ExpansionLimits three{.maxBytes = 1 << 20, .maxEntries = 3};
    EXPECT_NO_THROW(UpdateInstaller::checkArchive(archive, three));
    three.maxEntries = 2;
    EXPECT_THROW(UpdateInstaller::checkArchive(archive, three), UpdateInstallError);

    struct Case {
        std::optional<int64_t> bytes;
        int64_t maxBytes;
    };
    const int64_t fourGiB = int64_t{4} << 30;
    // The cap is eight times the archive size, but at most 4 GiB: 1 MiB gives 8 MiB, while 1 GiB
    // would give 8 and is cut to 4. The largest int64 must reach the ceiling without overflowing,
    // and a known size of 0 gives 0, unlike an unknown size.
    const Case cases[] = {{std::nullopt, fourGiB},
                          {1 << 20, 8 << 20},
                          {int64_t{1} << 30, fourGiB},
                          {std::numeric_limits<int64_t>::max(), fourGiB},
                          {0, 0}};
    for (const auto& item : cases) {
        auto limits = UpdateInstaller::ExpansionLimits::forArchive(item.bytes);
        EXPECT_EQ(limits.maxBytes, item.maxBytes);
        EXPECT_EQ(limits.maxEntries, 100'000);
    }
}

TEST_F(ExpansionTest, OneApplicationAtTheTop) {
    auto two = expandFailure({kApp, kProgram, {"Other.app", ZipEntry::folder, {}, {}, 0755}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->kind(), UpdateInstallError::Kind::noAppInArchive);

    fs::remove_all(expanded);
    // An application one folder down does not count; only the top level is searched.
    auto nested = expandFailure(
        {{"release", ZipEntry::folder, {}, {}, 0755}, {"release/Dravik.app", ZipEntry::folder}});
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->kind(), UpdateInstallError::Kind::noAppInArchive);

    fs::remove_all(expanded);
    // A plain file passes because this step goes by the name ending in .app and does not ask for a
    // folder.
    auto plainFile = expandFailure({{"X.app", ZipEntry::file, "not a bundle"}});
    EXPECT_FALSE(plainFile);
    EXPECT_EQ(UpdateInstaller::expand(archive, expanded, {}), expanded / "X.app");
}

TEST_F(ExpansionTest, TheToolsLastLineAndOtherFormats) {
    // Passes the entry check, but the tool cannot put a folder below a file.
    auto failure = expandFailure({{"f", ZipEntry::file, "x"}, {"f/g", ZipEntry::file, "y"}});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UpdateInstallError::Kind::extractFailed);
    // The tool may print several lines, but the message must be a single one that still names the
    // entry at fault.
    EXPECT_EQ(failure->message().find('\n'), std::string::npos) << failure->message();
    EXPECT_NE(failure->message().find("f/g"), std::string::npos) << failure->message();

    // The file keeps its .zip name, so the refusal has to come from the content.
    writeZip(archive, {kApp, kProgram}, /*asTar=*/true);
    EXPECT_THROW(UpdateInstaller::checkArchive(archive, {}), UpdateInstallError);
    // Starting with the letters PK is not enough to count as a zip.
    writeText(archive, "PK but not really a zip");
    EXPECT_THROW(UpdateInstaller::checkArchive(archive, {}), UpdateInstallError);
}

} // namespace
