#include <gmock/gmock.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "MediaTestSupport.h"
#include "QuarnAI/MLX/MLXRuntime.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProcessTable.h"
#include "common/ClosedPort.h"
#include "common/TestHttpServer.h"

namespace mediatest {
namespace {

using namespace quarn;

const std::string kRepo = "mlx-community/Tiny-Agent-4bit";

// A runtime on a real main queue, created and used there with the test's bindings.
class MLXRuntimeTest : public CoreFolderTest {
  protected:
    // The runtime is destroyed on its own queue and before the base class drops the folder
    // overrides. Tests that already destroyed it leave a null pointer here.
    void TearDown() override {
        if (runtime) onMain([&] { runtime.reset(); });
        CoreFolderTest::TearDown();
    }

    // The overrides for the core folder and the hub are bound to the test thread, so its context
    // is carried over to the queue; without it the work would not see them. The call blocks until
    // the work is done, which lets callers capture locals by reference.
    template <typename Work> void onMain(Work work) {
        auto context = TaskContext::current();
        queue.sync([&] {
            TaskContextScope bound(context);
            work();
        });
    }
    // The pause and the grace time are replaced whatever the caller passes; the port and the probe
    // count are kept. With the default 150 probes the pauses add up to about 3 seconds.
    void create(MLXRuntime::Options options = {}) {
        options.probePause = std::chrono::milliseconds(20);
        options.stopGrace = std::chrono::seconds(2);
        onMain([&] { runtime = std::make_unique<MLXRuntime>(queue, options); });
    }
    // The stand-in server as the environment's interpreter.
    void placeFakeServer(const std::string& script = "") {
        // The fake is copied to bin/python, so launching the environment's interpreter launches
        // it. Its optional script goes into the same folder.
        makeEnvironmentReady("mlx-lm", builtTool("fake-mlx-server"));
        if (!script.empty()) quarntest::writeFile(serverBin() / "fake-mlx-server.json", script);
    }
    fs::path serverBin() const { return root / "python" / "venvs" / "mlx-lm" / "bin"; }
    // Needs a living runtime, so a test that destroys it must copy the pid beforehand.
    std::optional<pid_t> pid() {
        std::optional<pid_t> found;
        onMain([&] { found = runtime->serverPID(); });
        return found;
    }

    // Declared before the runtime so that it is destroyed after it.
    ThreadMainQueue queue;
    std::unique_ptr<MLXRuntime> runtime;
};

TEST_F(MLXRuntimeTest, ANewRuntimeReadsTheEnvironment) {
    makeEnvironmentReady("mlx-lm");
    create();
    EXPECT_TRUE(runtime->installed().get());
    EXPECT_EQ(runtime->installProgress().get(), std::nullopt);
    EXPECT_EQ(runtime->serverPort().get(), std::nullopt);
    EXPECT_EQ(runtime->baseURL(), std::nullopt);
    EXPECT_EQ(pid(), std::nullopt);
    EXPECT_EQ(MLXRuntime::defaultPort, 18601);
    EXPECT_EQ(MLXRuntime::Options().port, 18601);
    EXPECT_EQ(MLXRuntime::Options().probeCount, 150);
    EXPECT_EQ("mlx-lm==" + std::string(MLXRuntime::mlxLMVersion), pins(PythonEnvironment::mlxLM).front());
    EXPECT_EQ(MLXRuntime::python(), root / "python" / "venvs" / "mlx-lm" / "bin" / "python");
    EXPECT_EQ(MLXRuntime::logFile(), root / "logs" / "mlx-server.log");
    // The slash of the repository id becomes two dashes, which gives one folder per model. Joining
    // with an empty path adds the trailing separator, and path comparison takes that into account.
    EXPECT_EQ(MLXRuntime::modelFolder(kRepo), root / "models" / "mlx-community--Tiny-Agent-4bit" / "");
}

TEST_F(MLXRuntimeTest, InstallationFractionsMapToStepsOfFour) {
    struct Row {
        double fraction;
        int64_t step;
    };
    // The rows fit 1 + floor(3 × fraction), capped at 4: 0.34 gives 1 + 1 = 2, 0.99 gives 1 + 2 =
    // 3, and 1.5 would give 5 and is cut to 4.
    for (auto [fraction, step] :
         std::vector<Row>{{0, 1}, {0.2, 1}, {0.34, 2}, {0.5, 2}, {0.67, 3}, {0.99, 3}, {1, 4}, {1.5, 4}}) {
        EXPECT_EQ(MLXRuntime::installStep(fraction), step) << fraction;
    }
}

TEST_F(MLXRuntimeTest, InstallationBuildsTheEnvironmentAndRefusesASecondOneMeanwhile) {
    placeFakeUv();
    // The pip command waits until a file named "go" appears, which keeps the installation open for
    // the checks in between.
    scriptFakeUv(R"({"hold": {"pip": "go"}})");
    create();
    EXPECT_FALSE(runtime->installed().get());
    std::vector<std::string> lines;
    onMain([&] { runtime->setLog([&](const std::string& line) { lines.push_back(line); }); });

    Task<void> first;
    // Read in the same job as the call, so step 0 must be in place when install() returns, before
    // later progress can replace it.
    onMain([&] {
        first = runtime->install();
        EXPECT_EQ(runtime->installProgress().get(), (InstallProgress{0, 4, "준비"}));
    });
    ASSERT_TRUE(eventually([&] {
        auto progress = runtime->installProgress().get();
        return progress && progress->step == 1 && progress->text == "mlx-lm 설치 (수 분)";
    }));
    // The refusal is thrown by the call itself; no task has to be waited for. It must come before
    // the release below, while the first installation is still held.
    onMain([&] { EXPECT_EQ(failureOf([&] { runtime->install(); }), "이미 설치하는 중이다"); });
    releaseFakeUv("go");
    first.get();

    EXPECT_TRUE(runtime->installed().get());
    EXPECT_EQ(runtime->installProgress().get(), std::nullopt);
    onMain([&] {
        EXPECT_EQ(lines, (std::vector<std::string>{"mlx-lm 설치됨: " +
                                                   (root / "python" / "venvs" / "mlx-lm").string()}));
    });
}

TEST_F(MLXRuntimeTest, AFailedInstallationClearsItsProgress) {
    placeFakeUv();
    scriptFakeUv(R"({"fail": {"pip": {"status": 1, "output": ["error: No solution found"]}}})");
    create();
    Task<void> task;
    onMain([&] { task = runtime->install(); });
    // Here the failure arrives through the task, and its text ends with the line that the failed
    // command printed.
    EXPECT_EQ(failureOf([&] { task.get(); }), "설치 명령이 실패했다: error: No solution found");
    EXPECT_EQ(runtime->installProgress().get(), std::nullopt);
    EXPECT_FALSE(runtime->installed().get());
}

TEST_F(MLXRuntimeTest, TheServerCommandLine) {
    EXPECT_EQ(MLXRuntime::serverArguments(18601),
              (std::vector<std::string>{"-m", "mlx_lm.server", "--host", "127.0.0.1", "--port", "18601",
                                        "--max-tokens", "16384", "--prompt-cache-size", "1"}));
}

TEST_F(MLXRuntimeTest, StartLaunchesTheServerAndReusesItWhileItAnswers) {
    placeFakeServer();
    quarntest::ClosedPort closed;
    int port = closed.port();
    // The port was reserved only to get a free number, and it has to be given up before the server
    // can listen on it.
    closed.release();
    create({.port = port});

    Task<std::string> started;
    onMain([&] { started = runtime->start(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    EXPECT_EQ(started.get(), base);
    EXPECT_EQ(runtime->baseURL(), base);
    EXPECT_EQ(runtime->serverPort().get(), port);
    auto serverPid = pid();
    ASSERT_TRUE(serverPid.has_value());
    std::ifstream argv(serverBin() / "argv.json");
    EXPECT_EQ(nlohmann::json::parse(argv).get<std::vector<std::string>>(), MLXRuntime::serverArguments(port));
    std::ifstream env(serverBin() / "env.json");
    // Equality means that the server gets exactly this environment, with nothing added from the
    // test's own process.
    EXPECT_EQ((nlohmann::json::parse(env).get<std::map<std::string, std::string>>()),
              PythonRuntime::environment());
    EXPECT_TRUE(fs::exists(root / "logs" / "mlx-server.log"));

    Task<bool> healthy;
    onMain([&] { healthy = runtime->isHealthy(); });
    EXPECT_TRUE(healthy.get());

    // A recorded server that answers is reused: nothing is launched.
    fs::remove(serverBin() / "argv.json");
    onMain([&] { started = runtime->start(); });
    EXPECT_EQ(started.get(), base);
    // The fake writes argv.json when it is launched, so with the old one removed, its absence
    // shows that no second launch took place.
    EXPECT_FALSE(fs::exists(serverBin() / "argv.json"));
    EXPECT_EQ(pid(), serverPid);

    onMain([&] { runtime->stop(); });
    EXPECT_EQ(pid(), std::nullopt);
    EXPECT_EQ(runtime->serverPort().get(), std::nullopt);
    EXPECT_EQ(runtime->baseURL(), std::nullopt);
    // The runtime forgets the pid in stop(), but the process may take a moment longer to end, so
    // the copy taken earlier is polled.
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(*serverPid); }));
    EXPECT_FALSE(MLXRuntime::probe(port));
}

TEST_F(MLXRuntimeTest, AnotherProgramOnThePortIsReportedAndNothingLaunched) {
    placeFakeServer();
    quarntest::TestHttpServer foreign;
    // This answers with 200 just as the runtime's own server would. What sets it apart is that the
    // runtime has no record of having launched it.
    foreign.server().Get("/health", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    foreign.start();
    create({.port = foreign.port()});
    Task<std::string> started;
    onMain([&] { started = runtime->start(); });
    EXPECT_EQ(failureOf([&] { started.get(); }),
              "포트 " + std::to_string(foreign.port()) + "를 다른 프로그램이 쓰고 있다");
    EXPECT_FALSE(fs::exists(serverBin() / "argv.json"));
    EXPECT_EQ(pid(), std::nullopt);
    EXPECT_EQ(runtime->serverPort().get(), std::nullopt);
}

TEST_F(MLXRuntimeTest, OnlyA200IsAnAnswer) {
    for (int status : {200, 204, 503, 301}) {
        quarntest::TestHttpServer server;
        server.server().Get("/health", [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (status == 301) response.set_header("Location", "/elsewhere");
            response.set_content("{}", "application/json");
        });
        // The redirect target answers with 200, so a probe that followed redirects would wrongly
        // accept the 301 case.
        server.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        server.start();
        EXPECT_EQ(MLXRuntime::probe(server.port()), status == 200) << status;
    }
    // A refused connection is a plain false, not an exception.
    EXPECT_FALSE(MLXRuntime::probe(quarntest::closedPort()));
}

TEST_F(MLXRuntimeTest, AServerThatNeverAnswersFailsTheStartAndStaysSupervised) {
    placeFakeServer(R"({"health": 503})");
    quarntest::ClosedPort closed;
    int port = closed.port();
    closed.release();
    // Ten probes with pauses of 20 ms give up after roughly 0.2 seconds, while the server keeps
    // answering 503.
    create({.port = port, .probeCount = 10});
    Task<std::string> started;
    onMain([&] { started = runtime->start(); });
    EXPECT_EQ(failureOf([&] { started.get(); }), "MLX 서버가 30초 안에 뜨지 않았다");
    // No port is published for a server that never became ready, but its pid is kept, and so
    // stop() can still end it.
    EXPECT_EQ(runtime->serverPort().get(), std::nullopt);
    auto serverPid = pid();
    ASSERT_TRUE(serverPid.has_value());
    EXPECT_TRUE(ProcessTable::isAlive(*serverPid));
    onMain([&] { runtime->stop(); });
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(*serverPid); }));
}

TEST_F(MLXRuntimeTest, ARuntimeDestroyedMidStartLeavesNoServerRunning) {
    quarntest::ClosedPort closed;
    int port = closed.port();
    closed.release();

    // Destroyed in the job that started it: the start has not launched anything yet, and launches nothing.
    placeFakeServer();
    create({.port = port});
    Task<std::string> started;
    onMain([&] {
        started = runtime->start();
        runtime.reset();
    });
    // The task outlives the runtime and still finishes, with a cancellation, so a waiting caller
    // is not left hanging.
    EXPECT_THROW(started.get(), CancellationError);
    EXPECT_FALSE(fs::exists(serverBin() / "argv.json"));

    // Destroyed while it waits for a launched server that is slow to answer: the server goes too.
    quarntest::writeFile(serverBin() / "fake-mlx-server.json", R"({"delay": 30})");
    create({.port = port});
    onMain([&] { started = runtime->start(); });
    // Waiting for a pid makes sure that the launch has happened; destroying the runtime earlier
    // would only repeat the first case.
    ASSERT_TRUE(eventually([&] { return pid().has_value(); }));
    pid_t serverPid = *pid();
    onMain([&] { runtime.reset(); });
    EXPECT_THROW(started.get(), CancellationError);
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(serverPid); }));
}

// No environment is prepared. The port is closed, so the start gets past the check for another
// program and fails for the missing installation alone.
TEST_F(MLXRuntimeTest, StartNeedsTheEnvironment) {
    create({.port = quarntest::closedPort()});
    Task<std::string> started;
    onMain([&] { started = runtime->start(); });
    EXPECT_EQ(failureOf([&] { started.get(); }), "MLX가 설치되어 있지 않다");
    EXPECT_EQ(pid(), std::nullopt);
}

// A tokenizer configuration whose template holds the <tool_call> and <function= marks, from which
// inspection derives the "qwen3_coder" parser.
std::string toolTemplateConfig() {
    return nlohmann::json{
        {"chat_template", "{% for m in messages %}<tool_call>\n<function={{ m }}{% endfor %}"}}
        .dump();
}

// A model configuration with the numbers needed for the cache size; only the context length varies
// between tests.
std::string shapeConfig(int64_t context) {
    return nlohmann::json{{"num_hidden_layers", 2},
                          {"num_attention_heads", 8},
                          {"num_key_value_heads", 2},
                          {"head_dim", 64},
                          {"max_position_embeddings", context}}
        .dump();
}

TEST_F(MLXRuntimeTest, InspectionReadsTheTopLevelOnly) {
    hub.addRepo(kRepo, {{"config.json", shapeConfig(65536), false},
                        {"tokenizer_config.json", toolTemplateConfig(), false},
                        {"model.safetensors", std::string(5000, 'w')},
                        {"templates/chat_template.jinja", "[TOOL_CALLS]", false},
                        {".gitattributes", "*", false}});
    auto inspection = MLXRuntime::inspect(kRepo);
    EXPECT_EQ(inspection.repo, kRepo);
    std::vector<std::string> paths;
    for (const auto& file : inspection.files)
        paths.push_back(file.path);
    // Besides the file in a subfolder, .gitattributes is left out although it lies at the top
    // level.
    EXPECT_EQ(paths, (std::vector<std::string>{"config.json", "tokenizer_config.json", "model.safetensors"}));
    // Only the three listed files count: the 12 bytes of the nested template and the single byte
    // of .gitattributes are not in the sum.
    EXPECT_EQ(inspection.totalBytes,
              static_cast<int64_t>(shapeConfig(65536).size() + toolTemplateConfig().size() + 5000));
    // The template in a subfolder is not looked at; the tokenizer configuration's is.
    EXPECT_EQ(inspection.toolParser, "qwen3_coder");
    // Had it been read, its [TOOL_CALLS] mark would have pointed to "mistral", as in the next
    // test.
    EXPECT_EQ(hub.fileRequests(kRepo, "templates/chat_template.jinja"), 0u);
    EXPECT_EQ(inspection.contextLength, 65536);
    // 2 layers × keys and values × 2 heads × 64 × 65,536 tokens × 2 bytes.
    EXPECT_EQ(inspection.kvBytes64K, 67'108'864);
    EXPECT_TRUE(inspection.isAgentCapable());
    EXPECT_EQ(nlohmann::json(inspection)["isAgentCapable"], true);
}

TEST_F(MLXRuntimeTest, MissingFilesLeaveTheirFieldsAbsent) {
    hub.addRepo(kRepo, {{"chat_template.jinja", "[TOOL_CALLS] {{ messages }}", false},
                        {"model.safetensors", std::string(100, 'w')}});
    auto inspection = MLXRuntime::inspect(kRepo);
    EXPECT_EQ(inspection.toolParser, "mistral");
    EXPECT_EQ(inspection.contextLength, std::nullopt);
    EXPECT_EQ(inspection.kvBytes64K, std::nullopt);
    EXPECT_FALSE(inspection.isAgentCapable());
    // The listing already shows that there is no config.json, so it is not requested.
    EXPECT_EQ(hub.fileRequests(kRepo, "config.json"), 0u);

    struct Row {
        std::optional<std::string> parser;
        std::optional<int64_t> context;
        bool capable;
    };
    // Both a parser and a long enough context are needed: 65,536 tokens pass and 32,768 do not,
    // 131,072 without a parser fail, and an unknown length counts as too short.
    for (const auto& [parser, context, capable] : std::vector<Row>{{"mistral", 32'768, false},
                                                                   {"mistral", 65'536, true},
                                                                   {std::nullopt, 131'072, false},
                                                                   {"mistral", std::nullopt, false}}) {
        MLXRuntime::Inspection row;
        row.toolParser = parser;
        row.contextLength = context;
        EXPECT_EQ(row.isAgentCapable(), capable);
    }
}

TEST_F(MLXRuntimeTest, BadIdsAndMissingOrPagedListingsFail) {
    // Two parts around one slash are not enough: "owner/" has an empty name, and "../x" is refused
    // too, which matters because ids are turned into folder names.
    for (const std::string id : {"single", "a/b/c", "", "owner/", "../x"}) {
        EXPECT_EQ(failureOf([&] { MLXRuntime::inspect(id); }), "Hugging Face 저장소 이름은 ‘owner/name’이다")
            << id;
    }
    // A malformed id is refused before the hub is asked.
    EXPECT_EQ(hub.listingRequests("a/b/c"), 0u);
    EXPECT_EQ(failureOf([&] { MLXRuntime::inspect("nobody/nothing"); }),
              "Hugging Face에서 nobody/nothing를 찾지 못했다");

    hub.addRepo(kRepo, {{"a.json", "{}", false}, {"b.json", "{}", false}, {"c.json", "{}", false}});
    // Three files at two per page leave a second page, and inspection refuses that instead of
    // reporting the first two as the whole.
    hub.setPageSize(kRepo, 2);
    EXPECT_EQ(failureOf([&] { MLXRuntime::inspect(kRepo); }),
              "Hugging Face의 " + kRepo + " 목록이 여러 쪽으로 나뉘어 와서 전부 받을 수 없다");
}

TEST_F(MLXRuntimeTest, DownloadFetchesTheWholeRepositoryNotOnlyWhatWasInspected) {
    hub.addRepo(kRepo, {{"config.json", shapeConfig(32768), false},
                        {"model.safetensors", std::string(4000, 'w')},
                        {"speech/decoder.safetensors", std::string(2000, 'd')},
                        {"speech/nested/vocab.json", "{}", false}});
    auto inspection = MLXRuntime::inspect(kRepo);
    // Only config.json and model.safetensors are at the top level. The download has to find the
    // two files under speech/ by itself.
    EXPECT_EQ(inspection.files.size(), 2u);
    std::vector<std::pair<int64_t, int64_t>> reports;
    auto folder = MLXRuntime::download(
        inspection, [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    EXPECT_EQ(folder, MLXRuntime::modelFolder(kRepo));
    EXPECT_TRUE(fs::exists(folder / "speech" / "decoder.safetensors"));
    EXPECT_TRUE(fs::exists(folder / "speech" / "nested" / "vocab.json"));
    ASSERT_FALSE(reports.empty());
    // The last report must reach its own total, so that a progress display ends full.
    EXPECT_EQ(reports.back().first, reports.back().second);
    EXPECT_TRUE(MLXRuntime::isDownloaded(kRepo));
    EXPECT_EQ(MLXRuntime::installedModels(), std::vector<std::string>{kRepo});
    auto completion = ModelStore::completion(kRepo);
    ASSERT_TRUE(completion.has_value());
    // Nested files are counted as well: two at the top level and two under speech/.
    EXPECT_EQ(completion->files, 4);

    // Complete: nothing is asked of the hub.
    size_t listings = hub.listingRequests(kRepo);
    size_t files = hub.fileRequests();
    EXPECT_EQ(MLXRuntime::download(inspection), folder);
    EXPECT_EQ(hub.listingRequests(kRepo), listings);
    EXPECT_EQ(hub.fileRequests(), files);

    MLXRuntime::remove(kRepo);
    EXPECT_FALSE(MLXRuntime::isDownloaded(kRepo));
    EXPECT_TRUE(MLXRuntime::installedModels().empty());
}

TEST_F(MLXRuntimeTest, APagedListingIsRefusedRatherThanDownloadedInPart) {
    hub.addRepo(kRepo, {{"config.json", "{}", false}, {"a/one.bin", "1", false}, {"b/two.bin", "2", false}});
    // Filled in by hand because inspect() would already refuse the paged listing, and this test is
    // about the refusal in download().
    MLXRuntime::Inspection inspection;
    inspection.repo = kRepo;
    hub.setPageSize(kRepo, 2);
    EXPECT_EQ(failureOf([&] { MLXRuntime::download(inspection); }),
              "Hugging Face의 " + kRepo + " 목록이 여러 쪽으로 나뉘어 와서 전부 받을 수 없다");
    EXPECT_FALSE(MLXRuntime::isDownloaded(kRepo));
    // The refusal comes before the first file is fetched, so no partial model is left behind.
    EXPECT_EQ(hub.fileRequests(), 0u);
}

} // namespace
} // namespace mediatest
