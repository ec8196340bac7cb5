/*
 * Runs the storage page and the session source over a real session that talks to a fake model
 * server. The fixture points the data folders into a temporary directory, fixes the machine's
 * measurements and starts the session on the fake server's port. Deleting on the page goes through
 * the host's source to the session's preparer and from there to the server, whose recorded
 * requests show what really arrived.
 */
#include <gtest/gtest.h>

#include <QToolButton>
#include <cstdlib>

#include "Dravik/Model/Prepare/SessionPrepareSource.h"
#include "Dravik/UI/Pages/StorageView.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "FakeOllama.h"
#include "PrepareTestSupport.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/VelSession.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The application model's part the page uses, over a real session.
class SessionHost : public dravik::PrepareHost {
  public:
    explicit SessionHost(std::shared_ptr<vel::VelSession> session) : source(std::move(session)) {}

    dravik::SessionPrepareSource source;
    quarn::Observable<std::vector<quarn::OllamaLoaded>> loadedValue{{}};
    std::set<std::string> inUse;

    dravik::PrepareSession* session() const override {
        // The interface asks a const method for a mutable session, so the cast removes the
        // constness that the member takes on here.
        return const_cast<dravik::SessionPrepareSource*>(&source);
    }
    quarn::Subscription observeSession(std::function<void()>) const override { return {}; }
    void startPreparing(const std::vector<vel::Scenario>&) override {}
    void cancelPreparing() override {}
    void refreshSession(std::function<void()> done) override {
        // Ignores the outcome, so done does not learn whether the refresh failed. It runs on the
        // main queue, where the page's widgets may be touched.
        source.session()->preparer().refresh().then(
            quarn::MainQueue::shared(), [done = std::move(done)](quarn::Outcome<void>) { done(); });
    }
    const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const override { return loadedValue; }
    std::set<std::string> modelsInUse() const override { return inUse; }
};

class SessionSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application and the folder variables below come before the session starts, so that
        // it finds its main queue and stays inside the temporary directory.
        preptest::application();
        ::setenv("DRAVIK_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (dir / "core").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // The session gets its own copy of the catalog, so nothing it writes there can change the
        // fixture in the source tree.
        fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min", dir / "catalog",
                 fs::copy_options::recursive);
        vel::VelSession::Options options;
        options.runtime.port = server.port();
        options.runtime.probeCount = 4;
        // Fixed values in place of the real machine, so the plan does not vary with the computer
        // running the tests. 64LL << 30 is 68,719,476,736 bytes; the LL is needed because an int
        // cannot hold it.
        options.measure = [] {
            auto profile = quarn::MacProfile::make("Apple M4 Pro", 20, 64LL << 30, 48LL << 30);
            profile.freeDiskBytes = 10'000'000'000'000;
            return profile;
        };
        options.availableMemory = [] { return int64_t{64'000'000'000}; };
        // Kept in memory, so settings neither come from the user's account nor carry over to the
        // next test.
        options.defaults = quarn::KeyValueStore::inMemory();
        options.orphanGrace = std::chrono::milliseconds(200);
        session = vel::VelSession::start(dir / "catalog", std::move(options));
    }
    void TearDown() override {
        // Stops the session and flushes its store while the folders and the server still exist.
        session->shutdown();
        session->store().flush();
        ::unsetenv("DRAVIK_HOME");
        ::unsetenv("QUARNCORE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Members are destroyed in reverse order: the fixture lets go of the session first, then the
    // server, and the directory goes last.
    quarntest::TempDir dir;
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({"qwen3.5:9b", "gemma3:4b"})};
    std::shared_ptr<vel::VelSession> session;
};

} // namespace

TEST_F(SessionSourceTest, PageListsTheServersModelsAndDeletesThroughThePreparer) {
    SessionHost host(session);
    host.inUse = {"qwen3.5:9b"};
    dravik::StorageViewOptions options;
    options.dataFolder = dir / "data";
    options.coreFolder = dir / "core";
    options.voiceCard = [](dravik::Workspace* workspace) {
        return dravik::VoiceToolCard::current(workspace);
    };
    dravik::StorageView page(host, options);
    page.show();
    ASSERT_TRUE(preptest::spinUntil([&] { return page.listed() && page.storeSize().has_value(); }));
    ASSERT_EQ(page.models().size(), 2u);
    // Rows are named after the model, with the prefix storage.model. before the server's own name
    // for it.
    auto* known = page.findChild<QWidget*>("storage.model.qwen3.5:9b");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(preptest::textOf(known, "model.title"), "Qwen3.5 9B");

    // A model an open run uses is refused, with the preparer's words, and nothing reaches the server.
    known->findChild<QToolButton*>("model.delete")->click();
    ASSERT_TRUE(
        preptest::spinUntil([&] { return page.findChild<QLabel*>("storage.deleteMessage")->isVisible(); }));
    EXPECT_EQ(preptest::textOf(&page, "storage.deleteMessage"),
              "qwen3.5:9b 모델은 지금 쓰고 있어 지울 수 없다");
    // An empty request list shows that the refusal came before any call to the server, not from
    // it.
    EXPECT_TRUE(server.requests("/api/delete").empty());

    page.findChild<QWidget*>("storage.model.gemma3:4b")->findChild<QToolButton*>("model.delete")->click();
    // The row goes only after the delete has been through the server, so the test waits for it
    // instead of checking at once.
    ASSERT_TRUE(preptest::spinUntil([&] { return page.models().size() == 1; }));
    ASSERT_EQ(server.requests("/api/delete").size(), 1u);
    EXPECT_EQ(server.requests("/api/delete")[0].json()["model"], "gemma3:4b");
    // The preparer has to forget the model as well, or a later preparation would take it as still
    // present.
    EXPECT_EQ(session->preparer().status(vel::ResourceID::model("gemma3:4b")),
              vel::ResourceStatus::missing());
}

// Compares the source's answers with the session's own plan and preparer, so the expected values
// follow the catalog fixture.
TEST_F(SessionSourceTest, ReadsThePreparerAndThePlan) {
    dravik::SessionPrepareSource source(session);
    EXPECT_EQ(source.plannedModels(), session->plan().modelNames());
    EXPECT_EQ(source.catalogTitle("qwen3.5:9b"), "Qwen3.5 9B");
    // A model that the catalog does not know has no title, which the source reports as an empty
    // optional.
    EXPECT_FALSE(source.catalogTitle("mystery:1b"));
    EXPECT_EQ(source.title(vel::ResourceID::ollama()), session->preparer().title(vel::ResourceID::ollama()));
    EXPECT_FALSE(source.runnerInstalled());
    // The lister runs in a task because it needs that task's cancel token, and the event loop
    // keeps turning while it asks the server.
    auto models = quarn::Task<std::vector<quarn::OllamaModel>>::run(
        [lister = source.modelLister()] { return lister(quarn::CancelToken::current()); });
    ASSERT_TRUE(preptest::spinUntil([&] { return models.isReady(); }));
    EXPECT_EQ(models.get().size(), 2u);
}
