/*
 * Checks what the application model does from start() on: opening the installed catalog as a
 * session, telling why none could be opened, synchronising, and answering memory, disk and network
 * signals. Most tests lay out the data folder or the fakes first, call start(), and then read the
 * model's observables. A synchronisation runs on a worker, so fakes->sync is replaced under
 * fakes->mutex and its end is awaited with runUntil. Watchers made with count() after start()
 * count only later changes.
 */
#include <functional>
#include <latch>
#include <tuple>
#include <utility>

#include "AppModelTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Store/CatalogSync.h"

namespace appmodeltest {
namespace {

// The whole text must be one number: a trailing letter, a leading space or a lone sign gives 0,
// and so does a value past int64_t, while INT64_MAX itself is still read. A plus sign is accepted,
// so +12 gives 12.
TEST(AppModelBuild, ReadsTheBuildAsASignedDecimal) {
    struct Case {
        std::string build;
        int64_t expected;
    };
    for (const auto& [build, expected] : std::vector<Case>{{"0", 0},
                                                           {"12a", 0},
                                                           {"+12", 12},
                                                           {"212", 212},
                                                           {"-3", -3},
                                                           {"", 0},
                                                           {"+", 0},
                                                           {" 12", 0},
                                                           {"99999999999999999999", 0},
                                                           {"9223372036854775807", INT64_MAX}}) {
        EXPECT_EQ(dravik::AppModel::catalogBuild(build), expected) << build;
    }
}

// No problems give no text at all rather than an empty one; of five, the first three are joined
// and the rest dropped without a mark.
TEST(AppModelProblems, ShowsAtMostThree) {
    EXPECT_EQ(dravik::AppModel::problemsText({}), std::nullopt);
    EXPECT_EQ(dravik::AppModel::problemsText({"p1"}), "카탈로그 문제: p1");
    EXPECT_EQ(dravik::AppModel::problemsText({"p1", "p2", "p3", "p4", "p5"}), "카탈로그 문제: p1 / p2 / p3");
}

TEST_F(AppModelTest, StartsInOrderAndAdoptsTheInstalledCatalog) {
    install(catalogVersion("v1"));
    start();
    ASSERT_TRUE(model->session().get());
    EXPECT_EQ(model->loadError().get(), std::nullopt);
    // The order matters here, not just the calls: configuring has to come before starting.
    EXPECT_EQ(fakes->order, (std::vector<std::string>{"configure", "start"}));
    EXPECT_EQ(model->selection().get(), dravik::SidebarItem::home());
    EXPECT_TRUE(model->online().get());
    EXPECT_TRUE(model->pressure().get());
    EXPECT_EQ(model->lease().appID(), "com.quarn.dravik");
    EXPECT_EQ(model->lease().appName(), "Dravik");
    EXPECT_EQ(model->lease().pid(), ::getpid());
    // The refresh, the first monitor pass and the first synchronisation ran.
    EXPECT_EQ(fakes->refreshCalls, 1);
    EXPECT_EQ(fakes->syncs, 1);
    EXPECT_FALSE(model->refreshing().get());
    EXPECT_EQ(model->memoryUsed().get(), 1'000);
    // The hook for drawing is in place for runs.
    EXPECT_TRUE(model->session().get()->beforeDrawing);
}

// A data folder that is a link loop, a dangling link or a file, or lies below a file (DRAVIK_HOME,
// XDG_DATA_HOME or HOME naming one), says why instead of waiting for a catalog.
TEST_F(AppModelTest, ADataFolderThatCannotBeOneSaysWhy) {
    const struct {
        const char* name;
        // Lays the case out below `dir`; the data folder and the path the reason is about.
        std::function<std::pair<fs::path, fs::path>(const fs::path& dir)> layOut;
        const char* reason;
    } cases[] = {
        {"loop",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "loop", dir / "loop");
             return std::pair{dir / "loop", dir / "loop"};
         },
         "심볼릭 링크가 너무 많이 이어진다"},
        {"dangling",
         [](const fs::path& dir) {
             // Neither the target nor its parent exists, so following the link ends nowhere.
             fs::create_symlink(dir / "nowhere/deeper", dir / "dangling");
             return std::pair{dir / "dangling", dir / "dangling"};
         },
         "파일이나 폴더가 없다"},
        {"afile",
         [](const fs::path& dir) {
             quarntest::writeFile(dir / "afile", "");
             return std::pair{dir / "afile", dir / "afile"};
         },
         "폴더가 아니다"},
        {"belowAFile",
         [](const fs::path& dir) {
             quarntest::writeFile(dir / "home", "");
             // The reason names the file that stands in the way, home, not the data folder asked
             // for below it.
             return std::pair{dir / "home/.local/share/Dravik", dir / "home"};
         },
         "폴더가 아니다"},
    };
    for (const auto& each : cases) {
        // The previous case's model goes before data is pointed at the next folder, which start()
        // then opens.
        model.reset();
        fs::path named;
        // data is the fixture's own folder path; named is only what the message must mention.
        std::tie(data, named) = each.layOut(dir.path());
        start();
        EXPECT_FALSE(model->session().get());
        EXPECT_EQ(model->loadError().get(),
                  std::string(dravik::AppModel::dataFolderUnusable) + named.string() + ": " + each.reason)
            << each.name;
    }
}

// A spoiled state file is moved aside once the session saves its plan: the window says so once, in its
// words, naming where the file was kept; standard error says it once in the core's.
TEST_F(AppModelTest, ASpoiledStateIsSaidOnceInTheWindowAndOnStandardError) {
    quarntest::writeFile(data / "state.json", R"({"made":{"samples:cafe-sales":)");
    install(catalogVersion("v1"));
    // Capturing begins ahead of start(), which may already write the line.
    testing::internal::CaptureStderr();
    start();
    ASSERT_TRUE(model->session().get());
    const bool said = runUntil([&] { return model->stateNotice().get().has_value(); });
    settle();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(said);
    std::vector<fs::path> kept;
    // The kept file's name ends in a part the test cannot know, so it is found by its prefix;
    // exactly one may exist.
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().filename().string().starts_with("state.json.bad-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(model->stateNotice().get(),
              "저장된 상태를 읽을 수 없어 " + kept[0].string() +
                  "에 옮겨 두었어요 — 준비 기록이 비었으니 준비한 것을 다시 확인해요");
    const std::string line = "Dravik: " + (data / "state.json").string() + ": 상태 파일을 읽을 수 없어 " +
                             kept[0].string() +
                             "에 옮겨 두었다 — 준비 기록이 비었으니 준비한 것을 다시 확인한다\n";
    ASSERT_NE(errors.find(line), std::string::npos) << errors;
    // The second search begins one character after the first hit, so finding nothing means the
    // line occurs once.
    EXPECT_EQ(errors.find(line, errors.find(line) + 1), std::string::npos) << "said once: " << errors;
}

// A plan that cannot be saved at the session's start is said in the window with the file and why.
TEST_F(AppModelTest, APlanThatCannotBeSavedIsSaidInTheWindow) {
    // A folder with something in it stands where the state file belongs, so no file can be written
    // or renamed over it. The session opens all the same.
    fs::create_directories(data / "state.json" / "inside");
    install(catalogVersion("v1"));
    start();
    ASSERT_TRUE(model->session().get());
    ASSERT_TRUE(runUntil([&] { return model->stateNotice().get().has_value(); }));
    EXPECT_EQ(model->stateNotice().get(), "상태를 저장하지 못했어요 — " + (data / "state.json").string() +
                                              "은 일반 파일이 아니다 (폴더)");
}

TEST_F(AppModelTest, WithoutABundleIdentifierTheLeaseIsUnknown) {
    fakes->bundleID = std::nullopt;
    start();
    EXPECT_EQ(model->lease().appID(), "unknown");
    EXPECT_FALSE(model->session().get());
    // Having no catalog yet is not an error, so the window can go on waiting for one.
    EXPECT_EQ(model->loadError().get(), std::nullopt);
}

TEST_F(AppModelTest, ABuildTooOldForTheCatalogOpensNothing) {
    auto version = catalogVersion("v1");
    version.minApp = 13;
    install(version);
    start();
    EXPECT_FALSE(model->session().get());
    // Read as 13, which just meets the minimum; the default build above stayed below it.
    fakes->build = "+13";
    // The same installed version is opened again by a new model, so only the build differs between
    // the two starts.
    model.reset();
    start();
    EXPECT_TRUE(model->session().get());
}

// An installed version that fails its check is refused with its reason, for the window to say; a good one
// installed by a later synchronisation is adopted and the refusal goes.
TEST_F(AppModelTest, ARefusedInstalledCatalogIsToldWithItsReason) {
    install(catalogVersion("v1"));
    const fs::path packages = data / "Catalog" / "v1" / "root" / "packages.json";
    std::string bytes = quarntest::readFile(packages);
    // Flipping one bit keeps the file's length, so only a check of its contents can notice the
    // change.
    bytes[bytes.size() / 2] ^= 0x01;
    quarntest::writeFile(packages, bytes);
    start();
    EXPECT_FALSE(model->session().get());
    EXPECT_EQ(model->catalogRefusal().get(),
              (vel::CatalogStore::Refusal{"v1", "받은 파일이 목록과 다르다: packages.json"}));
    // A refusal has an observable of its own and does not count as a load error.
    EXPECT_EQ(model->loadError().get(), std::nullopt);

    {
        std::lock_guard lock(fakes->mutex);
        fakes->sync = [this] {
            install(catalogVersion("v2"));
            return vel::CatalogSyncResult::installed("v2");
        };
    }
    model->syncCatalog();
    ASSERT_TRUE(runUntil([&] { return model->session().get() != nullptr; }));
    EXPECT_EQ(model->catalogRefusal().get(), std::nullopt);
}

TEST_F(AppModelTest, ProblemsBecomeTheLoadErrorAndTheCatalogIsAdopted) {
    install(catalogVersion("v1"));
    // Problems do not stop adoption: the session opens and the text stands beside it.
    fakes->problems = {"p1", "p2", "p3", "p4", "p5"};
    start();
    EXPECT_TRUE(model->session().get());
    EXPECT_EQ(model->loadError().get(), "카탈로그 문제: p1 / p2 / p3");
}

TEST_F(AppModelTest, NoCatalogThenSyncedIsAdopted) {
    start();
    ASSERT_FALSE(model->session().get());
    auto version = catalogVersion("v1");
    {
        std::lock_guard lock(fakes->mutex);
        fakes->sync = [this, version] {
            install(version);
            return vel::CatalogSyncResult::installed("v1");
        };
    }
    // Raised by hand to show that adopting a catalog lowers it.
    model->catalogSync().catalogWaiting.set(true);
    auto sessions = count(model->session());
    // Becoming active is enough to start a synchronisation.
    fakes->becameActive();
    ASSERT_TRUE(runUntil([&] { return model->session().get() != nullptr; }));
    settle();
    EXPECT_EQ(*sessions, 1);
    EXPECT_FALSE(model->catalogSync().catalogWaiting.get());
    EXPECT_FALSE(model->syncing().get());
}

TEST_F(AppModelTest, AFailedLoadLeavesItsTextThroughALaterAdoption) {
    install(catalogVersion("v1"));
    bool failing = true;
    // The flag is held by reference, so clearing it later turns this same loader into the real
    // Catalog::load.
    fakes->loadCatalog = [&failing](const fs::path& root) -> vel::Catalog {
        if (failing) throw quarn::QuarnError("카탈로그를 읽지 못했다");
        return vel::Catalog::load(root);
    };
    start();
    EXPECT_FALSE(model->session().get());
    EXPECT_EQ(model->loadError().get(), "카탈로그를 읽지 못했다");
    // The next synchronisation opens it again.
    failing = false;
    model->syncCatalog();
    ASSERT_TRUE(runUntil([&] { return model->session().get() != nullptr; }));
    // The earlier text stays although a session is now open.
    EXPECT_EQ(model->loadError().get(), "카탈로그를 읽지 못했다");
}

TEST_F(AppModelTest, ANewerCatalogBesideASessionChangesNothing) {
    install(catalogVersion("v1"));
    start();
    auto session = model->session().get();
    ASSERT_TRUE(session);
    auto newer = catalogVersion("v2", [](nlohmann::json& packages) { packages[0]["title"] = "새 제목"; });
    {
        std::lock_guard lock(fakes->mutex);
        fakes->sync = [this, newer] {
            install(newer);
            return vel::CatalogSyncResult::installed("v2");
        };
    }
    auto sessions = count(model->session());
    auto errors = count(model->loadError());
    // Moving the queue's clock by one interval makes the timed synchronisation due, the second
    // after the one at start.
    queue->advance(dravik::AppModel::syncInterval);
    // The synchronisation installs on a worker with the fixture's signer: wait for its end, not a quiet
    // spell.
    ASSERT_TRUE(runUntil([&] { return !model->syncing().get(); }));
    settle();
    EXPECT_EQ(fakes->syncs, 2);
    // The same session object, not an equal one: v2 lies installed but is not opened beside it.
    EXPECT_EQ(model->session().get(), session);
    EXPECT_EQ(*sessions, 0);
    EXPECT_EQ(*errors, 0);
    EXPECT_EQ(fakes->sessionsMade, 1);
}

TEST_F(AppModelTest, ASyncDueWhileOneRunsIsSkipped) {
    start();
    std::latch release(1);
    {
        std::lock_guard lock(fakes->mutex);
        fakes->sync = [&release] {
            // Holds the worker inside the synchronisation, so the requests below arrive while it
            // is unfinished.
            release.wait();
            return vel::CatalogSyncResult::upToDate();
        };
    }
    model->syncCatalog();
    EXPECT_TRUE(model->syncing().get());
    model->syncCatalog();
    fakes->becameActive();
    queue->runUntilIdle();
    release.count_down();
    ASSERT_TRUE(runUntil([&] { return !model->syncing().get(); }));
    // One from start() and the held one; the two requests in between are dropped, not queued.
    EXPECT_EQ(fakes->syncs, 2);
}

TEST_F(AppModelTest, AWarningWithoutASessionSetsOnlyTheFlags) {
    start();
    // start() has already reported to the guard, and only the answers to the signals below should
    // be compared.
    fakes->guard.clear();
    auto criticals = count(model->critical());
    fakes->pressure->fire(dravik::PressureSource::Level::critical);
    settle();
    EXPECT_TRUE(model->critical().get());
    fakes->pressure->fire(dravik::PressureSource::Level::warning);
    settle();
    EXPECT_FALSE(model->critical().get());
    EXPECT_EQ(*criticals, 2);
    // Only the critical level trips the guard here; the warning releases it again.
    EXPECT_EQ(fakes->guard, (std::vector<bool>{true, false}));
    EXPECT_TRUE(fakes->rooms.empty());
}

TEST_F(AppModelTest, AWarningWithASessionFreesMemory) {
    install(catalogVersion("v1"));
    start();
    fakes->pressure->fire(dravik::PressureSource::Level::warning);
    settle();
    ASSERT_EQ(fakes->rooms.size(), 1u);
    EXPECT_EQ(fakes->rooms[0].available, 0);
    fakes->pressure->fire(dravik::PressureSource::Level::normal);
    settle();
    EXPECT_EQ(fakes->rooms.size(), 1u);
}

TEST_F(AppModelTest, LowDiskTripsTheGuard) {
    start();
    struct Case {
        std::optional<int64_t> free;
        bool tripped;
    };
    // Less than 8,000,000,000 free bytes trips the guard: one byte below does, the exact figure
    // does not, and an unknown figure counts as enough.
    for (const auto& [free, tripped] :
         std::vector<Case>{{7'999'999'999, true}, {8'000'000'000, false}, {std::nullopt, false}}) {
        {
            std::lock_guard lock(fakes->mutex);
            fakes->freeSpace = free;
            fakes->guard.clear();
        }
        fakes->pressure->fire(dravik::PressureSource::Level::normal);
        // Checked before settle(), so the guard must be told within fire() itself.
        EXPECT_EQ(fakes->guard, std::vector<bool>{tripped});
        // The monitor decides the same way.
        queue->advance(dravik::AppModel::monitorInterval);
        settle();
        EXPECT_EQ(fakes->guard.back(), tripped);
    }
}

TEST_F(AppModelTest, EqualWritesAreSilent) {
    start();
    auto selections = count(model->selection());
    auto queues = count(model->showQueue());
    auto onlines = count(model->online());
    auto runs = count(model->runs());
    model->selection().setIfChanged(dravik::SidebarItem::home());
    model->showQueue().setIfChanged({});
    fakes->path->changed(true);
    model->discardRun("absent");
    settle();
    EXPECT_EQ(*selections, 0);
    EXPECT_EQ(*queues, 0);
    EXPECT_EQ(*onlines, 0);
    // discardRun writes the map even when the id is absent, so this is the one watcher told of a
    // write that changes nothing.
    EXPECT_EQ(*runs, 1);
    // Real changes, to show that the watchers above were listening.
    fakes->path->changed(false);
    model->selection().setIfChanged(dravik::SidebarItem::package("dental"));
    settle();
    EXPECT_FALSE(model->online().get());
    EXPECT_EQ(*onlines, 1);
    EXPECT_EQ(*selections, 1);
}

} // namespace
} // namespace appmodeltest
