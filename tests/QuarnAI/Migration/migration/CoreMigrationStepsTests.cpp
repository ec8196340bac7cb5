/*
 * Checks what each migration step does to real files: model stores, the server's executable and
 * home, model folders, Python interpreters, environments and the user's own models. Each test lays
 * out an old app folder and a core folder, runs the migration once or twice, and compares both the
 * files and the lists in the returned report. The rule behind most cases is that complete data in
 * the core wins, old data that is not needed is removed, and data whose move failed stays where it
 * was. The last tests call single helpers directly to pin down their limits.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "MigrationTestSupport.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Python/PythonRuntime.h"

namespace {

using migrationtest::MigrationTest;
using quarn::CoreMigration;
namespace fs = std::filesystem;

TEST_F(MigrationTest, AnOldModelStoreMovesWholeIntoAnEmptyCore) {
    put(app() / "ollama/models/blobs/sha256-1", "one");
    put(app() / "ollama/models/manifests/registry/m/latest", "manifest");
    auto report = migrateDravik();
    EXPECT_EQ(report.app, "com.quarn.dravik");
    EXPECT_EQ(report.version, 1);
    // The report names the old path, not the new one. The whole store is a single entry because it
    // was moved in one piece.
    EXPECT_EQ(report.moved, std::vector<std::string>{(app() / "ollama/models").string()});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(read(core() / "ollama/models/blobs/sha256-1"), "one");
    // The parent folder goes too once nothing is left in it.
    EXPECT_FALSE(fs::exists(app() / "ollama"));
}

TEST_F(MigrationTest, TwoStoresSharingABlobMerge) {
    // The two copies differ only so that the test can see which one survived: on a name clash the
    // core's file stays and the old one is dropped.
    put(app() / "ollama/models/blobs/shared", "old copy");
    put(app() / "ollama/models/blobs/only-old", "old");
    put(app() / "ollama/models/manifests/m/latest", "old manifest");
    put(core() / "ollama/models/blobs/shared", "core copy");
    auto report = migrateDravik();
    EXPECT_EQ(read(core() / "ollama/models/blobs/shared"), "core copy");
    EXPECT_EQ(read(core() / "ollama/models/blobs/only-old"), "old");
    EXPECT_EQ(read(core() / "ollama/models/manifests/m/latest"), "old manifest");
    ASSERT_FALSE(report.moved.empty());
    // A merge is marked in the report by a suffix after the old path, so it can be told from a
    // store that moved whole.
    EXPECT_EQ(report.moved.back(), (app() / "ollama/models").string() + " (merged)");
    EXPECT_FALSE(fs::exists(app() / "ollama/models"));
    EXPECT_TRUE(report.errors.empty());
}

TEST_F(MigrationTest, AMergeThatCannotMoveAFileKeepsItAndItsFolder) {
    put(app() / "ollama/models/blobs/good", "good");
    put(app() / "ollama/models/manifests/m/latest", "stuck");
    // A file where the file's folder would go: its move fails for any user.
    put(core() / "ollama/models/manifests/m", "in the way");
    auto report = migrateDravik();
    // The error names the file relative to the store. One failed file does not stop the merge: the
    // blob below still arrives in the core.
    EXPECT_EQ(report.errors, std::vector<std::string>{"could not move manifests/m/latest"});
    EXPECT_EQ(read(core() / "ollama/models/blobs/good"), "good");
    EXPECT_EQ(read(app() / "ollama/models/manifests/m/latest"), "stuck");
    // The emptied blobs folder is gone, and only the chain of folders above the stuck file
    // remains.
    EXPECT_EQ(tree(app() / "ollama"),
              (std::vector<std::string>{"models/", "models/manifests/", "models/manifests/m/",
                                        "models/manifests/m/latest"}));
    EXPECT_FALSE(contains(report.removed, (app() / "ollama/models").string()));
}

TEST_F(MigrationTest, TheOldExecutableFolderMovesOnlyWithExactlyThePinnedVersion) {
    struct Case {
        const char* name;
        std::string version;
        bool coreHasFolder;
        bool coreHasExecutable;
        // Decides which branch of checks runs at the bottom of the loop; any text other than
        // "moved" or "removed" is treated as "error".
        const char* expected; // "moved", "removed" or "error"
    };
    // The version text is compared exactly, so even a trailing line break makes the old executable
    // count as a different version and it is removed instead of moved.
    std::vector<Case> cases = {
        {"pinned, empty core", "0.40.6", false, false, "moved"},
        {"pinned with a line break", "0.40.6\n", false, false, "removed"},
        {"older release", "0.39.0", false, false, "removed"},
        {"pinned, core installed", "0.40.6", true, true, "removed"},
        {"pinned, core folder without executable", "0.40.6", true, false, "error"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Both sides are cleared because a stored report from the previous case would keep the
        // steps from running, and leftover files would change the outcome.
        fs::remove_all(app());
        fs::remove_all(core());
        put(app() / "ollama/bin/.version", item.version);
        put(app() / "ollama/bin/bin/ollama", "old executable");
        // A version file without the executable is a half-filled core folder: it does not count as
        // installed, so the move is tried and fails on the existing target.
        if (item.coreHasFolder) put(core() / "ollama/bin/.version", "0.40.6");
        if (item.coreHasExecutable) put(core() / "ollama/bin/bin/ollama", "core executable");
        auto report = migrateDravik();
        auto oldBin = (app() / "ollama/bin").string();
        if (std::string(item.expected) == "moved") {
            EXPECT_TRUE(contains(report.moved, oldBin));
            EXPECT_EQ(read(core() / "ollama/bin/bin/ollama"), "old executable");
        } else if (std::string(item.expected) == "removed") {
            EXPECT_TRUE(contains(report.removed, oldBin));
            EXPECT_FALSE(contains(report.moved, oldBin));
            EXPECT_FALSE(fs::exists(app() / "ollama/bin"));
        } else {
            ASSERT_EQ(report.errors.size(), 1u);
            // Only the start of the message is fixed, since the reason after the colon comes from
            // the operating system.
            EXPECT_TRUE(report.errors[0].starts_with("could not move " + oldBin + ": ")) << report.errors[0];
            EXPECT_EQ(read(app() / "ollama/bin/bin/ollama"), "old executable");
            EXPECT_FALSE(fs::exists(core() / "ollama/bin/bin/ollama"));
        }
    }
}

TEST_F(MigrationTest, TheServerHomeMovesUnlessPresentAndTheRestOfTheOldInstallationGoes) {
    put(app() / "ollama/home/.ollama/id_ed25519", "key");
    put(app() / "ollama/download/ollama.tgz", "archive");
    put(app() / "ollama/serve.pid", "123");
    // A Finder file alone does not keep the old folder alive: the folder is expected to be gone
    // after the run.
    put(app() / "ollama/.DS_Store", "");
    auto report = migrateDravik();
    EXPECT_EQ(read(core() / "ollama/home/.ollama/id_ed25519"), "key");
    EXPECT_TRUE(contains(report.removed, (app() / "ollama/download").string()));
    EXPECT_TRUE(contains(report.removed, (app() / "ollama/serve.pid").string()));
    EXPECT_FALSE(fs::exists(app() / "ollama"));

    // Removes the stored report with its folder. Without this the second call would return the
    // first report and run no step.
    fs::remove_all(core() / "state");
    put(app() / "ollama/home/other", "old");
    auto again = migrateDravik();
    // `skipped` names the target that was already there, while `removed` names the old folder. The
    // two homes are not merged, so the file "other" is dropped.
    EXPECT_EQ(again.skipped, std::vector<std::string>{(core() / "ollama/home").string()});
    EXPECT_TRUE(contains(again.removed, (app() / "ollama/home").string()));
    EXPECT_FALSE(fs::exists(core() / "ollama/home/other"));
}

TEST_F(MigrationTest, ModelFoldersAndUvMoveUnlessTheCoreHasThem) {
    // Three model cases follow: "done" is complete on both sides, "new" exists only in the old
    // place, and "partial" is incomplete there while the core already has a folder.
    put(app() / "image/models/org--done/.complete", "old");
    put(app() / "image/models/org--done/weights", "old weights");
    put(core() / "models/org--done/.complete", "core");
    put(app() / "image/models/org--new/.complete", "new");
    put(app() / "image/models/org--partial/weights", "partial");
    put(core() / "models/org--partial/weights.part", "core partial");
    put(app() / "image/models/.hidden/x", "hidden");
    put(app() / "image/tools/uv-0.12.24/uv", "uv");
    auto report = migrateDravik();
    // A complete target wins: the old copy is removed, not moved.
    EXPECT_TRUE(contains(report.removed, (app() / "image/models/org--done").string()));
    EXPECT_FALSE(contains(report.moved, (app() / "image/models/org--done").string()));
    EXPECT_EQ(read(core() / "models/org--done/.complete"), "core");
    EXPECT_TRUE(contains(report.moved, (app() / "image/models/org--new").string()));
    EXPECT_EQ(read(core() / "models/org--new/.complete"), "new");
    // An incomplete old folder over an existing target is dropped.
    EXPECT_TRUE(contains(report.removed, (app() / "image/models/org--partial").string()));
    EXPECT_EQ(read(core() / "models/org--partial/weights.part"), "core partial");
    // The version is cut out of the old folder name, so uv-0.12.24 becomes the folder
    // python/uv/0.12.24.
    EXPECT_EQ(read(core() / "python/uv/0.12.24/uv"), "uv");
    EXPECT_FALSE(fs::exists(app() / "image"));
}

TEST_F(MigrationTest, TwoInterpretersMovedRewriteTheEnvironmentWithTheLastOne) {
    auto first = app() / "image/python/cpython-3.11.9-linux";
    auto second = app() / "image/python/cpython-3.12.4-linux";
    put(first / "bin/python3", "interpreter");
    put(second / "bin/python3", "interpreter");
    put(app() / "image/python/other-runtime/x", "x");
    put(app() / "image/venv.ready", "");
    auto oldVenv = app() / "image/venv";
    // The file refers to both interpreters and to the environment itself, so the checks below can
    // tell which of the three paths were rewritten.
    put(oldVenv / "pyvenv.cfg", "home = " + first.string() + "/bin\nother = " + second.string() +
                                    "/bin\nprompt = " + oldVenv.string() + "\n");
    migrationtest::putScript(oldVenv / "bin/python", "exit 0");
    auto report = migrateDravik();
    ASSERT_TRUE(report.errors.empty()) << report.errors[0];
    auto moved = report.moved;
    // Which interpreter moves last depends on the order in which the folder is listed, so the test
    // takes that order from the report instead of assuming it.
    auto firstAt = std::find(moved.begin(), moved.end(), first.string());
    auto secondAt = std::find(moved.begin(), moved.end(), second.string());
    ASSERT_NE(firstAt, moved.end());
    ASSERT_NE(secondAt, moved.end());
    bool secondLast = secondAt > firstAt;
    auto last = secondLast ? second : first;
    auto earlier = secondLast ? first : second;
    auto venv = core() / "python/venvs/mflux";
    auto config = read(venv / "pyvenv.cfg");
    // Only the path of the interpreter moved last is replaced. The path of the earlier one stays
    // as it was, although that folder has moved too.
    EXPECT_NE(config.find((core() / "python/interpreters" / last.filename()).string()), std::string::npos)
        << config;
    EXPECT_NE(config.find(earlier.string()), std::string::npos) << config;
    EXPECT_NE(config.find("prompt = " + venv.string() + "\n"), std::string::npos) << config;
    // The stand-in environment "runs", so the runtime's stamp marks it ready.
    auto scope = quarn::CoreStore::rootOverride.bind(core());
    EXPECT_EQ(read(core() / "python/venvs/mflux.ready"),
              quarn::PythonRuntime::stamp(quarn::PythonEnvironment::mflux));
    EXPECT_FALSE(fs::exists(app() / "image"));
}

TEST_F(MigrationTest, AnInterpreterAlreadyInTheCoreIsSkipped) {
    put(app() / "image/python/cpython-3.11.9-linux/bin/python3", "old");
    put(core() / "python/interpreters/cpython-3.11.9-linux/bin/python3", "core");
    auto report = migrateDravik();
    // The same interpreter appears twice in the report: its core path under `skipped` and its old
    // path under `removed`.
    EXPECT_TRUE(contains(report.skipped, (core() / "python/interpreters/cpython-3.11.9-linux").string()));
    EXPECT_TRUE(contains(report.removed, (app() / "image/python/cpython-3.11.9-linux").string()));
    EXPECT_EQ(read(core() / "python/interpreters/cpython-3.11.9-linux/bin/python3"), "core");
}

TEST_F(MigrationTest, AMovedEnvironmentThatDoesNotRunIsRemoved) {
    put(app() / "image/venv.ready", "");
    // The ready marker makes the environment eligible for the move, but this interpreter exits
    // with 3, so the check after the move fails.
    migrationtest::putScript(app() / "image/venv/bin/python", "exit 3");
    auto report = migrateDravik();
    EXPECT_EQ(report.errors, std::vector<std::string>{CoreMigration::mfluxFailure});
    EXPECT_FALSE(fs::exists(core() / "python/venvs/mflux"));
    EXPECT_FALSE(fs::exists(core() / "python/venvs/mflux.ready"));
    // Here `removed` holds the path in the core, because the environment had already been moved
    // when it turned out not to run. No ready marker may remain beside it.
    EXPECT_TRUE(contains(report.removed, (core() / "python/venvs/mflux").string()));
}

TEST_F(MigrationTest, AnEnvironmentIsMovedOnlyWhenReadyAndNotInTheCoreYet) {
    // There is no venv.ready beside it, and that alone keeps the environment from moving, even
    // though its interpreter would run.
    migrationtest::putScript(app() / "image/venv/bin/python", "exit 0");
    auto unready = migrateDravik();
    EXPECT_FALSE(fs::exists(core() / "python/venvs/mflux"));
    EXPECT_TRUE(contains(unready.removed, (app() / "image/venv").string()));

    // Clears the core with its stored report, so that the second call runs the steps again with a
    // ready environment.
    fs::remove_all(core());
    put(app() / "image/venv.ready", "");
    migrationtest::putScript(app() / "image/venv/bin/python", "exit 0");
    put(core() / "python/venvs/mflux/pyvenv.cfg", "core");
    auto present = migrateDravik();
    EXPECT_FALSE(contains(present.moved, (app() / "image/venv").string()));
    EXPECT_EQ(read(core() / "python/venvs/mflux/pyvenv.cfg"), "core");
    EXPECT_FALSE(fs::exists(app() / "image"));
}

TEST_F(MigrationTest, DataWhoseMoveFailedStaysInItsOldPlace) {
    put(app() / "image/python/cpython-3.11.9-linux/bin/python3", "interpreter");
    put(app() / "image/models/org--m/.complete", "");
    put(app() / "image/cache/junk", "junk");
    // Files where the targets' folders would go.
    put(core() / "python/interpreters", "in the way");
    put(core() / "models", "in the way");
    auto report = migrateDravik();
    // One error for the interpreter and one for the model folder.
    EXPECT_EQ(report.errors.size(), 2u);
    EXPECT_EQ(read(app() / "image/python/cpython-3.11.9-linux/bin/python3"), "interpreter");
    EXPECT_TRUE(fs::exists(app() / "image/models/org--m/.complete"));
    // A failure protects only the data it concerns: the cache in the same old folder is still
    // removed.
    EXPECT_FALSE(fs::exists(app() / "image/cache"));
    EXPECT_FALSE(contains(report.removed, (app() / "image/python").string()));
    EXPECT_FALSE(contains(report.removed, (app() / "image/models").string()));
}

TEST_F(MigrationTest, RemovalsNeverFollowLinks) {
    auto outside = dir.path() / "outside";
    put(outside / "precious", "keep");
    fs::create_directories(app() / "image");
    // The removal has to take away the link itself. Descending into it would delete the file
    // outside the app folder.
    fs::create_directory_symlink(outside, app() / "image/tmp");
    // A link to nowhere looks absent to a check that follows links, yet it has to be found,
    // removed and reported as well.
    fs::create_directory_symlink(dir.path() / "missing", app() / "image/hf");
    auto report = migrateDravik();
    EXPECT_TRUE(contains(report.removed, (app() / "image/tmp").string()));
    EXPECT_TRUE(contains(report.removed, (app() / "image/hf").string()));
    EXPECT_EQ(read(outside / "precious"), "keep");
}

TEST_F(MigrationTest, TheSiblingsMigrationMovesMarkedFoldersAndRenamesTheMarker) {
    auto agent = CoreMigration::App::quarnAgent(app(), dir.path() / "user-ollama");
    // A marked folder is complete and so replaces the partial one in the core as a whole:
    // weights.part must be gone, and the marker gets the core's name while keeping its content.
    put(app() / "models/mlx/org--marked/.quarnagent-complete", "done");
    put(app() / "models/mlx/org--marked/weights", "new");
    put(core() / "models/org--marked/weights.part", "partial");
    put(app() / "models/media/org--unmarked/weights", "partial old");
    put(core() / "models/org--unmarked/weights", "partial core");
    // Incomplete in the old place but complete in the core: nothing is moved, and the old folder
    // only has to go.
    put(app() / "models/media/org--covered/weights", "partial old");
    put(core() / "models/org--covered/.complete", "");
    put(app() / "models/media/.DS_Store", "");
    // This store is not merged into the core; the app's whole ollama folder is removed and
    // reported as one entry.
    put(app() / "ollama/models/blobs/x", "x");
    put(app() / "mlx/server.log", "log");
    put(app() / "media/tool", "tool");
    auto report = CoreMigration::run(agent, core());
    EXPECT_EQ(report.app, "com.quarn.quarnagent");
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(read(core() / "models/org--marked/weights"), "new");
    EXPECT_EQ(read(core() / "models/org--marked/.complete"), "done");
    EXPECT_FALSE(fs::exists(core() / "models/org--marked/.quarnagent-complete"));
    EXPECT_FALSE(fs::exists(core() / "models/org--marked/weights.part"));
    // Maps old folders to the core folders that now stand for them. The covered model is listed
    // although nothing moved, since the core has it complete; the unmarked one is not, as neither
    // side was complete.
    EXPECT_EQ(report.movedModelFolders,
              (std::map<std::string, std::string>{
                  {(app() / "models/mlx/org--marked").string(), (core() / "models/org--marked").string()},
                  {(app() / "models/media/org--covered").string(), (core() / "models/org--covered").string()},
              }));
    EXPECT_EQ(read(core() / "models/org--unmarked/weights"), "partial core");
    EXPECT_TRUE(contains(report.removed, (app() / "models/media/org--unmarked").string()));
    EXPECT_TRUE(contains(report.removed, (app() / "ollama").string()));
    EXPECT_FALSE(fs::exists(app() / "models"));
    EXPECT_FALSE(fs::exists(app() / "mlx"));
    EXPECT_FALSE(fs::exists(app() / "media"));
}

TEST_F(MigrationTest, TheUsersOwnModelsAreClonedAndStayInPlace) {
    auto user = dir.path() / "user-ollama";
    put(user / "blobs/sha256-1", "blob");
    put(user / "manifests/registry/m/latest", "manifest");
    // Lies outside blobs and manifests, so it must not reach the core.
    put(user / "history", "not a model file");
    put(core() / "ollama/models/blobs/sha256-present", "core");
    // The name is taken in the core with other content; the core's file stays and this one counts
    // neither as cloned nor as an error.
    put(user / "blobs/sha256-present", "user");
    auto report = CoreMigration::run(CoreMigration::App::quarnAgent(app(), user), core());
    EXPECT_EQ(read(user / "blobs/sha256-1"), "blob");
    EXPECT_EQ(read(core() / "ollama/models/blobs/sha256-present"), "core");
    EXPECT_FALSE(fs::exists(core() / "ollama/models/history"));
    // Whether files can share blocks depends on the file system under the test folder, so it is
    // tried out first and both outcomes are checked.
    if (migrationtest::canCloneIn(dir.path() / "probe")) {
        // The two are the new blob and the manifest.
        EXPECT_EQ(report.cloned, 2);
        EXPECT_TRUE(report.errors.empty());
        EXPECT_EQ(read(core() / "ollama/models/blobs/sha256-1"), "blob");
    } else {
        // ext4 and the like cannot share blocks: each file is reported, nothing is copied.
        EXPECT_EQ(report.cloned, 0);
        EXPECT_EQ(report.errors, (std::vector<std::string>{
                                     "could not clone blobs/sha256-1 (Operation not supported)",
                                     "could not clone manifests/registry/m/latest (Operation not supported)",
                                 }));
        EXPECT_FALSE(fs::exists(core() / "ollama/models/blobs/sha256-1"));
    }
}

TEST_F(MigrationTest, RemoveIfEmptyToleratesOnlyFinderLeftovers) {
    put(dir.path() / "only-ds/.DS_Store", "");
    put(dir.path() / "other/.hidden", "");
    fs::create_directories(dir.path() / "empty");
    CoreMigration::removeIfEmpty(dir.path() / "only-ds");
    CoreMigration::removeIfEmpty(dir.path() / "other");
    CoreMigration::removeIfEmpty(dir.path() / "empty");
    // A folder that does not exist is accepted quietly, so callers need not check for it first.
    CoreMigration::removeIfEmpty(dir.path() / "missing");
    EXPECT_FALSE(fs::exists(dir.path() / "only-ds"));
    EXPECT_TRUE(fs::exists(dir.path() / "other/.hidden"));
    EXPECT_FALSE(fs::exists(dir.path() / "empty"));
}

TEST_F(MigrationTest, RegularFilesListsHiddenFilesButNoLinksSorted) {
    auto folder = dir.path() / "store";
    put(folder / "b/z", "");
    put(folder / ".hidden", "");
    put(folder / "a", "");
    fs::create_symlink(folder / "a", folder / "link");
    fs::create_directories(folder / "empty");
    // Paths are relative to the folder and in byte order, so the dot sorts before the letters. The
    // link and the empty folder add nothing.
    EXPECT_EQ(CoreMigration::regularFiles(folder), (std::vector<std::string>{".hidden", "a", "b/z"}));
    EXPECT_TRUE(CoreMigration::regularFiles(dir.path() / "missing").empty());
}

TEST_F(MigrationTest, ScriptsUpToTheSizeLimitAreRewritten) {
    auto oldFolder = dir.path() / "old/venv";
    auto environment = dir.path() / "new/venv";
    auto bin = environment / "bin";
    std::string shebang = "#!" + oldFolder.string() + "/bin/python\n";
    // Pads the shebang with '#' to exactly `size` bytes, so the limit is tested to the byte.
    auto sized = [&](size_t size) { return shebang + std::string(size - shebang.size(), '#'); };
    // 999'999 bytes is still rewritten and 1'000'000 is not, so a script has to be smaller than
    // one million bytes.
    put(bin / "at-limit", sized(999'999));
    put(bin / "over-limit", sized(1'000'000));
    put(bin / "no-shebang", "exec " + oldFolder.string() + "/bin/python\n");
    // These two bytes cannot occur in UTF-8, so the file counts as binary and stays untouched
    // despite its matching first line.
    put(bin / "not-utf8", shebang + "\xff\xfe");
    // An unusual mode, so that a rewrite that created the file anew with default permissions would
    // show.
    fs::permissions(bin / "at-limit", static_cast<fs::perms>(0750));
    // An absolute link into the old folder is pointed at the new one, while the relative link
    // below stays valid after a move and is kept. Neither needs an existing target, as only the
    // link text is read.
    fs::create_symlink(oldFolder / "bin/python3", bin / "python");
    fs::create_symlink("python3.11", bin / "python3");
    CoreMigration::relinkEnvironment(environment, oldFolder, std::nullopt);

    auto rewritten = read(bin / "at-limit");
    EXPECT_TRUE(rewritten.starts_with("#!" + environment.string() + "/bin/python\n"));
    EXPECT_EQ(fs::status(bin / "at-limit").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
    EXPECT_EQ(read(bin / "over-limit"), sized(1'000'000));
    EXPECT_EQ(read(bin / "no-shebang"), "exec " + oldFolder.string() + "/bin/python\n");
    EXPECT_EQ(read(bin / "not-utf8"), shebang + "\xff\xfe");
    EXPECT_EQ(fs::read_symlink(bin / "python"), environment / "bin/python3");
    EXPECT_EQ(fs::read_symlink(bin / "python3"), "python3.11");
}

TEST_F(MigrationTest, TheImportTestHasATimeLimitAndNoInput) {
    auto environment = dir.path() / "venv";
    // exec makes the sleep take the place of the shell, so ending the started process ends the
    // sleep too. It outlasts the limit of one second by far.
    migrationtest::putScript(environment / "bin/python", "exec sleep 60");
    EXPECT_FALSE(CoreMigration::environmentRuns(environment, {"mflux"}, std::chrono::seconds(1)));

    // Standard input is empty: a reader of it ends at once.
    migrationtest::putScript(environment / "bin/python",
                             "cat >/dev/null; [ \"$2\" = \"import mflux, PIL\" ]");
    EXPECT_TRUE(CoreMigration::environmentRuns(environment, {"mflux", "PIL"}));
    // The script accepts only the exact statement for two modules, so this refusal shows that the
    // success above came from the joined list "import mflux, PIL".
    EXPECT_FALSE(CoreMigration::environmentRuns(environment, {"mflux"}));

    put(environment / "bin/python", "#!/bin/sh\nexit 0\n");
    // Without the executable bit the interpreter cannot be started. That counts as an environment
    // that does not run, as does a folder that is not there.
    fs::permissions(environment / "bin/python", static_cast<fs::perms>(0644));
    EXPECT_FALSE(CoreMigration::environmentRuns(environment, {"mflux"}));
    EXPECT_FALSE(CoreMigration::environmentRuns(dir.path() / "missing", {"mflux"}));
}

} // namespace
