// A program's scratch folder goes when the program ends; a start removes those whose program ended
// without removing its own, and never one whose program still lives.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Voice/ScratchFolder.h"
#include "common/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Marks the one line of the child's output that matters, because gtest prints its own lines to the
// same stream. The disabled test prints it and the constructor's callback strips it, so both sides
// must keep using this constant.
constexpr std::string_view kSaid = "scratch folder: ";

// This test program again, as a program that makes its scratch folder in `base`, says where, and ends when
// its input does.
class ScratchUser {
  public:
    // Starts the child at once and returns without waiting for its folder; folder() does the
    // waiting.
    explicit ScratchUser(const fs::path& base) {
        quarn::Environment environment;
        // The whole environment of this process is copied first, so that the child differs from it
        // only in XDG_RUNTIME_DIR.
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            // Splits at the first equals sign, since a value may hold more of them: "A=b=c" gives
            // the name "A" and the value "b=c". An entry without one is left out.
            auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        environment["XDG_RUNTIME_DIR"] = base.string();
        quarn::ChildProcess::Options options;
        options.environment = environment;
        options.pipeInput = true;
        // The link /proc/self/exe is resolved here, in the parent, so it names this very test
        // binary. The filter picks the single test that plays the program, and the second flag is
        // needed because gtest skips names that begin with DISABLED_.
        child_ = std::make_unique<quarn::ChildProcess>(
            "scratch user", fs::read_symlink("/proc/self/exe"),
            std::vector<std::string>{"--gtest_filter=ScratchFolderUser.DISABLED_MakesItsFolderAndWaits",
                                     "--gtest_also_run_disabled_tests"},
            options);
        child_->start([this](const std::string& line) {
            if (!line.starts_with(kSaid)) return;
            std::lock_guard guard(mutex_);
            // Set under the mutex that folder() waits with, then announced. From "scratch folder:
            // /tmp/x" the 16 characters of the prefix are cut, which leaves "/tmp/x".
            folder_ = line.substr(kSaid.size());
            said_.notify_all();
        });
    }
    // A test that leaves early through a failed ASSERT has not called end(), and its child would
    // still be waiting for input, so it is killed here. After end() or kill() there is nothing
    // left to do.
    ~ScratchUser() {
        if (child_->isRunning()) kill();
    }

    // Blocks until the child has named its folder, for at most 30 seconds. On a timeout the path
    // is empty, so callers check for that before they use it.
    fs::path folder() {
        std::unique_lock guard(mutex_);
        // The predicate is tested before the first wait, so a line that arrived before this call
        // is not missed.
        said_.wait_for(guard, std::chrono::seconds(30), [this] { return folder_.has_value(); });
        return folder_.value_or(fs::path());
    }
    // Its input ends, so it returns from main as every program does.
    int end() {
        // Closing the input must come first: the child reads until its input ends, and waiting for
        // it with the pipe still open would never return.
        child_->closeInput();
        return child_->waitForExit();
    }
    // Ended without a chance to remove anything.
    void kill() {
        ::kill(child_->pid(), SIGKILL);
        // Waiting makes sure the process is really gone when kill() returns, so a program started
        // next finds an owner that has ended.
        child_->waitForExit();
    }

  private:
    std::unique_ptr<quarn::ChildProcess> child_;
    std::mutex mutex_;
    std::condition_variable said_;
    // Stays unset until the child's line arrives; that is the condition folder() waits for.
    std::optional<fs::path> folder_;
};

// Runs only inside the child. It is disabled because an ordinary test run would otherwise stop
// here, reading standard input.
TEST(ScratchFolderUser, DISABLED_MakesItsFolderAndWaits) {
    // The flush by std::endl matters: output to a pipe is buffered, and without it the parent
    // would not see the line while the child sits in the loop below.
    std::cout << kSaid << vel::ScratchFolder::ofThisProgram().string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
}

// Reads the folder's state while the child still lives, then ends the child and expects the folder
// to be gone.
TEST(ScratchFolder, ThePrivateFolderGoesWhenItsProgramEnds) {
    quarntest::TempDir base;
    ScratchUser user(base.path());
    const auto folder = user.folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), base.path());
    struct stat info {};
    // lstat does not follow links, so a link to a directory would fail the check below.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type and special bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(folder / vel::ScratchFolder::ownerFileName));

    EXPECT_EQ(user.end(), 0);
    EXPECT_FALSE(fs::exists(folder));
}

// A base named by a file says so: XDG_RUNTIME_DIR, or TMPDIR when that is unset.
TEST(ScratchFolder, ABaseThatIsAFileSaysSo) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "afile", "");
    // Here the folder is asked for in this process, not in a child, so the real environment is
    // changed and has to be put back in each round.
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        std::map<std::string, std::optional<std::string>> before;
        // Both variables are saved and unset before one is set, so in the TMPDIR round no
        // XDG_RUNTIME_DIR can take precedence. An unset variable is kept as nullopt, apart from
        // one that is set but empty.
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* value = std::getenv(name);
            before[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv(variable, (dir / "afile").c_str(), 1);
        // Stays in place if nothing is thrown, so the comparison below fails with a readable text.
        std::string message = "(nothing thrown)";
        try {
            vel::ScratchFolder::ofThisProgram();
        } catch (const quarn::QuarnError& error) {
            message = error.message;
        }
        // Restored before the check, so the next round and later tests start from the original
        // values.
        for (const auto& [name, value] : before) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        EXPECT_EQ(message, "임시 폴더를 만들지 못했다: " + (dir / "afile").string() + ": 폴더가 아니다")
            << variable;
    }
}

// One row of the sweep table: what lies in the base before a program starts, and whether that
// start must remove it.
struct Leftover {
    const char* name;
    // Puts something in `base` and returns its path; programs it keeps running go into `running`.
    std::function<fs::path(const fs::path& base, std::vector<std::unique_ptr<ScratchUser>>& running)> make;
    // True only for the killed program's folder; every other row must survive the start.
    bool removed;
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Leftover& c, std::ostream* os) {
    *os << c.name;
}

class ScratchSweepTest : public testing::TestWithParam<Leftover> {};

// Puts the leftover in place, starts a second program on the same base, and looks at the leftover
// once that program has named its own folder.
TEST_P(ScratchSweepTest, AStartRemovesOnlyTheFoldersOfEndedPrograms) {
    const auto& c = GetParam();
    quarntest::TempDir base;
    std::vector<std::unique_ptr<ScratchUser>> running;
    const fs::path leftover = c.make(base.path(), running);
    // symlink_status looks at the entry itself, so a link would count as present even if its
    // target were missing. This check keeps a row from passing because its leftover was never
    // made.
    ASSERT_TRUE(fs::exists(fs::symlink_status(leftover))) << leftover;

    ScratchUser next(base.path());
    const auto own = next.folder();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), !c.removed) << leftover;
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_EQ(next.end(), 0);
    // A live program's folder goes with it.
    for (auto& user : running)
        EXPECT_EQ(user->end(), 0);
    EXPECT_FALSE(fs::exists(own));
}

INSTANTIATE_TEST_SUITE_P(Table, ScratchSweepTest,
                         testing::Values(Leftover{"aKilledProgramsFolder",
                                                  [](const fs::path& base, auto&) {
                                                      ScratchUser user(base);
                                                      auto folder = user.folder();
                                                      // The folder was named before the kill, and SIGKILL
                                                      // leaves the child no chance to clean up, so the
                                                      // folder stays behind with an ended owner.
                                                      user.kill();
                                                      return folder;
                                                  },
                                                  true},
                                         Leftover{"aLiveProgramsFolder",
                                                  [](const fs::path& base, auto& running) {
                                                      // Handed to the test's list because a local user
                                                      // would be killed by its destructor on return, and
                                                      // the row needs a program that still lives.
                                                      running.push_back(std::make_unique<ScratchUser>(base));
                                                      return running.back()->folder();
                                                  },
                                                  false},
                                         Leftover{"aFolderWithoutAnOwnerFile",
                                                  [](const fs::path& base, auto&) {
                                                      // Without an owner file nothing shows that the owner
                                                      // has ended, so the folder has to stay.
                                                      fs::create_directory(base / "dravik-abc123");
                                                      return base / "dravik-abc123";
                                                  },
                                                  false},
                                         Leftover{"anOwnerFileThatIsALink",
                                                  [](const fs::path& base, auto&) {
                                                      quarntest::writeFile(base / "elsewhere", "");
                                                      fs::create_directory(base / "dravik-lnk123");
                                                      // The owner file's name is there, but as a link to a
                                                      // file outside the folder; such a folder must be
                                                      // left alone.
                                                      fs::create_symlink(base / "elsewhere",
                                                                         base / "dravik-lnk123" / ".owner");
                                                      return base / "dravik-lnk123";
                                                  },
                                                  false},
                                         Leftover{"aFileByThatName",
                                                  [](const fs::path& base, auto&) {
                                                      // The name begins like the folders above, but the
                                                      // entry is a plain file.
                                                      quarntest::writeFile(base / "dravik-zzz999", "");
                                                      return base / "dravik-zzz999";
                                                  },
                                                  false},
                                         Leftover{"aFolderOfAnotherName",
                                                  [](const fs::path& base, auto&) {
                                                      // This folder does have an owner file that no
                                                      // program here holds, so its name is what must keep
                                                      // it from being swept.
                                                      quarntest::writeFile(
                                                          base / "dravik-instance-1" / ".owner", "");
                                                      return base / "dravik-instance-1";
                                                  },
                                                  false}),
                         [](const testing::TestParamInfo<Leftover>& info) { return info.param.name; });

} // namespace
