#include <set>
#include <string>
#include <vector>

#include "PrepareRunFixture.h"
#include "QuarnSupport/QuarnError.h"

namespace {

using namespace preparerun;
using vel::Preparer;
using vel::ResourceID;
using vel::ResourceStatus;

class PrepareRoom : public PrepareRunTest {
  protected:
    // Passes fixed answers for the two questions makeRoom asks. Models in `keep` and in `kept` are
    // both spared from unloading; one in `keep` that is not loaded also adds its catalog size to
    // the room needed.
    void makeRoom(std::vector<std::string> keep, int64_t extra, int64_t available,
                  std::set<std::string> kept = {}) {
        onMain([&] {
            return preparer->makeRoom(
                std::move(keep), extra, [available] { return available; }, [kept] { return kept; });
        }).get();
    }
};

// The room needed is 2,000,000,000 bytes plus `extra` plus the size of kept models still to be
// loaded. If less is available, all loaded models that are not protected go, even for one missing
// byte. With second:4b kept the limit is 3,000,000,000 + 2,000,000,000, so 4,999,999,999 unloads
// and 5,000,000,000 does not.
TEST_F(PrepareRoom, UnloadsWhatIsNotProtectedWhenMemoryRunsShort) {
    const std::vector<std::string> loaded{"a:1", "main:8b", "embed:1"};
    struct Case {
        const char* name;
        std::vector<std::string> keep;
        int64_t extra;
        int64_t available;
        std::set<std::string> kept;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"enough memory", {}, 0, 3'000'000'000, {}, {}},
        {"margin reached exactly", {}, 0, 2'000'000'000, {}, {}},
        {"one byte short", {}, 0, 1'999'999'999, {}, loaded},
        {"free memory on request", {}, 0, 0, {"main:8b"}, {"a:1", "embed:1"}},
        {"before a picture, enough", {}, 7'670'000'000, 9'670'000'000, {}, {}},
        {"before a picture, short", {}, 7'670'000'000, 9'669'999'999, {}, loaded},
        {"a kept loaded model stays", {"main:8b"}, 0, 0, {}, {"a:1", "embed:1"}},
        {"a kept model not loaded adds its size", {"second:4b"}, 0, secondBytes + 1'999'999'999, {}, loaded},
        {"a kept model not loaded, enough", {"second:4b"}, 0, secondBytes + 2'000'000'000, {}, {}},
        {"a kept tag the catalog lacks adds nothing", {"ghost:1"}, 0, 2'000'000'000, {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fakeollama::FakeOllama server(loadedScript(loaded));
        make(server.port());
        findServer();
        makeRoom(test.keep, test.extra, test.available, test.kept);
        EXPECT_EQ(unloaded(server), test.expected);
        // Called while this round's server still exists, so the preparer is not left talking to
        // one that is gone.
        TearDown();
    }
}

TEST_F(PrepareRoom, NothingWhileTheServerIsStopped) {
    fakeollama::FakeOllama server(loadedScript({"a:1"}));
    make(server.port());
    int asked = 0;
    onMain([&] {
        return preparer->makeRoom(
            {}, 0,
            [&] {
                ++asked;
                return int64_t{0};
            },
            [&] {
                ++asked;
                return std::set<std::string>{};
            });
    }).get();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(asked, 0);
}

TEST_F(PrepareRoom, AsksWhatIsProtectedBeforeTheMemoryOnceEach) {
    fakeollama::FakeOllama server(loadedScript({"a:1"}));
    make(server.port());
    findServer();
    // Both callbacks write to one list, so a single comparison checks their order and that each
    // was called once.
    std::vector<std::string> calls;
    onMain([&] {
        return preparer->makeRoom(
            {}, 0,
            [&] {
                calls.push_back("available");
                return int64_t{0};
            },
            [&] {
                calls.push_back("protected");
                return std::set<std::string>{};
            });
    }).get();
    EXPECT_EQ(calls, (std::vector<std::string>{"protected", "available"}));
    EXPECT_EQ(unloaded(server), (std::vector<std::string>{"a:1"}));
}

TEST_F(PrepareRoom, AFailedUnloadOrListingEndsQuietly) {
    fakeollama::FakeOllama server(loadedScript({"a:1", "b:1"}));
    make(server.port());
    findServer();
    // Only the next generate request gets this error. The first unload fails, the second succeeds,
    // and makeRoom must not throw through get().
    server.enqueue("/api/generate", {{"status", 500}, {"body", {{"error", "busy"}}}});
    makeRoom({}, 0, 0);
    EXPECT_EQ(unloaded(server), (std::vector<std::string>{"a:1", "b:1"})) << "the second is still tried";

    // The list of loaded models cannot be read from this answer, so there is nothing to unload and
    // the count stays as it was.
    server.enqueue("/api/ps", {{"body", "not json"}});
    const auto before = unloaded(server).size();
    makeRoom({}, 0, 0);
    EXPECT_EQ(unloaded(server).size(), before);
}

TEST_F(PrepareRoom, NeededModels) {
    const auto plan = planOf("second:4b");
    // The embedding model is needed even without a scenario.
    EXPECT_EQ(Preparer::neededModels({}, plan, *catalog), (std::set<std::string>{"embed:1"}));
    auto image = scenarioOf({"llm"});
    image.flow = vel::FlowKind::imagegen;
    // A picture scenario adds no text models, although its needs name `llm`.
    EXPECT_EQ(Preparer::neededModels({image}, plan, *catalog), (std::set<std::string>{"embed:1"}));
    const auto text = scenarioOf({"llm", "llm.second"});
    auto expected = Preparer::neededModels({}, plan, *catalog);
    for (const auto& tag : Preparer::textModels(text, plan, *catalog, false))
        expected.insert(tag);
    EXPECT_EQ(Preparer::neededModels({text, image}, plan, *catalog), expected);
    // The expected set was built with the preparer's own textModels, so these two checks make sure
    // it really added the models of the plan.
    EXPECT_TRUE(expected.contains("main:8b"));
    EXPECT_TRUE(expected.contains("second:4b"));
}

TEST_F(PrepareRoom, WarmUpSendsOneShortRequest) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    make(server.port());
    // findServer is not called here, so warmUp has to find the running server itself.
    auto seconds = onMain([&] { return preparer->warmUp("main:8b"); }).get();
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0);
    auto chats = server.requests("/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    auto body = chats[0].json();
    EXPECT_EQ(body["model"], "main:8b");
    // The system prompt may be absent or null; both mean that none is sent.
    EXPECT_FALSE(body.contains("system") && !body["system"].is_null());
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(body["messages"][0]["content"], "한 단어로만 답하라: 준비");
    EXPECT_EQ(body["options"]["temperature"], 0.2);
    // Limits the answer to eight tokens, since only loading the model matters.
    EXPECT_EQ(body["options"]["num_predict"], 8);

    // An unknown model fails the request: nothing comes back.
    EXPECT_FALSE(onMain([&] { return preparer->warmUp("ghost:1"); }).get());
}

TEST_F(PrepareRoom, WarmUpWithoutAServerSendsNothing) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    // The client talks to the stand-in, but the runtime finds no server of its own to start.
    make(closed.port());
    queue->sync([&] {
        quarn::OllamaClient client(server.baseURL());
        hub = std::make_shared<vel::EngineHub>(catalog, planOf(std::nullopt), client, false, true);
        preparer = std::make_shared<Preparer>(catalog, store, runtime, hub, *queue);
    });
    EXPECT_FALSE(onMain([&] { return preparer->warmUp("main:8b"); }).get());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PrepareRoom, DeletedModelReadsMissing) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b", "second:4b"}));
    auto& preparer = make(server.port());
    findServer();
    catalog->scenarios = {scenarioOf({"llm"})};
    onMain([&] { return preparer.refresh(); }).get();
    queue->sync([] {});
    // The model has to read ready first; otherwise the missing status after the deletion would
    // prove nothing.
    ASSERT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());

    onMain([&] { return preparer.deleteModel("main:8b"); }).get();
    queue->sync([] {});
    // Status and installed set both follow the deletion without a refresh by the test.
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::missing());
    EXPECT_FALSE(preparer.installedModels().get().contains("main:8b"));
    EXPECT_TRUE(preparer.installedModels().get().contains("second:4b"));
    EXPECT_EQ(server.requests("/api/delete").size(), 1u);
}

TEST_F(PrepareRoom, DeletingAModelInUseIsRefused) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    auto& preparer = make(server.port());
    findServer();
    try {
        onMain([&] {
            // The callback names the models in use. One that it names is refused with an error
            // before a request goes to the server.
            return preparer.deleteModel("main:8b", [] { return std::set<std::string>{"main:8b"}; });
        }).get();
        FAIL() << "deleted a model in use";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "main:8b 모델은 지금 쓰고 있어 지울 수 없다");
    }
    EXPECT_TRUE(server.requests("/api/delete").empty());
}

TEST_F(PrepareRoom, AServerRefusalIsThrownAndChangesNothing) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    auto& preparer = make(server.port());
    findServer();
    // Set by hand to ready although the server lacks the model, so a status changed by the refused
    // deletion would show.
    preparer.setStatus(ResourceID::model("ghost:1"), ResourceStatus::ready());
    EXPECT_THROW(onMain([&] { return preparer.deleteModel("ghost:1"); }).get(), std::exception);
    queue->sync([] {});
    EXPECT_EQ(preparer.status(ResourceID::model("ghost:1")), ResourceStatus::ready());
}

} // namespace
