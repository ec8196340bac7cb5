#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "ModelStoreTestSupport.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "common/Eventually.h"
#include "common/OpenFiles.h"

namespace modelstoretest {
namespace {

using namespace quarn;
using HuggingFace::RepoFile;

using Reports = std::vector<std::pair<int64_t, int64_t>>;

// A progress callback that keeps what it hears.
struct ProgressLog {
    // The callback can run on a spawned task's thread, so reports is touched under this lock
    // alone.
    std::mutex mutex;
    Reports reports;
    ModelStore::Progress callback() {
        // Captures this, so the log has to outlive the ensure call that was given the callback.
        return [this](int64_t done, int64_t total) {
            std::lock_guard lock(mutex);
            reports.emplace_back(done, total);
        };
    }
    Reports taken() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

std::string hubBytes(size_t count, char fill) {
    return std::string(count, fill);
}

TEST_F(ModelStoreTest, EnsureDownloadsTheVisibleFilesAndWritesTheRecordLast) {
    hub.addRepo("org/model", {{".gitattributes", "*.bin lfs\n", false},
                              {"README.md", "# model\n", false},
                              {"sub/weights.bin", hubBytes(1000, 'w'), true}});
    auto folder = ModelStore::ensure("org/model");
    // The empty last component makes the expected path end in a separator, as the path from ensure
    // does.
    EXPECT_EQ(folder, root / "models" / "org--model" / "");
    EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{".complete", "README.md", "sub/weights.bin"}));
    EXPECT_EQ(quarntest::readFile(folder / "sub" / "weights.bin"), hubBytes(1000, 'w'));
    EXPECT_EQ(hub.fileRequests("org/model", ".gitattributes"), 0u);

    auto record = ModelStore::completion("org/model");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->repo, "org/model");
    EXPECT_EQ(record->files, 2);
    // README.md has 8 bytes with its newline and the weights 1000; the skipped .gitattributes adds
    // nothing.
    EXPECT_EQ(record->bytes, 1008);
    EXPECT_TRUE(ModelStore::isComplete("org/model"));
    // The lock file stays after the download. It lies beside the repository folder, not in it,
    // which is why the listing above does not show it.
    EXPECT_TRUE(fs::exists(models() / ".org--model.lock"));

    // Complete: nothing more is asked of the hub.
    EXPECT_EQ(ModelStore::ensure("org/model"), folder);
    EXPECT_EQ(hub.listingRequests("org/model"), 1u);
    EXPECT_EQ(hub.fileRequests(), 2u);
}

TEST_F(ModelStoreTest, AGivenListIsFetchedAsItIs) {
    hub.addRepo("org/model", {{".gitattributes", "x", false}, {"README.md", "y", false}});
    // A list from the caller takes the place of the hub's listing and of the filter on hidden
    // files, so .gitattributes is stored and README.md is not.
    ModelStore::ensure("org/model", ModelStore::Files{{".gitattributes", 1, std::nullopt}});
    EXPECT_EQ(hub.listingRequests("org/model"), 0u);
    EXPECT_EQ(filesUnder(models() / "org--model"), (std::vector<std::string>{".complete", ".gitattributes"}));
}

TEST_F(ModelStoreTest, AnEmptyRepositoryIsCompleteWithoutProgress) {
    hub.addRepo("org/empty", {});
    ProgressLog progress;
    ModelStore::ensure("org/empty", std::nullopt, progress.callback());
    auto record = ModelStore::completion("org/empty");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->files, 0);
    EXPECT_EQ(record->bytes, 0);
    // With no bytes to count the callback is not called at all, not even with 0 of 0.
    EXPECT_TRUE(progress.taken().empty());
}

TEST_F(ModelStoreTest, ProgressCountsBytesAcrossFiles) {
    hub.addRepo("org/three", {{"a", hubBytes(10, 'a')}, {"b", hubBytes(20, 'b')}, {"c", hubBytes(30, 'c')}});
    ProgressLog progress;
    ModelStore::ensure("org/three", std::nullopt, progress.callback());
    auto reports = progress.taken();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{60, 60}));
    // The running totals at the file ends: 10, then 10 + 20 = 30, then 30 + 30 = 60. Searching for
    // them leaves room for further reports in the middle of a file.
    for (auto expected : {Reports::value_type{10, 60}, {30, 60}, {60, 60}})
        EXPECT_NE(std::find(reports.begin(), reports.end(), expected), reports.end()) << expected.first;
    for (size_t index = 0; index < reports.size(); ++index) {
        EXPECT_EQ(reports[index].second, 60);
        if (index > 0) {
            // Strictly greater, so the same total must not be reported twice, for instance at the
            // end of one file and the start of the next.
            EXPECT_GT(reports[index].first, reports[index - 1].first);
        }
    }
}

TEST_F(ModelStoreTest, TheSpaceCheckAsksForATenthMoreThanIsMissing) {
    hub.addRepo("org/big", {{"weights.bin", hubBytes(1000, 'x')}});
    // 1000 missing bytes and a tenth make 1100, so this is one byte short.
    setFreeSpace(1099);
    try {
        ModelStore::ensure("org/big");
        FAIL() << "no space check";
    } catch (const Downloader::Failure& failure) {
        EXPECT_EQ(failure, Downloader::Failure(Downloader::Failure::NotEnoughSpace{1100, 1099}));
    }
    // The sizes come from the listing, so the check can fail before the first file is requested.
    EXPECT_EQ(hub.fileRequests(), 0u);
    EXPECT_EQ(filesUnder(models() / "org--big"), std::vector<std::string>{});

    // Exactly the amount asked for is enough.
    setFreeSpace(1100);
    ModelStore::ensure("org/big");
    EXPECT_TRUE(ModelStore::isComplete("org/big"));
}

TEST_F(ModelStoreTest, APartFileCountsAsPresentAndIsResumed) {
    std::string bytes = hubBytes(700, 'p') + hubBytes(300, 'q');
    hub.addRepo("org/resume", {{"weights.bin", bytes}, {"small.bin", hubBytes(10, 's')}});
    auto folder = models() / "org--resume";
    quarntest::writeFile(folder / "weights.bin.part", bytes.substr(0, 700));
    // A part longer than its file counts as the file's size.
    quarntest::writeFile(folder / "small.bin.part", hubBytes(50, 's'));

    // Missing: 300 bytes, asked with a tenth more.
    setFreeSpace(329);
    try {
        ModelStore::ensure("org/resume");
        FAIL() << "no space check";
    } catch (const Downloader::Failure& failure) {
        // weights.bin lacks 1000 - 700 = 300 bytes and small.bin counts as 10 of 10, so 300 + 30 =
        // 330 is asked. Had the longer part counted with all its 50 bytes, the sum would have been
        // 1010 - 750 = 260 and the demand 286.
        EXPECT_EQ(failure, Downloader::Failure(Downloader::Failure::NotEnoughSpace{330, 329}));
    }
    setFreeSpace(330);
    ModelStore::ensure("org/resume");
    EXPECT_EQ(quarntest::readFile(folder / "weights.bin"), bytes);
    // The part holds bytes 0 to 699, so the request starts at 700. The file changes from p to q at
    // that point, so a tail joined in the wrong place would show in the comparison above.
    EXPECT_EQ(hub.ranges("org/resume", "weights.bin"), std::vector<std::string>{"bytes=700-"});
    EXPECT_FALSE(fs::exists(folder / "weights.bin.part"));
}

TEST_F(ModelStoreTest, ADigestMismatchStopsTheRepositoryAndKeepsEarlierFiles) {
    // b.bin is announced with a digest that its content does not have. It stands between two good
    // files to show what happens to the one before it and the one after it.
    hub.addRepo("org/broken", {{"a.bin", hubBytes(10, 'a')},
                               {"b.bin", hubBytes(20, 'b'), true, std::string(64, 'f')},
                               {"c.bin", hubBytes(30, 'c')}});
    try {
        ModelStore::ensure("org/broken");
        FAIL() << "the digest was not checked";
    } catch (const Downloader::Failure& failure) {
        ASSERT_NE(failure.as<Downloader::Failure::Digest>(), nullptr) << failure.what();
    }
    auto folder = models() / "org--broken";
    // Without the record the repository does not count as complete, though a.bin is already in
    // place.
    EXPECT_FALSE(fs::exists(folder / ".complete"));
    EXPECT_EQ(quarntest::readFile(folder / "a.bin"), hubBytes(10, 'a'));
    // Content that fails its digest does not appear under the file's final name.
    EXPECT_FALSE(fs::exists(folder / "b.bin"));
    EXPECT_EQ(hub.fileRequests("org/broken", "c.bin"), 0u);
    // The registry let the failed download go: the next call starts afresh.
    EXPECT_EQ(ModelStore::inflight().inFlight(), 0u);
}

TEST_F(ModelStoreTest, MissingOrRefusedRepositoriesFailWithTheHubText) {
    hub.setListing("org/private", 401, R"({"error": "Invalid username or password."})");
    // A refused listing gives the same text as a missing repository; the hub's own error string is
    // not passed on.
    EXPECT_EQ(failureOf([] { ModelStore::ensure("org/private"); }),
              "Hugging Face에서 org/private를 찾지 못했다");
    EXPECT_EQ(failureOf([] { ModelStore::ensure("org/missing"); }),
              "Hugging Face에서 org/missing를 찾지 못했다");
    // A listing that fails leaves no repository folder behind.
    EXPECT_FALSE(fs::exists(models() / "org--missing"));
}

TEST_F(ModelStoreTest, ListingPathsThatCouldLeaveTheFolderAreRefusedBeforeAnyByte) {
    // The string with a zero byte is built with its length, 3, because the plain literal would end
    // at that byte.
    for (const std::string& path : std::vector<std::string>{"../x", "/abs", "a/./b", "a//b", "a/", "a\\b",
                                                            std::string("a\0b", 3), "sub/../../x", ".."}) {
        nlohmann::json entry{{"type", "file"}, {"path", path}, {"size", 1}};
        // The harmless ok.bin comes first. If paths were checked one by one during the download,
        // it would be fetched before the bad entry was seen, and the counts below would not be
        // zero.
        nlohmann::json listing =
            nlohmann::json::array({{{"type", "file"}, {"path", "ok.bin"}, {"size", 1}}, entry});
        hub.setListing("org/hostile", 200, listing.dump());
        std::string text = failureOf([] { ModelStore::ensure("org/hostile"); });
        EXPECT_TRUE(text.starts_with("모델 파일 경로가 올바르지 않다: ")) << path << ": " << text;
        EXPECT_EQ(filesUnder(models() / "org--hostile"), std::vector<std::string>{}) << path;
    }
    // Counted over all the paths tried, so not even ok.bin was requested once.
    EXPECT_EQ(hub.fileRequests(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(ModelStoreTest, AFolderLinkLeavingTheRepositoryIsRefused) {
    hub.addRepo("org/linked", {{"sub/x.bin", "x"}});
    fs::create_directories(models() / "org--linked");
    fs::create_directories(dir.path() / "elsewhere");
    // The listed path sub/x.bin looks fine as text. It leads out of the folder only through this
    // link, so the check has to look at what is on disk.
    fs::create_directory_symlink(dir.path() / "elsewhere", models() / "org--linked" / "sub");
    EXPECT_EQ(failureOf([] { ModelStore::ensure("org/linked"); }),
              "모델 파일 경로가 저장소 폴더를 벗어난다: sub/x.bin");
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_EQ(hub.fileRequests(), 0u);
}

TEST_F(ModelStoreTest, RepositoryIdsThatCouldLeaveOrShareAFolderAreRefused) {
    // Folder names turn "/" into "--", so a--b/c and a/b--c would both become a--b--c and share
    // one folder. The others hold dot names, names with a leading dot, empty parts, too many
    // parts, a space or a backslash.
    for (std::string repo : {"..", ".", "a--b/c", "a/b--c", "../x", "a/..", "./b", "a/b/c", "/b", "a/", "",
                             ".a/b", "a/.b", "a b/c", "a\\b/c"}) {
        EXPECT_TRUE(
            failureOf([&] { ModelStore::ensure(repo); }).starts_with("모델 저장소 이름이 올바르지 않다: "))
            << repo;
        // The two queries do not throw for a refused id; they answer as if nothing were stored.
        EXPECT_FALSE(ModelStore::isComplete(repo)) << repo;
        EXPECT_EQ(ModelStore::diskBytes(repo), 0) << repo;
    }
    EXPECT_EQ(hub.fileRequests(), 0u);
    // Not even the models folder exists, so the id is refused before a lock file or folder is made
    // for it.
    EXPECT_FALSE(fs::exists(root / "models"));
    EXPECT_EQ(failureOf([] { ModelStore::remove("a--b/c"); }), "모델 저장소 이름이 올바르지 않다: a--b/c");
}

TEST_F(ModelStoreTest, AnIdWithoutOwnerIsStoredUnderItsName) {
    hub.addRepo("solo", {{"weights.bin", "w"}});
    hub.addRepo("모델/한국어", {{"설정.json", "{}", false}});
    // With no "/" to replace, the id itself is the folder name.
    EXPECT_EQ(ModelStore::ensure("solo"), root / "models" / "solo" / "");
    // Letters outside ASCII are accepted in ids and file names and kept as they are.
    ModelStore::ensure("모델/한국어");
    EXPECT_EQ(quarntest::readFile(models() / "모델--한국어" / "설정.json"), "{}");
    // Listed are only ids that `remove` deletes, and it never deletes an id without "/".
    EXPECT_EQ(ModelStore::installedRepos(), (std::vector<std::string>{"모델/한국어"}));
}

TEST_F(ModelStoreTest, InstalledReposAreTheCompleteFoldersInOrder) {
    for (std::string name : {"b--x", "a--y", "c--z"})
        fs::create_directories(models() / name);
    // Empty records are enough here, since the listing goes by their presence. c--z gets none and
    // is left out, and the lock file below must not be taken for a repository.
    quarntest::writeFile(models() / "b--x" / ".complete", "");
    quarntest::writeFile(models() / "a--y" / ".complete", "");
    quarntest::writeFile(models() / ".a--y.lock", "");
    // Folder names are turned back into ids, "--" into "/", and sorted: a/y comes first though
    // b--x was made first.
    EXPECT_EQ(ModelStore::installedRepos(), (std::vector<std::string>{"a/y", "b/x"}));
}

TEST_F(ModelStoreTest, RemoveDeletesOnlyARepositoryFolder) {
    fs::create_directories(models() / "foo");
    // An id without "/" is passed over without an error, so a folder that merely lies under models
    // is kept.
    ModelStore::remove("foo");
    EXPECT_TRUE(fs::exists(models() / "foo"));

    quarntest::writeFile(models() / "org--model" / "sub" / "w.bin", "12345");
    quarntest::writeFile(models() / "org--model" / ".complete", "{}");
    // 5 bytes of w.bin and 2 of the record: the record counts towards the size, and subfolders are
    // included.
    EXPECT_EQ(ModelStore::diskBytes("org/model"), 7);
    ModelStore::remove("org/model");
    EXPECT_FALSE(fs::exists(models() / "org--model"));
    // Removing a repository that is already gone is not an error.
    ModelStore::remove("org/model");
    EXPECT_EQ(ModelStore::diskBytes("org/model"), 0);
}

TEST_F(ModelStoreTest, RemovingALinkedFolderLeavesWhatItPointsTo) {
    quarntest::writeFile(dir.path() / "elsewhere" / "keep.txt", "mine");
    fs::create_directories(models());
    fs::create_directory_symlink(dir.path() / "elsewhere", models() / "org--linked");
    ModelStore::remove("org/linked");
    // symlink_status looks at the link itself, so a link left behind would be noticed whatever
    // became of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(models() / "org--linked")));
    EXPECT_EQ(quarntest::readFile(dir.path() / "elsewhere" / "keep.txt"), "mine");
}

TEST_F(ModelStoreTest, ACancelledCallerStillGetsTheSharedResult) {
    hub.addRepo("org/cancel", {{"weights.bin", hubBytes(10, 'c')}});
    // Holding the transfer makes sure that the cancel arrives in the middle of it, neither before
    // the start nor after the end.
    hub.holdDownloads(true);
    auto caller = spawn([] { return ModelStore::ensure("org/cancel"); });
    ASSERT_TRUE(hub.waitForFileRequests(1));
    caller.cancel();
    hub.holdDownloads(false);
    // The cancel does not stop the download or the wait for it: get returns the folder instead of
    // throwing.
    EXPECT_EQ(caller.get(), models() / "org--cancel" / "");
    EXPECT_TRUE(ModelStore::isComplete("org/cancel"));
}

TEST_F(ModelStoreTest, TwoThreadsShareOneListingAndOneTransfer) {
    hub.addRepo("org/shared", {{"weights.bin", hubBytes(100, 'w')}});
    hub.holdDownloads(true);
    ProgressLog first;
    ProgressLog second;
    auto one = spawn([&] { return ModelStore::ensure("org/shared", std::nullopt, first.callback()); });
    // Once the file request is seen, the first caller has started the transfer, so the second can
    // only find it under way.
    ASSERT_TRUE(hub.waitForFileRequests(1));
    auto two = spawn([&] { return ModelStore::ensure("org/shared", std::nullopt, second.callback()); });
    // The second caller joins the download under way; it is held until released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two callers but one entry: the second has not started a download of its own.
    EXPECT_EQ(ModelStore::inflight().inFlight(), 1u);
    hub.holdDownloads(false);
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(hub.listingRequests("org/shared"), 1u);
    EXPECT_EQ(hub.fileRequests("org/shared", "weights.bin"), 1u);
    EXPECT_FALSE(first.taken().empty());
    // Progress goes to the caller that started the download; one that joins gets the result but no
    // reports.
    EXPECT_TRUE(second.taken().empty());
}

TEST_F(ModelStoreTest, ALockHeldByAnotherProcessIsWaitedForThenTheRecordIsFound) {
    hub.addRepo("org/locked", {{"weights.bin", "w"}});
    // Both paths are worked out and the folder is made before the fork, so the child needs nothing
    // but system calls on finished strings.
    auto lockFile = ModelStore::lockFile("org/locked");
    auto marker = ModelStore::marker("org/locked");
    fs::create_directories(marker.parent_path());
    // The child sends one byte through ready once it has the lock, and waits for one byte from go
    // before it writes the record and exits.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded program.
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        // An empty file will do, since its presence is what ensure looks for. It is made while the
        // lock is still held, and the lock goes when the process exits, so the waiting caller
        // cannot get the lock before the record is there.
        int record = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (record < 0) ::_exit(1);
        ::close(record);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto waiting = spawn([] { return ModelStore::ensure("org/locked"); });
    // At the lock, and still there after more than one of its tries: waiting, not merely late.
    ASSERT_TRUE(quarntest::eventually([&] { return quarntest::descriptorsOn(lockFile) == 1; }));
    std::this_thread::sleep_for(FileLock::pollInterval + std::chrono::milliseconds(200));
    EXPECT_FALSE(waiting.isReady());
    // The lock comes before the listing, so a waiting caller has not yet asked the hub for
    // anything.
    EXPECT_EQ(hub.listingRequests("org/locked"), 0u);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    EXPECT_EQ(waiting.get(), marker.parent_path() / "");
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 0 proves that the child really took the lock and made the record; its failure paths
    // leave with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // After getting the lock ensure looks for the record again. Without that second look it would
    // fetch what the other process had just finished.
    EXPECT_EQ(hub.listingRequests("org/locked"), 0u);
    EXPECT_EQ(hub.fileRequests(), 0u);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

TEST_F(ModelStoreTest, AnUnopenableLockFileStopsTheDownload) {
    hub.addRepo("org/nolock", {{"weights.bin", "w"}});
    // A folder in the lock file's place makes opening it fail.
    fs::create_directories(ModelStore::lockFile("org/nolock"));
    std::string text = failureOf([] { ModelStore::ensure("org/nolock"); });
    EXPECT_TRUE(text.starts_with("잠금 파일을 열지 못했다: " + ModelStore::lockFile("org/nolock").string()))
        << text;
    // Without the lock nothing is asked of the hub, so two processes cannot end up writing the
    // same files unguarded.
    EXPECT_EQ(hub.listingRequests("org/nolock"), 0u);
    EXPECT_FALSE(fs::exists(models() / "org--nolock" / "weights.bin"));
}

TEST_F(ModelStoreTest, WithFileLockPassesResultsAndFailuresOn) {
    // None of the parent folders exist yet; taking the lock has to create them.
    auto lock = root / "deep" / "folder" / ".x.lock";
    EXPECT_EQ(withFileLock(lock, [] { return 42; }), 42);
    // Compares just the bits that matter, since whether group and others may read can depend on
    // the umask.
    auto permissions = fs::status(lock).permissions();
    EXPECT_EQ(permissions & (fs::perms::owner_read | fs::perms::owner_write),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissions & (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec),
              fs::perms::none);
    EXPECT_THROW(withFileLock(lock, []() -> int { throw QuarnError("안 됨"); }), QuarnError);
    // Let go after the failure: taken again at once.
    EXPECT_EQ(withFileLock(lock, [] { return 7; }), 7);
    EXPECT_TRUE(fs::exists(lock));

    CancelToken cancelled;
    cancelled.cancel();
    // Keeps the lock taken, so the call below cannot get to its work and has to end through the
    // cancelled token.
    FileLock held(lock);
    EXPECT_THROW(withFileLock(
                     lock, [] { return 0; }, cancelled),
                 CancellationError);
}

TEST(StateFileEncoding, SortsKeysPrettyPrintsAndWritesWholeSecondsInUTC) {
    nlohmann::json value{{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}, {"text", "가\xff"}};
    // Keys are sorted at both levels and indented by two spaces. The byte FF is not valid UTF-8,
    // so EF BF BD, the replacement character U+FFFD, is written in its place instead of failing.
    EXPECT_EQ(stateFileEncoder().encode(value), "{\n  \"alpha\": {\n    \"a\": null,\n    \"b\": true\n  "
                                                "},\n  \"text\": \"가\xEF\xBF\xBD\",\n  \"zeta\": 1\n}");
    // 5999 ms past 09:30 is 5.999 s. The fraction is cut off, not rounded, so the text ends in 05
    // and not 06.
    auto time = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(9) +
                std::chrono::minutes(30) + std::chrono::milliseconds(5999);
    EXPECT_EQ(StateFileEncoder::date(time), "2026-12-14T09:30:05Z");
}

TEST_F(ModelStoreTest, TheRecordReadsBackAndBrokenRecordsReadAsAbsent) {
    ModelStore::writeCompletion("org/model", {{"a", 10, std::nullopt}, {"b", 5, std::nullopt}});
    std::string text = quarntest::readFile(ModelStore::marker("org/model"));
    // Sorted keys put bytes, 10 + 5 = 15, first and repo last. The time between them changes with
    // each run, so the text is checked from both ends.
    EXPECT_TRUE(text.starts_with("{\n  \"bytes\": 15,\n  \"completedAt\": \"")) << text;
    EXPECT_TRUE(text.ends_with("Z\",\n  \"files\": 2,\n  \"repo\": \"org/model\"\n}")) << text;
    auto record = ModelStore::completion("org/model");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bytes, 15);
    EXPECT_EQ(record->files, 2);
    // The fraction of a second is dropped on writing, so the time read back is a whole second and
    // cannot lie after now.
    EXPECT_EQ(record->completedAt, std::chrono::floor<std::chrono::seconds>(record->completedAt));
    EXPECT_LE(record->completedAt, std::chrono::system_clock::now());

    // completedAt is a number here instead of text. One member of the wrong type makes the whole
    // record read as absent.
    quarntest::writeFile(ModelStore::marker("org/model"),
                         R"({"bytes": 1, "completedAt": 5, "files": 1, "repo": "org/model"})");
    EXPECT_EQ(ModelStore::completion("org/model"), std::nullopt);
    // isComplete goes by the file's presence, not its content, so a record that cannot be read
    // still marks the repository as complete.
    EXPECT_TRUE(ModelStore::isComplete("org/model"));
    quarntest::writeFile(ModelStore::marker("org/model"), "");
    EXPECT_EQ(ModelStore::completion("org/model"), std::nullopt);
    EXPECT_TRUE(ModelStore::isComplete("org/model"));
}

} // namespace
} // namespace modelstoretest
