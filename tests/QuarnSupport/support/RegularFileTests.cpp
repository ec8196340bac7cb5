/*
 * Works on real files in a temporary folder to check reads that accept only regular files up to a
 * size limit, and writes that leave either the old content or the complete new one. A write fills
 * a temporary beside the target and puts it in place as the last step, so the tests look at the
 * folder's entries as well as at the target. Error texts are compared word for word, because they
 * name the file to the user. The closing test covers control characters in text.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"
#include "common/SocketFile.h"
#include "common/TempDir.h"

using namespace quarn;
using quarntest::TempDir;

namespace {

// Turns the outcome into text that a table can compare. Only QuarnError is caught; an exception of
// another type fails the test.
std::string failureOf(const std::filesystem::path& file, size_t limit) {
    try {
        readRegularFile(file, limit);
        return "(no error)";
    } catch (const QuarnError& error) {
        return error.message;
    }
}

// The particle depends on how the path's end is read aloud, and a temporary path is not known
// beforehand, so the expected text is built by the same helper.
std::string notRegular(const std::filesystem::path& file) {
    return withParticle(file.string(), Particle::topic) + " 일반 파일이 아니다";
}

TEST(RegularFile, ReadsSmallRegularFilesWhole) {
    TempDir dir;
    quarntest::writeFile(dir / "a", "12345");
    // The limit is inclusive: five bytes pass a limit of 5, and an empty file passes a limit of 0.
    EXPECT_EQ(readRegularFile(dir / "a", 5), "12345");
    quarntest::writeFile(dir / "empty", "");
    EXPECT_EQ(readRegularFile(dir / "empty", 0), "");
    std::filesystem::create_symlink(dir / "a", dir / "link");
    EXPECT_EQ(readRegularFile(dir / "link", 5), "12345");
    // Files under /proc report no size; the limit still holds while reading.
    EXPECT_TRUE(readRegularFileIfPossible("/proc/self/status", FileLimit::small));
    EXPECT_FALSE(readRegularFileIfPossible("/proc/self/status", 10));
}

TEST(RegularFile, RefusesEverythingElseNamingTheFile) {
    TempDir dir;
    quarntest::writeFile(dir / "six", "123456");
    // A plain open of a FIFO for reading waits for a writer, so a reader that did not guard
    // against it would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Links are followed, so the kind that counts is that of the endless device behind this one.
    std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
    quarntest::makeSocketFile(dir / "socket");

    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "missing", (dir / "missing").string() + " 파일이 없다"},
        {dir / "six", (dir / "six").string() + " 파일이 너무 크다 (최대 5바이트)"},
        {dir.path(), notRegular(dir.path())},
        {dir / "fifo", notRegular(dir / "fifo")},
        {dir / "zero-link", notRegular(dir / "zero-link")},
        {dir / "socket", notRegular(dir / "socket")},
        {"/dev/zero", "/dev/zero는 일반 파일이 아니다"},
        {"/dev/null", "/dev/null은 일반 파일이 아니다"},
        {(dir / "six") / "below",
         (dir / "six" / "below").string() + " 파일을 읽을 수 없다: 경로 중간에 폴더가 아닌 것이 있다"},
    };
    for (const auto& [file, message] : cases) {
        EXPECT_EQ(failureOf(file, 5), message);
        EXPECT_FALSE(readRegularFileIfPossible(file, 5)) << file;
    }
    // The same file passes under a larger limit, so its size alone caused the refusal above.
    EXPECT_EQ(failureOf(dir / "six", 1'000'000), "(no error)");
}

TEST(AtomicWrite, NewFilesNeverReplaceWhatIsThere) {
    TempDir dir;
    writeNewFile(dir / "key", "secret", 0600);
    EXPECT_EQ(quarntest::readFile(dir / "key"), "secret");
    struct stat status {};
    ASSERT_EQ(::stat((dir / "key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_THROW(writeNewFile(dir / "key", "other"), std::filesystem::filesystem_error);
    EXPECT_EQ(quarntest::readFile(dir / "key"), "secret");
    // A dangling link counts as taken, so nothing is written through it.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_THROW(writeNewFile(dir / "dangling", "x"), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    // No temporary files are left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The two are the key and the dangling link.
    EXPECT_EQ(entries, 2u);

    writeAtomically(dir / "key", "replaced");
    EXPECT_EQ(quarntest::readFile(dir / "key"), "replaced");
}

TEST(AtomicWrite, TemporaryBesideAppearsOnlyWhenCommitted) {
    TempDir dir;
    writeAtomically(dir / "take.m4a", "old");
    std::filesystem::path abandoned;
    {
        TemporaryBeside temporary(dir / "take.m4a");
        abandoned = temporary.path();
        // A rename cannot cross file systems, so the temporary has to be in the target's own
        // folder.
        EXPECT_EQ(abandoned.parent_path(), dir.path());
        ASSERT_TRUE(writeAll(temporary.descriptor(), "half"));
    } // a writer that fails midway leaves nothing behind
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_EQ(quarntest::readFile(dir / "take.m4a"), "old");

    {
        // Filled by path, as an encoder that opens the file itself does.
        TemporaryBeside temporary(dir / "take.m4a", 0600);
        quarntest::writeFile(temporary.path(), "new");
        temporary.commit();
        // Once committed, the temporary no longer has a path of its own, and leaving the scope
        // must not remove the new file.
        EXPECT_TRUE(temporary.path().empty());
    }
    EXPECT_EQ(quarntest::readFile(dir / "take.m4a"), "new");
    struct stat status {};
    ASSERT_EQ(::stat((dir / "take.m4a").c_str(), &status), 0);
    // The target takes the mode given to the temporary.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    TemporaryBeside late(dir / "take.m4a");
    // Unlike commit, this refuses a name already taken and leaves the old file as it was.
    EXPECT_THROW(late.commitNew(), std::filesystem::filesystem_error);
    EXPECT_EQ(quarntest::readFile(dir / "take.m4a"), "new");
}

// A write that fails on its way to the disk (here a file-size limit, as a full disk would) names the file
// being saved, never the hidden temporary, and leaves the old file and nothing else.
TEST(AtomicWrite, AFailedWriteNamesTheFileBeingSaved) {
    TempDir dir;
    const auto target = dir / "리포트.pdf";
    writeAtomically(target, "old");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 1024;
    // Going over the limit raises SIGXFSZ, which by default kills the process; ignored, it lets
    // the write fail with an error instead. Only the soft limit is lowered, so it can be raised
    // again afterwards.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string described;
    std::filesystem::path named;
    // The limit holds for the whole process, so the outcome is only stored here and checked once
    // the limit and the signal handler are back. The 65536 bytes go well past the 1024 allowed.
    try {
        writeAtomically(target, std::string(64 * 1024, 'x'));
    } catch (const std::filesystem::filesystem_error& error) {
        named = error.path1();
        described = QuarnError::describe(error);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(named, target);
    EXPECT_EQ(described, target.string() + ": 파일이 너무 크다");
    EXPECT_EQ(quarntest::readFile(target), "old");
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path(), target);
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(Unicode, ControlCharacters) {
    EXPECT_FALSE(Unicode::hasControlCharacters("모델 Qwen3.5 9B · 설명 — «x»"));
    EXPECT_FALSE(Unicode::hasControlCharacters(""));
    // Covers the ASCII controls, DEL and the range U+0080 to U+009F, whose members take two bytes
    // in UTF-8: "\xc2\x9b" is U+009B. U+00A0 lies just past that range and is allowed. The
    // explicit length 3 keeps the text from ending at its NUL, and the split literal keeps "31"
    // out of the hex escape.
    for (std::string text : {std::string("a\nb"), std::string("\t"), std::string("a\x1b[2J"),
                             std::string("\x7f"), std::string("a\0b", 3),
                             std::string("\xc2\x9b"
                                         "31m"),
                             std::string("\xc2\x85")}) {
        EXPECT_TRUE(Unicode::hasControlCharacters(text)) << text;
    }
    EXPECT_FALSE(Unicode::hasControlCharacters("\xc2\xa0")); // no-break space
}

} // namespace
