#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Dravik/Model/App/DirectorySize.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t mebibyte = 1 << 20;

void writeBytes(const fs::path& file, int64_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(4096, 'x');
    for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The allocated bytes of everything below `root`, each path once, by the standard library's own walk.
int64_t allocatedByPath(const fs::path& root) {
    int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) == 0) total += static_cast<int64_t>(info.st_blocks) * 512;
    }
    return total;
}

} // namespace

TEST(DirectorySizeTest, SumsAllocatedBytesOfFilesAndFolders) {
    quarntest::TempDir temp;
    writeBytes(temp / "a.bin", mebibyte);
    writeBytes(temp / "sub/deeper/b.bin", 2 * mebibyte);
    writeBytes(temp / ".hidden", 4096);
    int64_t size = dravik::directorySize(temp.path());
    EXPECT_GE(size, 3 * mebibyte + 4096);
    EXPECT_EQ(size, allocatedByPath(temp.path()));
}

TEST(DirectorySizeTest, MissingOrNotAFolderCountsNothing) {
    quarntest::TempDir temp;
    EXPECT_EQ(dravik::directorySize(temp / "missing"), 0);
    writeBytes(temp / "file", mebibyte);
    EXPECT_EQ(dravik::directorySize(temp / "file"), 0);
    fs::create_directory(temp / "empty");
    EXPECT_EQ(dravik::directorySize(temp / "empty"), 0);
}

TEST(DirectorySizeTest, LinksAreNeverFollowedAndHardLinksCountOnce) {
    quarntest::TempDir temp;
    fs::path root = temp / "root";
    writeBytes(root / "model.bin", 4 * mebibyte);
    fs::create_directories(root / "sub");
    int64_t before = dravik::directorySize(root);

    // A loop of two links, a link up to the root, a link to the file and a second name of it.
    fs::create_symlink("loop-b", root / "sub/loop-a");
    fs::create_symlink("loop-a", root / "sub/loop-b");
    fs::create_symlink("../..", root / "sub/up");
    fs::create_symlink(root, root / "sub/absolute-root");
    fs::create_symlink("../model.bin", root / "sub/model-link");
    fs::create_hard_link(root / "model.bin", root / "sub/model-again.bin");
    int64_t after = dravik::directorySize(root);
    // Only the links' own entries may add a block each; the model is never counted twice.
    EXPECT_GE(after, before);
    EXPECT_LT(after, before + 5 * 4096);
}

TEST(DirectorySizeTest, UnreadableFolderCountsNothingBelowIt) {
    quarntest::TempDir temp;
    fs::path root = temp / "root";
    writeBytes(root / "secret/inside.bin", 2 * mebibyte);
    writeBytes(root / "open.bin", mebibyte);
    fs::permissions(temp.path(), fs::perms::all);
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "open.bin", fs::perms::all);
    fs::permissions(root / "secret", fs::perms::none);
    // Whoever may read anything (root) walks as an ordinary user in a child process.
    bool privileged = geteuid() == 0;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (privileged && setresuid(65534, 65534, 65534) != 0) _exit(3);
        int64_t size = dravik::directorySize(root);
        int64_t unreadable = dravik::directorySize(root / "secret");
        // The open file and the two folders' own blocks; nothing inside the closed one.
        bool ok = size >= mebibyte && size < mebibyte + 3 * 8192 && unreadable == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(root / "secret", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DirectorySizeTest, CancelledWalkStops) {
    quarntest::TempDir temp;
    for (int index = 0; index < 2000; ++index)
        writeBytes(temp / ("f" + std::to_string(index)), 4096);
    quarn::CancelToken token;
    token.cancel();
    EXPECT_LT(dravik::directorySize(temp.path(), token), dravik::directorySize(temp.path()));
}
