/*
 * Drives the storage page and its voice card with a fake host, session and folder walker, so that
 * no real server or folder size decides a result. The fixture owns the host and a workspace whose
 * callbacks record opened links and revealed files; options() points a page at both. A typical
 * test sets up the session and walker first, builds and shows a page, spins the event loop until a
 * condition holds, then reads widgets by object name. Tests about timing hold the host's refreshes
 * and release them by index, which lets them look at the page between two steps.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>
#include <atomic>
#include <mutex>

#include "Dravik/Model/Pages/MacCardLines.h"
#include "Dravik/UI/Pages/StorageView.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "Dravik/UI/Prepare/ResourceRow.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/Pill.h"
#include "PrepareTestSupport.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "common/TempDir.h"

using preptest::FakeHost;
using vel::ResourceID;
using vel::ResourceStatus;

namespace {

// Sizes by folder, counted; a folder not listed is missing (0).
struct FakeWalker {
    // Fill this before calling options(): function() copies the map, so later changes do not reach
    // a page that already has its callback.
    std::map<std::filesystem::path, int64_t> sizes;
    // Shared, so the count stays readable here while copies of the callback add to it. It is
    // atomic so that counting stays correct if a walk runs on another thread.
    std::shared_ptr<std::atomic<int>> walks = std::make_shared<std::atomic<int>>(0);

    // Captures by value, not through `this`, so the callback does not depend on the walker's
    // lifetime. The cancel token is ignored because a lookup ends at once.
    std::function<int64_t(const std::filesystem::path&, const quarn::CancelToken&)> function() const {
        return
            [sizes = sizes, walks = walks](const std::filesystem::path& folder, const quarn::CancelToken&) {
                // Counted before the lookup, so a walk of a folder that is not listed counts too.
                ++*walks;
                auto found = sizes.find(folder);
                return found == sizes.end() ? int64_t{0} : found->second;
            };
    }
};

class StorageViewTest : public ::testing::Test {
  protected:
    void SetUp() override { preptest::application(); }

    // The paths here are the keys a test uses in FakeWalker::sizes: "/core" for the shared model
    // folder and "/data" for the app's data. The workspace is borrowed from the fixture, which
    // outlives the pages because each test makes its page as a local.
    dravik::StorageViewOptions options(const FakeWalker& walker) {
        dravik::StorageViewOptions made;
        made.workspace = &workspace;
        made.dataFolder = "/data";
        made.coreFolder = "/core";
        made.measure = walker.function();
        // Kept tiny so that the test that goes through twenty failed listings ends quickly.
        made.retryDelay = 0.005;
        // Fixed inputs (8 GB of memory, no voice model present, no license file) keep the card the
        // same on whatever machine runs the tests. The LL matters: 8 << 30 does not fit a 32-bit
        // int.
        made.voiceCard = [](dravik::Workspace* workspace) {
            return new dravik::VoiceToolCard(
                dravik::voiceToolLines(8LL << 30, {}, [](vel::VoiceModel) { return false; }), std::nullopt,
                workspace);
        };
        return made;
    }

    // Takes a known store size as the sign that a refresh has delivered its sizes. A measured size
    // of 0 counts as known, since the test is whether the optional holds a value, not whether it
    // is positive.
    static bool refreshed(const dravik::StorageView& page) { return page.storeSize().has_value(); }

    // The application and its main queue come before anything observable.
    bool applicationMade_ = (preptest::application(), true);
    // Members are built in declaration order and before SetUp runs, so the application has to be
    // made by the member above; SetUp alone would be too late for the host.
    FakeHost host;
    std::vector<QUrl> opened;
    std::vector<QStringList> revealed;
    // Declared after `opened` and `revealed`, which its callbacks write to, so it is destroyed
    // before them. Both recording callbacks report success.
    dravik::Workspace workspace{{[this](const QUrl& url) {
                                     opened.push_back(url);
                                     return true;
                                 },
                                 [this](const QStringList& uris, std::function<void(bool)> done) {
                                     revealed.push_back(uris);
                                     done(true);
                                 },
                                 [](const QUrl&) { return true; }}};
};

// Gives null when the page has no row for the model, which the deletion and refresh tests use as
// proof that a row is gone. For "qwen3:8b" the object name is "storage.model.qwen3:8b".
QWidget* modelRow(const QWidget& page, const std::string& name) {
    return page.findChild<QWidget*>(QString::fromStdString("storage.model." + name));
}

// Keeps the order in which the pills are found, and callers compare whole lists, so a pill that is
// added, lost or moved fails the test.
std::vector<std::string> pillTexts(const QWidget* row) {
    std::vector<std::string> texts;
    for (auto* pill : preptest::widgetsOf<dravik::Pill>(row))
        texts.push_back(pill->text().toStdString());
    return texts;
}

} // namespace

TEST_F(StorageViewTest, HeadingOnlyWithoutSession) {
    // Must come before the page is built, which then finds no session and makes the heading but no
    // blocks.
    host.current.reset();
    FakeWalker walker;
    dravik::StorageView page(host, options(walker));
    page.show();
    // Gives queued work a chance to run; without it the zero counts below could pass merely
    // because nothing had started yet.
    preptest::settle();
    EXPECT_EQ(preptest::textOf(&page, "storage.heading"), "준비 현황");
    EXPECT_EQ(page.windowTitle().toStdString(), "준비 현황");
    EXPECT_EQ(page.findChild<QWidget*>("storage.blocks"), nullptr);
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(*walker.walks, 0);
}

TEST_F(StorageViewTest, SizesAndModelsAfterTheRefresh) {
    FakeWalker walker;
    // Sizes are shown in decimal units: 23,400,000,000 bytes read as "23 GB" and 1,234,000,000 as
    // "1.2 GB", so the decimal is dropped for the larger number.
    walker.sizes = {{"/core", 23'400'000'000}, {"/data", 1'234'000'000}};
    auto& session = host.fake();
    // The three models differ on purpose: one has a runner, which adds "MLX" to its Ollama pill,
    // one has a title but no runner, and one has no title, so its name stands in both places.
    session.lister = [](const quarn::CancelToken&) {
        return std::vector<quarn::OllamaModel>{{.name = "qwen3:8b", .size = 5'200'000'000, .runner = "mlx"},
                                               {.name = "nomic-embed-text", .size = 274'000'000},
                                               {.name = "mystery:1b", .size = 1'000'000'000}};
    };
    session.titles = {{"qwen3:8b", "Qwen3 8B"}, {"nomic-embed-text", "Nomic Embed"}};
    // The main model is the second model too: one mark.
    session.planned = {"nomic-embed-text", "qwen3:8b"};
    // Differs from the 5.2 GB on disk, so the memory pill can only pass if it shows the loaded
    // size.
    host.loadedValue.set({{.name = "qwen3:8b", .sizeVRAM = 5'500'000'000}});
    // Set before show(), which starts the first refresh. Holding it keeps the page in its waiting
    // state long enough to check the placeholders.
    host.holdRefreshes = true;
    dravik::StorageView page(host, options(walker));
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return host.heldRefreshes.size() == 1; }));
    preptest::settle();
    EXPECT_EQ(preptest::textOf(&page, "storage.sizes"), "모델 폴더(공용) … · 앱 데이터 …");
    EXPECT_EQ(preptest::textOf(&page, "storage.empty"), "확인 중…");
    ASSERT_EQ(host.heldRefreshes.size(), 1u);
    host.releaseRefresh(0);
    ASSERT_TRUE(preptest::spinUntil([&] { return refreshed(page); }));
    EXPECT_EQ(preptest::textOf(&page, "storage.sizes"), "모델 폴더(공용) 23 GB · 앱 데이터 1.2 GB");
    // One walk for each of the two folders.
    EXPECT_EQ(*walker.walks, 2);

    QWidget* qwen = modelRow(page, "qwen3:8b");
    ASSERT_NE(qwen, nullptr);
    EXPECT_EQ(preptest::textOf(qwen, "model.title"), "Qwen3 8B");
    EXPECT_EQ(preptest::textOf(qwen, "model.name"), "qwen3:8b");
    EXPECT_EQ(preptest::textOf(qwen, "model.size"), "5.2 GB");
    EXPECT_EQ(pillTexts(qwen), (std::vector<std::string>{"Ollama · MLX", "계획에 있음", "메모리 5.5 GB"}));
    EXPECT_EQ(pillTexts(modelRow(page, "nomic-embed-text")),
              (std::vector<std::string>{"Ollama", "계획에 있음"}));
    QWidget* mystery = modelRow(page, "mystery:1b");
    EXPECT_EQ(preptest::textOf(mystery, "model.title"), "mystery:1b");
    EXPECT_EQ(preptest::textOf(mystery, "model.name"), "mystery:1b");
    EXPECT_EQ(mystery->findChild<QToolButton*>("model.delete")->toolTip().toStdString(), "지우기");
    EXPECT_FALSE(page.findChild<QLabel*>("storage.empty")->isVisible());

    // The loaded list follows the monitor.
    host.loadedValue.set({});
    // The memory pill goes and two of the three remain, with no new refresh asked for.
    ASSERT_TRUE(preptest::spinUntil([&] { return pillTexts(modelRow(page, "qwen3:8b")).size() == 2; }));
}

TEST_F(StorageViewTest, MissingDataFolderReadsZero) {
    FakeWalker walker;
    // "/data" is left out, so its walk gives 0. The page must show that as a size, "0.0 MB", and
    // not stay on the placeholder.
    walker.sizes = {{"/core", 23'400'000'000}};
    dravik::StorageView page(host, options(walker));
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return refreshed(page); }));
    EXPECT_EQ(preptest::textOf(&page, "storage.sizes"), "모델 폴더(공용) 23 GB · 앱 데이터 0.0 MB");
}

TEST_F(StorageViewTest, ServerDownTwentyAttemptsThenEmpty) {
    FakeWalker walker;
    std::atomic<int> asked = 0;
    // Throws on each call, so the page runs through its attempts and then counts as listed with an
    // empty list. The text changes from "checking" to "no models yet", and the failure itself is
    // not shown there.
    host.fake().lister = [&asked](const quarn::CancelToken&) -> std::vector<quarn::OllamaModel> {
        ++asked;
        throw std::runtime_error("연결 거부");
    };
    dravik::StorageView page(host, options(walker));
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return page.listed(); }));
    EXPECT_EQ(asked, 20);
    EXPECT_EQ(page.listRequests(), 20);
    EXPECT_EQ(preptest::textOf(&page, "storage.empty"), "아직 받은 모델이 없어요");
    // A listing that failed must not keep the folder sizes from arriving.
    ASSERT_TRUE(preptest::spinUntil([&] { return refreshed(page); }));
}

TEST_F(StorageViewTest, RunnerPills) {
    FakeWalker walker;
    auto& session = host.fake();
    // Never shown: the pills exist from construction and follow the server state even while the
    // page is hidden.
    dravik::StorageView page(host, options(walker));
    auto pill = [&](const char* name) {
        return preptest::widgetsOf<dravik::Pill>(&page, name).at(0)->text().toStdString();
    };
    EXPECT_EQ(pill("storage.installed"), "설치됨");
    EXPECT_EQ(pill("storage.running"), "실행 중 · 포트 11534");
    // Changed before the server state, because the wait below watches only the running pill and
    // the installed pill is read right after it.
    session.installed = false;
    session.server.set(quarn::OllamaRuntime::ServerState::stopped());
    ASSERT_TRUE(preptest::spinUntil([&] { return pill("storage.running") == "멈춤"; }));
    EXPECT_EQ(pill("storage.installed"), "없음");
    page.findChild<QPushButton*>("storage.reveal")->click();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].front().toStdString(), "file:///core");
}

TEST_F(StorageViewTest, TrashDeletesAtOnceUnlessARunUsesTheModel) {
    FakeWalker walker;
    auto& session = host.fake();
    // Listing and deleting work on the same list, so a deleted model is missing from the next
    // listing. The callbacks share ownership because they stay in the session after this test's
    // locals are gone; the mutex covers calls from different threads.
    auto installed =
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{"qwen3:8b", "gemma3:4b"});
    auto lock = std::make_shared<std::mutex>();
    session.lister = [installed, lock](const quarn::CancelToken&) {
        std::lock_guard guard(*lock);
        std::vector<quarn::OllamaModel> models;
        for (const auto& name : *installed)
            models.push_back({.name = name, .size = 1});
        return models;
    };
    session.onDelete = [installed, lock](const std::string& name) {
        std::lock_guard guard(*lock);
        std::erase(*installed, name);
    };
    host.inUse = {"qwen3:8b"};
    dravik::StorageView page(host, options(walker));
    page.show();
    // Waits for the sizes as well as the rows, so the first refresh is over before anything is
    // deleted.
    ASSERT_TRUE(preptest::spinUntil([&] { return page.models().size() == 2 && refreshed(page); }));

    modelRow(page, "gemma3:4b")->findChild<QToolButton*>("model.delete")->click();
    ASSERT_TRUE(preptest::spinUntil([&] { return page.models().size() == 1; }));
    EXPECT_EQ(modelRow(page, "gemma3:4b"), nullptr);
    // The host's in-use names go along with the deletion even though this model is not among them.
    EXPECT_EQ(session.lastInUse, host.inUse);

    modelRow(page, "qwen3:8b")->findChild<QToolButton*>("model.delete")->click();
    ASSERT_TRUE(
        preptest::spinUntil([&] { return page.findChild<QLabel*>("storage.deleteMessage")->isVisible(); }));
    EXPECT_EQ(preptest::textOf(&page, "storage.deleteMessage"),
              "qwen3:8b 모델은 열린 시연이 쓰고 있어 지울 수 없다");
    // Lets a removal that should not happen reach the page before the row is checked.
    preptest::settle();
    EXPECT_NE(modelRow(page, "qwen3:8b"), nullptr);
}

TEST_F(StorageViewTest, OnlyTheNewestRefreshChangesThePage) {
    FakeWalker walker;
    auto& session = host.fake();
    // The first listing still sees a model that is deleted meanwhile, and answers last.
    std::promise<void> gate;
    // Shared because std::function needs a callable that can be copied, and a plain future cannot
    // be.
    std::shared_future<void> opened = gate.get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    session.lister = [opened, calls](const quarn::CancelToken&) {
        // Only the first call waits at the gate and reports "old"; later calls answer at once with
        // an empty list.
        if (++*calls == 1) {
            opened.wait();
            return std::vector<quarn::OllamaModel>{{.name = "old", .size = 1}};
        }
        return std::vector<quarn::OllamaModel>{};
    };
    host.holdRefreshes = true;
    dravik::StorageView page(host, options(walker));
    page.show();
    ASSERT_EQ(host.heldRefreshes.size(), 1u);
    host.releaseRefresh(0);
    // The first listing must already be inside the lister before the second refresh starts,
    // otherwise the second could become call 1 and wait at the gate itself.
    ASSERT_TRUE(preptest::spinUntil([&] { return *calls == 1; }));
    bool newestDone = false;
    page.refresh([&] { newestDone = true; });
    host.releaseRefresh(1);
    ASSERT_TRUE(preptest::spinUntil([&] { return newestDone; }));
    EXPECT_TRUE(page.models().empty());
    // Frees the outdated listing after the newest one is done. Its answer has to be dropped; if it
    // were applied, the row for "old" would come back.
    gate.set_value();
    preptest::settle();
    EXPECT_TRUE(page.models().empty());
    EXPECT_EQ(modelRow(page, "old"), nullptr);
}

TEST_F(StorageViewTest, ReplanKeepsTheButtonOffUntilThePageRefreshEnds) {
    FakeWalker walker;
    dravik::StorageView page(host, options(walker));
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return refreshed(page); }));
    // Set only after the first refresh is finished, so the single held refresh is the one that
    // replanning starts.
    host.holdRefreshes = true;
    auto* replan = page.findChild<QPushButton*>("storage.replan");
    replan->click();
    // Checked without spinning the loop: the click itself must turn the button off, so a second
    // click cannot slip in.
    EXPECT_FALSE(replan->isEnabled());
    ASSERT_TRUE(preptest::spinUntil([&] { return host.heldRefreshes.size() == 1; }));
    EXPECT_EQ(host.fake().replans, 1);
    preptest::settle();
    // The replan has already been counted and only the page's refresh is outstanding, which is
    // enough to keep the button off.
    EXPECT_TRUE(page.replanning());
    EXPECT_FALSE(replan->isEnabled());
    host.releaseRefresh(0);
    ASSERT_TRUE(preptest::spinUntil([&] { return !page.replanning(); }));
    EXPECT_TRUE(replan->isEnabled());
}

TEST_F(StorageViewTest, ActivationRefreshesTheSessionOnlyWhenIdleAndKeepsTheSizes) {
    FakeWalker walker;
    walker.sizes = {{"/core", 5'000'000'000}};
    // Declared before the page, which holds a pointer to it, so it is destroyed after the page.
    dravik::AppActivation activation(preptest::application());
    auto made = options(walker);
    made.activation = &activation;
    dravik::StorageView page(host, made);
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return refreshed(page); }));
    // Baselines taken after the first refresh, so the checks below count only what the activations
    // cause.
    int refreshes = host.refreshes;
    int walks = *walker.walks;
    host.fake().busyValue.set(true);
    // Leaving and coming back are imitated by emitting the application's own signal. With the
    // session busy, the return must not ask for a refresh.
    emit preptest::application().applicationStateChanged(Qt::ApplicationInactive);
    emit preptest::application().applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(host.refreshes, refreshes);
    host.fake().busyValue.set(false);
    emit preptest::application().applicationStateChanged(Qt::ApplicationInactive);
    emit preptest::application().applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(host.refreshes, refreshes + 1);
    preptest::settle();
    // Activation refreshes the session but does not walk the folders again; the size measured
    // earlier stays on the page.
    EXPECT_EQ(*walker.walks, walks);
    EXPECT_EQ(page.storeSize(), 5'000'000'000);
}

TEST_F(StorageViewTest, ResourcesInRankOrder) {
    FakeWalker walker;
    auto& session = host.fake();
    // Added out of order and with mixed statuses, so neither insertion order nor status can
    // produce the expected list: the judge goes in first and must come out last.
    session.set(ResourceID::judge("set"), ResourceStatus::missing());
    session.set(ResourceID::translation("en"), ResourceStatus::ready());
    session.set(ResourceID::ollama(), ResourceStatus::ready());
    session.set(ResourceID::voice("ko-KR"), ResourceStatus::needsUser("x"));
    session.set(ResourceID::model("a"), ResourceStatus::missing());
    dravik::StorageView page(host, options(walker));
    std::vector<ResourceID> ids;
    for (auto* row : preptest::widgetsOf<dravik::ResourceRow>(&page))
        ids.push_back(row->id());
    // "apple:translation:en" comes before "apple:voice:ko-KR" within rank 1.
    EXPECT_EQ(ids, (std::vector<ResourceID>{ResourceID::ollama(), ResourceID::translation("en"),
                                            ResourceID::voice("ko-KR"), ResourceID::model("a"),
                                            ResourceID::judge("set")}));
}

TEST_F(StorageViewTest, VoiceCardLicenseGoesToTheDesktopOpener) {
    quarntest::TempDir temp;
    auto lines = dravik::voiceToolLines(8LL << 30, {}, [](vel::VoiceModel) { return false; });
    dravik::VoiceToolCard without(lines, std::nullopt, &workspace);
    EXPECT_EQ(without.licenseButton(), nullptr);
    EXPECT_EQ(preptest::textOf(&without, "voice.note"), "메모리 16GB 이상에서 Qwen3-ASR를 씁니다");
    auto pills = preptest::widgetsOf<dravik::Pill>(&without, "voice.status");
    // In the default environment only one of the card's lines carries a status pill; the
    // restricted platform in the next test gives two.
    ASSERT_EQ(pills.size(), 1u);
    EXPECT_EQ(pills[0]->text().toStdString(), "준비 필요");

    // The file is never written here. The click only has to pass its path to the workspace's
    // opener as a local URL.
    dravik::VoiceToolCard with(lines, temp / "LICENSE", &workspace);
    ASSERT_NE(with.licenseButton(), nullptr);
    with.licenseButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), (temp / "LICENSE").string());
}

// Where the platform runs neither the neural voices nor a Korean recognizer, the card names what it would use
// and marks each "불가", its text the resource rows' one; each row's detail gives its own engine's reason, as
// the machine card does.
TEST_F(StorageViewTest, VoiceCardMarksWhatThisPlatformCannotRun) {
    dravik::VoiceToolEnvironment platform;
    platform.mlxRuns = false;
    platform.recognizerKnowsKorean = false;
    const std::string mlx(dravik::unavailableDetail);
    const std::string noKorean(dravik::noKoreanDictation);
    // Memory picks the dictation engine, and the engine picks the reason. At 8 GB it is the system
    // recognizer, so the detail speaks of Korean; at 24 and 64 GB it is Qwen3-ASR, so the detail
    // is the same as for the speaking voice.
    const struct {
        int64_t memory;
        std::string dictationText;
        std::string speakingDetail;
        std::string dictationDetail;
    } cases[] = {
        {8LL << 30, "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다", mlx, noKorean},
        {24LL << 30, "이 컴퓨터에서는 Qwen3-ASR 1.7B를 쓸 수 없다 (Apple silicon 전용)", mlx, mlx},
        {64LL << 30, "이 컴퓨터에서는 Qwen3-ASR 1.7B를 쓸 수 없다 (Apple silicon 전용)", mlx, mlx},
    };
    for (const auto& each : cases) {
        // Shifts the bytes back to gigabytes, so a failure in the second case is traced as 24.
        SCOPED_TRACE(each.memory >> 30);
        // Reports each model as present, which shows that having the files does not lift the
        // "unavailable" mark.
        auto lines = dravik::voiceToolLines(each.memory, platform, [](vel::VoiceModel) { return true; });
        dravik::VoiceToolCard card(lines, std::nullopt, &workspace);
        auto pills = preptest::widgetsOf<dravik::Pill>(&card, "voice.status");
        ASSERT_EQ(pills.size(), 2u);
        for (auto* pill : pills)
            EXPECT_EQ(pill->text().toStdString(), "불가");
        // The pills are taken by position: speaking first, dictation second.
        EXPECT_EQ(pills[0]->toolTip().toStdString(), "불가 — " + lines.speaking.unavailable);
        EXPECT_EQ(pills[1]->toolTip().toStdString(), "불가 — " + lines.dictation.unavailable);
        EXPECT_EQ(lines.dictation.unavailable, each.dictationText);
        EXPECT_EQ(preptest::textOf(card.findChild<QWidget*>("voice.speaking"), "voice.detail"),
                  each.speakingDetail);
        EXPECT_EQ(preptest::textOf(card.findChild<QWidget*>("voice.dictation"), "voice.detail"),
                  each.dictationDetail);
    }
}

TEST_F(StorageViewTest, LicenseFileIsLookedUpInTheVoiceFolder) {
    quarntest::TempDir temp;
    // Must be set before the first lookup, as the voice model folder is resolved from it; the 1
    // replaces a value that is already set.
    setenv("DRAVIK_HOME", temp.path().c_str(), 1);
    EXPECT_FALSE(dravik::voiceLicenseFile());
    // The license is looked for beside the speech model's files, and until it exists there the
    // lookup gives an empty optional.
    auto folder = vel::VoiceRuntime::modelFolder(vel::VoiceModel::tts);
    quarntest::writeFile(folder / "LICENSE", "Fish Audio Community License");
    EXPECT_EQ(dravik::voiceLicenseFile(), folder / "LICENSE");
    // The variable belongs to the whole process, so it is cleared for the tests that follow. The
    // checks above use EXPECT, so a failed one still gets here.
    unsetenv("DRAVIK_HOME");
}
