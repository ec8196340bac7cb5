/*
 * Drives the model operations of OllamaRuntime against a FakeOllama, a local server whose
 * behaviour is scripted in JSON. A test makes a runtime for a port, starts an operation through
 * onMain, then takes the result with get() or as the text from failureOf, where "(no error)"
 * stands for success. A reply put in with enqueue answers one request to its path before the
 * configured models do, so the order of calls within a test decides which answer each call meets.
 * Requests the fake has kept are read back to check what was sent.
 */
#include <gtest/gtest.h>

#include "FakeOllama.h"
#include "QuarnSupport/NetworkError.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"

using namespace quarn;
using namespace ollamatest;
using fakeollama::FakeOllama;
using nlohmann::json;
using State = OllamaRuntime::ServerState;

namespace {

class OllamaModelOperationsTest : public RuntimeTest {
  protected:
    OllamaRuntime& runtimeFor(const FakeOllama& server) { return makeRuntime(fastOptions(server.port())); }
};

TEST_F(OllamaModelOperationsTest, PullReportsEveryEventOnTheMainQueueInOrder) {
    FakeOllama server(
        json{{"pull", {{"m", {{"layers", {{{"digest", "sha256:aa"}, {"size", 100}}}}, {"steps", 2}}}}}});
    // The configured pull has one layer of 100 bytes sent in 2 steps, so the completed count moves
    // by 50 at a time.
    auto& made = runtimeFor(server);
    std::vector<OllamaAPI::PullEvent> events;
    bool allOnMain = true;
    auto task = onMain([&] {
        return made.pull("m", [&](const OllamaAPI::PullEvent& event) {
            allOnMain = allOnMain && queue.isMainThread();
            events.push_back(event);
        });
    });
    ASSERT_EQ(failureOf(task), "(no error)");
    // An empty turn on the main queue, so that progress callbacks posted ahead of it have run
    // before the events are compared.
    onMain([] {});
    EXPECT_TRUE(allOnMain);
    // The layer is first reported with its total of 100 and no completed count, then with 50 and
    // 100. Lines that belong to no layer carry no numbers, and the digest sha256:aa is shown as
    // "aa".
    std::vector<OllamaAPI::PullEvent> expected{
        {"pulling manifest", std::nullopt, std::nullopt, std::nullopt},
        {"pulling aa", 100, std::nullopt, std::nullopt},
        {"pulling aa", 100, 50, std::nullopt},
        {"pulling aa", 100, 100, std::nullopt},
        {"verifying sha256 digest", std::nullopt, std::nullopt, std::nullopt},
        {"writing manifest", std::nullopt, std::nullopt, std::nullopt},
        {"success", std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(events, expected);
    auto body = server.requests("/api/pull").at(0).json();
    EXPECT_EQ(body, (json{{"model", "m"}, {"stream", true}}));
}

TEST_F(OllamaModelOperationsTest, PullFailures) {
    FakeOllama server(json{{"pull",
                            {{"broken", {{"error", "disk full"}}},
                             {"early", {{"end", "early"}}},
                             {"cut", {{"end", "cut"}}},
                             {"refused", {{"status", 500}, {"body", {{"error", "nope"}}}}}}}});
    auto& made = runtimeFor(server);
    // Says that the pull was cut off before it ended and that trying again continues from there. A
    // stream that ends early and a connection that is cut must both give this text.
    const std::string cutMessage = "Ollama 받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다";
    struct Case {
        std::string model;
        std::string message;
    };
    for (const auto& test : {Case{"broken", "Ollama 받기 실패: disk full"}, Case{"early", cutMessage},
                             Case{"cut", cutMessage}, Case{"refused", "Ollama 받기 실패(HTTP 500)"}}) {
        SCOPED_TRACE(test.model);
        int reported = 0;
        auto task =
            onMain([&] { return made.pull(test.model, [&](const OllamaAPI::PullEvent&) { ++reported; }); });
        EXPECT_EQ(failureOf(task), test.message);
        // A refused pull is answered with HTTP 500 and no event stream, so it has no progress to
        // report. The other three fail after the stream has begun.
        if (test.model != "refused") {
            EXPECT_GT(reported, 0) << "progress came before the failure";
        }
    }
}

TEST_F(OllamaModelOperationsTest, AnErrorEventEndsThePullEvenAfterSuccess) {
    FakeOllama server;
    // The error line follows a success line in the same stream, so the pull has to read to the end
    // before it may count as done. The null callback also shows that progress reporting is
    // optional.
    server.enqueue("/api/pull", json{{"lines", {{{"status", "success"}}, {{"error", "late trouble"}}}}});
    auto& made = runtimeFor(server);
    EXPECT_EQ(failureOf(onMain([&] { return made.pull("m", nullptr); })), "Ollama 받기 실패: late trouble");
}

TEST_F(OllamaModelOperationsTest, DeleteCountsAMissingModelAsDeleted) {
    FakeOllama server(json{{"models", {{{"name", "kept"}, {"size", 1}}}}});
    // Answers only the first delete. The second reaches the configured model and removes it, and
    // the third gets a 404, which counts as success because the model is gone either way.
    server.enqueue("/api/delete", json{{"status", 500}, {"body", {{"error", "busy"}}}});
    auto& made = runtimeFor(server);
    EXPECT_EQ(failureOf(onMain([&] { return made.deleteModel("kept"); })),
              "Ollama 모델을 지우지 못했다(HTTP 500)");
    EXPECT_EQ(failureOf(onMain([&] { return made.deleteModel("kept"); })), "(no error)");
    EXPECT_EQ(failureOf(onMain([&] { return made.deleteModel("kept"); })), "(no error)") << "404 now";
    auto requests = server.requests("/api/delete");
    // Each of the three calls must have reached the server; the last is not answered from memory.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].json(), (json{{"model", "kept"}}));
}

TEST_F(OllamaModelOperationsTest, ShowAndPost) {
    FakeOllama server(json{{"models",
                            {{{"name", "m"},
                              {"capabilities", {"completion", "tools"}},
                              {"model_info", {{"qwen3.context_length", 40960}}}}}}});
    // Valid JSON, but an array where an object is needed. The first show uses it up and reports
    // that Ollama does not know m; the second reads the configured model, whose
    // qwen3.context_length of 40960 ends up in ModelInfo.
    server.enqueue("/api/show", json{{"body", "[1, 2]"}});
    auto& made = runtimeFor(server);

    EXPECT_EQ(failureOf(onMain([&] { return made.show("m"); })), "Ollama가 m을 모른다");
    auto info = onMain([&] { return made.show("m"); }).get();
    EXPECT_EQ(info, (OllamaAPI::ModelInfo{{"completion", "tools"}, 40960}));
    EXPECT_EQ(failureOf(onMain([&] { return made.show("absent"); })), "Ollama api/show: HTTP 404");

    auto reply = onMain([&] {
        return made.post("api/generate", JSONValue::Object{{"model", "m"}, {"keep_alive", "5m"}});
    });
    // post hands back the reply as text, so the test searches it for the field instead of parsing
    // it.
    EXPECT_NE(reply.get().find("\"done\":true"), std::string::npos);
    EXPECT_EQ(failureOf(onMain([&] { return made.post("api/nothing", {}); })),
              "Ollama api/nothing: HTTP 404");
}

TEST_F(OllamaModelOperationsTest, ListsAndUnloadsWhatIsLoaded) {
    FakeOllama server(
        json{{"models", {{{"name", "a"}, {"size", 10}}, {{"name", "b"}, {"size", 20}}}},
             {"loaded", {{{"name", "a"}, {"size_vram", 5}}, {{"name", "b"}, {"size_vram", 6}}}}});
    auto& made = runtimeFor(server);
    auto models = onMain([&] { return made.models(); }).get();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].name, "b");
    auto loaded = onMain([&] { return made.loaded(); }).get();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].sizeVRAM, 5);

    // Meets the unload of "a", the first in the list, so "a" stays loaded. unloadAll still reports
    // no error and goes on to "b".
    server.enqueue("/api/generate", json{{"status", 500}, {"body", {{"error", "stuck"}}}});
    EXPECT_EQ(failureOf(onMain([&] { return made.unloadAll(); })), "(no error)");
    auto unloads = server.requests("/api/generate");
    ASSERT_EQ(unloads.size(), 2u) << "a failed unload does not stop the next";
    EXPECT_EQ(unloads[0].json().value("model", ""), "a");
    EXPECT_EQ(unloads[1].json().value("model", ""), "b");
    // A keep_alive of 0 asks Ollama to drop the model from memory at once.
    EXPECT_EQ(unloads[1].json()["keep_alive"], 0);
    EXPECT_EQ(onMain([&] { return made.loaded(); }).get().size(), 1u) << "b was unloaded";
}

TEST_F(OllamaModelOperationsTest, WithTheServerDownLoadedIsEmptyAndModelsThrow) {
    // Nothing listens on this port. loaded takes that as nothing loaded, which leaves unloadAll
    // nothing to do, while models throws so that an unreachable server is not mistaken for one
    // without models.
    auto& made = makeRuntime(fastOptions(quarntest::ClosedPort().port()));
    EXPECT_TRUE(onMain([&] { return made.loaded(); }).get().empty());
    EXPECT_EQ(failureOf(onMain([&] { return made.unloadAll(); })), "(no error)");
    auto models = onMain([&] { return made.models(); });
    EXPECT_THROW(models.get(), NetworkError);
}

TEST_F(OllamaModelOperationsTest, RefreshFollowsWhateverAnswers) {
    // Held by pointer so that the server can be shut down halfway through while the runtime keeps
    // its port.
    auto other = std::make_unique<FakeOllama>(json{{"version", "0.39.1"}});
    int port = other->port();
    auto& made = makeRuntime(fastOptions(port));

    ASSERT_EQ(failureOf(onMain([&] { return made.refresh(); })), "(no error)");
    EXPECT_EQ(made.serverState().get(), State::running("0.39.1")) << "only start rejects another version";
    EXPECT_EQ(made.serverVersion().get(), "0.39.1");
    // The runtime did not launch this server, and nothing is installed under the test's folder, so
    // it is external and the install state is none.
    EXPECT_TRUE(made.serverIsExternal().get());
    EXPECT_EQ(made.installState().get(), OllamaRuntime::Install::none);

    // Frees the port: the next refresh gets no answer and must clear the version and the external
    // mark along with the state.
    other.reset();
    onMain([&] { return made.refresh(); }).get();
    EXPECT_EQ(made.serverState().get(), State::stopped());
    EXPECT_EQ(made.serverVersion().get(), std::nullopt);
    EXPECT_FALSE(made.serverIsExternal().get());

    // A failed start stays failed while nothing answers.
    {
        // Takes the same port again, as the runtime still looks there. start fails on the version,
        // and the end of the block closes the server before the last refresh, which must not turn
        // failed into stopped.
        FakeOllama again(json{{"version", "0.39.1"}}, port);
        EXPECT_NE(failureOf(onMain([&] { return made.start(); })), "(no error)");
    }
    onMain([&] { return made.refresh(); }).get();
    EXPECT_EQ(made.serverState().get().kind, State::Kind::failed);
}

} // namespace
