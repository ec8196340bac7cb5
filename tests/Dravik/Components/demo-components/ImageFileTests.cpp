/*
 * Checks how an image file is identified and opened. A version is the modification time in
 * nanoseconds plus the size, and the cache key joins it to the path, so a rewritten file gets
 * another key. Opening takes regular files only, also through a link.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "Dravik/Model/App/ImageFile.h"
#include "common/TempDir.h"

using dravik::ImageFileVersion;
using dravik::OpenImageFile;

namespace {

void setFileModified(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both are set alike.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

} // namespace

TEST(ImageFileTest, KeyHoldsNanosecondsAndSize) {
    EXPECT_EQ(dravik::imageCacheKey("/p/사진.png", {1'700'000'000'123'456'789, 2253}),
              "/p/사진.png#1700000000123456789#2253");

    quarntest::TempDir folder;
    const auto file = folder / "a.png";
    quarntest::writeFile(file, "12345");
    setFileModified(file, 1'700'000'000, 100'000'000);
    auto first = dravik::imageFileVersion(file);
    ASSERT_TRUE(first);
    // 1,700,000,000 s and 100,000,000 ns make one number of nanoseconds; 5 is the length of
    // "12345".
    EXPECT_EQ(*first, (ImageFileVersion{1'700'000'000'100'000'000, 5}));
    // Rewritten within the same second: another version.
    setFileModified(file, 1'700'000'000, 600'000'000);
    EXPECT_NE(dravik::imageCacheKey(file, *dravik::imageFileVersion(file)),
              dravik::imageCacheKey(file, *first));
    // The same time to the nanosecond but another size: another version too.
    quarntest::writeFile(file, "123456");
    // Writing moved the time, so it is put back: only the size, now 6 instead of 5, is left to
    // tell the versions apart.
    setFileModified(file, 1'700'000'000, 100'000'000);
    EXPECT_NE(*dravik::imageFileVersion(file), *first);
}

TEST(ImageFileTest, OnlyRegularFilesOpen) {
    quarntest::TempDir folder;
    const auto file = folder / "a.png";
    quarntest::writeFile(file, "12345");
    std::filesystem::create_symlink(file, folder / "link.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.png");

    auto opened = OpenImageFile::open(folder / "link.png");
    ASSERT_TRUE(opened);
    // The size of the file the link points to, not of the link itself.
    EXPECT_EQ(opened->version().size, 5);
    EXPECT_GE(opened->descriptor(), 0);
    // A FIFO without a writer would block a plain open for ever.
    for (const char* name : {"pipe.png", "folder.png", "missing.png"}) {
        EXPECT_FALSE(OpenImageFile::open(folder / name)) << name;
        EXPECT_FALSE(dravik::imageFileVersion(folder / name)) << name;
    }
    // A character device, which never comes to an end when read.
    EXPECT_FALSE(OpenImageFile::open("/dev/zero"));
}
