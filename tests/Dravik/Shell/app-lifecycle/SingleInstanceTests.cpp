// The first start makes the data folder, and makes it its owner's alone whatever the umask. A data folder
// whose path does not fit a socket gets its socket in a short folder of the user's own, never in a shared one
// where another user could take the name first.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Shell/SingleInstance.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, TheFirstStartMakesThePrivateDataFolderWhateverTheUmask) {
    for (mode_t mask : {0000, 0002, 0022}) {
        SCOPED_TRACE(mask);
        quarntest::TempDir dir;
        auto folder = dir / "share/dravik";
        mode_t before = ::umask(mask);
        dravik::SingleInstance::Outcome outcome;
        {
            dravik::SingleInstance instance(folder);
            outcome = instance.claim(nullptr);
        }
        ::umask(before);
        EXPECT_EQ(outcome, dravik::SingleInstance::Outcome::primary);
        for (const auto& made : {folder, folder.parent_path()}) {
            struct stat info {};
            ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
        }
    }
}

// Sets or clears a variable for the scope's lifetime.
class VariableScope {
  public:
    VariableScope(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~VariableScope() {
        if (before_) {
            ::setenv(name_, before_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> before_;
};

struct RuntimeCase {
    const char* name;
    // Lays out `base` and says where XDG_RUNTIME_DIR points (absent: not set).
    std::function<std::optional<std::string>(const fs::path& base)> layOut;
    // The folder the socket goes in, below `base` (an absolute path stays as it is); absent when the start
    // must refuse.
    std::optional<std::string> socketFolder;
    // How the first and the second start spell the data folder, below `base`; both the same long path
    // when absent.
    std::function<std::pair<fs::path, fs::path>(const fs::path& base)> spellings = nullptr;
    // Where TMPDIR points, below `base`; `base` itself when empty.
    std::string temporary = {};
};

void PrintTo(const RuntimeCase& c, std::ostream* os) {
    *os << c.name;
}

class RuntimeFolderTest : public testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeFolderTest, ALongDataFolderPathPutsTheSocketOnlyInAPrivateFolder) {
    const auto& c = GetParam();
    apptest::application();
    // The rows' folders are as short or as long as each row says, whatever the TMPDIR the suite runs under.
    quarntest::TempDir base("/tmp");
    const auto runtime = c.layOut(base.path());
    VariableScope runtimeScope("XDG_RUNTIME_DIR", runtime);
    VariableScope tempScope("TMPDIR", (base.path() / c.temporary).string());
    fs::path data = base.path() / std::string(110, 'd') / "Dravik";
    fs::path again = data;
    if (c.spellings) std::tie(data, again) = c.spellings(base.path());

    dravik::SingleInstance first(data);
    int activations = 0;
    EXPECT_EQ(first.claim([&] { ++activations; }), dravik::SingleInstance::Outcome::primary);

    // A second start asks the first from another thread while this one serves.
    std::atomic<bool> asked = false;
    std::optional<dravik::SingleInstance::Outcome> outcome;
    std::optional<std::string> problem;
    std::thread second([&] {
        dravik::SingleInstance instance(again);
        outcome = instance.claim(nullptr);
        problem = instance.socketProblem();
        asked = true;
    });
    apptest::spinUntil([&] { return asked.load(); });
    second.join();

    if (c.socketFolder) {
        const fs::path folder = base.path() / *c.socketFolder;
        EXPECT_EQ(fs::path(dravik::SingleInstance::socketName(data).toStdString()).parent_path(), folder);
        EXPECT_EQ(dravik::SingleInstance::socketName(again), dravik::SingleInstance::socketName(data));
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(first.socketProblem(), std::nullopt);
        EXPECT_EQ(outcome, dravik::SingleInstance::Outcome::forwarded);
        apptest::spinUntil([&] { return activations == 1; });
        EXPECT_EQ(activations, 1);
        return;
    }
    EXPECT_THROW(dravik::SingleInstance::socketName(data), quarn::QuarnError);
    ASSERT_TRUE(first.socketProblem());
    EXPECT_NE(first.socketProblem()->find("단일 실행 소켓을 둘 폴더"), std::string::npos)
        << *first.socketProblem();
    // Never "forwarded": the second start must not exit as though it had brought the first forward.
    EXPECT_EQ(outcome, dravik::SingleInstance::Outcome::unreachable);
    EXPECT_EQ(problem, first.socketProblem());
    EXPECT_EQ(activations, 0);
}

std::string privateName() {
    return "dravik-instance-" + std::to_string(::getuid());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeFolderTest,
    testing::Values(RuntimeCase{"theUsersRuntimeFolder",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / "run");
                                    fs::permissions(base / "run", fs::perms::owner_all);
                                    return (base / "run").string();
                                },
                                "run"},
                    RuntimeCase{"aPrivateFolderInTheTemporaryFolder",
                                [](const fs::path&) -> std::optional<std::string> { return std::nullopt; },
                                privateName()},
                    // Too long for the socket's path, as a CI runner's work folder may be: the system's own
                    // temporary folder takes the private folder.
                    RuntimeCase{"aLongTemporaryFolder",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / std::string(60, 't'));
                                    return std::nullopt;
                                },
                                "/tmp/" + privateName(), nullptr, std::string(60, 't')},
                    RuntimeCase{"aRuntimeFolderTooLongForTheSocket",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    const fs::path run = base / std::string(60, 'r');
                                    fs::create_directory(run);
                                    fs::permissions(run, fs::perms::owner_all);
                                    return run.string();
                                },
                                privateName()},
                    RuntimeCase{"aRuntimeFolderOthersMayEnter",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / "run");
                                    fs::permissions(base / "run", fs::perms(0755));
                                    return (base / "run").string();
                                },
                                std::nullopt},
                    RuntimeCase{"aMissingRuntimeFolder",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    return (base / "gone").string();
                                },
                                std::nullopt},
                    RuntimeCase{"aTemporaryFolderTakenOpen",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / privateName());
                                    fs::permissions(base / privateName(), fs::perms(0777));
                                    return std::nullopt;
                                },
                                std::nullopt},
                    // One folder reached by a short path and by a long one through a link: one socket.
                    RuntimeCase{"aLongLinkToAShortFolder",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / "run");
                                    fs::permissions(base / "run", fs::perms::owner_all);
                                    return (base / "run").string();
                                },
                                "short",
                                [](const fs::path& base) {
                                    const fs::path link = base / std::string(110, 'l');
                                    fs::create_directory_symlink(base / "short", link);
                                    return std::pair{base / "short", link};
                                }},
                    RuntimeCase{"aLinkInThePrivateFolder'sPlace",
                                [](const fs::path& base) -> std::optional<std::string> {
                                    fs::create_directory(base / "elsewhere");
                                    fs::permissions(base / "elsewhere", fs::perms::owner_all);
                                    fs::create_directory_symlink(base / "elsewhere", base / privateName());
                                    return std::nullopt;
                                },
                                std::nullopt}),
    [](const testing::TestParamInfo<RuntimeCase>& info) {
        std::string name;
        for (const char* at = info.param.name; *at; ++at)
            if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
        return name;
    });

} // namespace
