// Chat streaming latency and the retrieval dot product.
//
// A local server streams chat lines the way the model server does, one every 2 ms, each stamped with the
// moment it is written. The consumer measures, per chunk, the time from that write to its arrival: through
// OllamaClient::chat (the chunk stream) and through OllamaTextEngine::stream (the events a flow sees).
// Counters: first_chunk_us (the first chunk of a call), per_chunk_us (mean over all chunks), and
// share_of_20tps_pct (per_chunk_us as a share of the 50 ms between tokens of a 20 tokens/s model; goal
// under 1 %).
//
// Dot: VectorMath::dot of one query against 100,000 contiguous vectors of 1,024 floats (400 MB), as
// ranking a large store would; counters give the bytes read per second.
//
// QuarnctlChat: `quarnctl chat` against a server that answers with 100,000 chunks at once, as plain text
// (argument 0) and as a structured answer with --fields (argument 1). Time is the program's wall time;
// counters give its user and system CPU seconds. The structured run should cost about what the plain one
// does: the work per chunk must not grow with the answer.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QuarnAI/Core/VectorMath.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunks = 20;
constexpr auto kPacing = std::chrono::milliseconds(2);

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Streams kChunks stamped lines and a done line for every chat request.
class StampingServer {
  public:
    StampingServer() {
        server_.Post("/api/chat", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/x-ndjson", [](size_t, httplib::DataSink& sink) {
                    for (int index = 0; index < kChunks; ++index) {
                        std::string line = R"({"message":{"content":")" + std::to_string(nowNanos()) +
                                           R"("},"done":false})"
                                           "\n";
                        if (!sink.write(line.data(), line.size())) return false;
                        std::this_thread::sleep_for(kPacing);
                    }
                    std::string done =
                        R"({"message":{"content":""},"done":true,"eval_count":20,"eval_duration":1})"
                        "\n";
                    sink.write(done.data(), done.size());
                    sink.done();
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StampingServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

StampingServer& server() {
    static StampingServer shared;
    return shared;
}

struct Latencies {
    double first = 0;
    double sum = 0;
    int64_t count = 0;

    void add(const std::string& stamp, bool isFirst) {
        double micros = static_cast<double>(nowNanos() - std::stoll(stamp)) / 1000.0;
        if (isFirst) first += micros;
        sum += micros;
        ++count;
    }

    void report(benchmark::State& state, int64_t calls) const {
        double perChunk = count ? sum / static_cast<double>(count) : 0;
        state.counters["first_chunk_us"] = calls ? first / static_cast<double>(calls) : 0;
        state.counters["per_chunk_us"] = perChunk;
        state.counters["share_of_20tps_pct"] = perChunk / 50'000.0 * 100.0;
    }
};

quarn::TextRequest request() {
    return quarn::TextRequest::fromPrompt(std::nullopt, "bench", {}, 0.2, std::nullopt);
}

void BM_ChatChunkLatency(benchmark::State& state) {
    quarn::OllamaClient client(server().base());
    std::string body = quarn::OllamaClient::encode("bench", request(), std::nullopt, true, 8192);
    Latencies latencies;
    int64_t calls = 0;
    for (auto _ : state) {
        auto chunks = client.chat(body);
        bool first = true;
        while (auto chunk = chunks.next()) {
            if (chunk->content.empty()) continue;
            latencies.add(chunk->content, first);
            first = false;
        }
        ++calls;
    }
    latencies.report(state, calls);
}
BENCHMARK(BM_ChatChunkLatency)->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_EngineEventLatency(benchmark::State& state) {
    quarn::OllamaTextEngine engine("bench", std::nullopt, quarn::OllamaClient(server().base()), 8192);
    Latencies latencies;
    int64_t calls = 0;
    for (auto _ : state) {
        bool first = true;
        engine.stream(
            request(),
            [&](const quarn::TextEvent& event) {
                if (const auto* text = event.deltaText()) {
                    latencies.add(*text, first);
                    first = false;
                }
            },
            quarn::CancelToken::current());
        ++calls;
    }
    latencies.report(state, calls);
}
BENCHMARK(BM_EngineEventLatency)->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_DotOverStore(benchmark::State& state) {
    constexpr size_t kVectors = 100'000;
    constexpr size_t kDimensions = 1'024;
    std::vector<float> store(kVectors * kDimensions);
    std::vector<float> query(kDimensions);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    for (auto& element : store)
        element = value(random);
    for (auto& element : query)
        element = value(random);

    for (auto _ : state) {
        float best = -1e30f;
        for (size_t index = 0; index < kVectors; ++index) {
            float score = quarn::VectorMath::dot(
                query, std::span<const float>(&store[index * kDimensions], kDimensions));
            best = std::max(best, score);
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVectors * kDimensions *
                            sizeof(float));
    state.counters["dots_per_s"] =
        benchmark::Counter(static_cast<double>(kVectors), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DotOverStore)->Unit(benchmark::kMillisecond);

constexpr int kBulkChunks = 100'000;

// Answers every chat at once with kBulkChunks lines: plain text, or, when the request asks for a format,
// the pieces of one JSON object {"visit":"가가…"}.
class BulkServer {
  public:
    BulkServer() {
        server_.Post("/api/chat", [](const httplib::Request& request, httplib::Response& response) {
            bool structured = request.body.find("\"format\"") != std::string::npos;
            response.set_chunked_content_provider(
                "application/x-ndjson", [structured](size_t, httplib::DataSink& sink) {
                    std::string batch;
                    for (int index = 0; index < kBulkChunks; ++index) {
                        std::string piece = "가";
                        if (structured && index == 0) piece = R"({\"visit\":\")";
                        if (structured && index == kBulkChunks - 1) piece = R"(\"})";
                        batch +=
                            R"({"message":{"role":"assistant","content":")" + piece + R"("},"done":false})";
                        batch += '\n';
                        if (batch.size() > 64 * 1024) {
                            if (!sink.write(batch.data(), batch.size())) return false;
                            batch.clear();
                        }
                    }
                    batch +=
                        R"({"message":{"content":""},"done":true,"done_reason":"stop","eval_count":100000,)"
                        R"("eval_duration":1000000000})"
                        "\n";
                    sink.write(batch.data(), batch.size());
                    sink.done();
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BulkServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The quarnctl built beside this benchmark (build/bench/.. /tools/quarnctl/quarnctl).
std::filesystem::path quarnctlProgram() {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / "quarnctl" / "quarnctl";
}

struct ChildCost {
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
};

// Runs the program with its output thrown away and measures what it cost.
ChildCost runQuietly(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildCost cost;
    cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    cost.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    cost.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return cost;
}

void BM_QuarnctlChat(benchmark::State& state) {
    static BulkServer bulk;
    bool structured = state.range(0) == 1;
    auto fields = std::filesystem::temp_directory_path() / "bench-chat-fields.json";
    std::ofstream(fields) << R"([{"name":"visit","title":"방문 목적","type":"text"}])";
    std::vector<std::string> command{
        quarnctlProgram().string(), "chat", "--base", bulk.base(), "--model", "m"};
    if (structured) {
        command.emplace_back("--fields");
        command.push_back(fields.string());
    }
    command.emplace_back("q");

    ChildCost total;
    for (auto _ : state) {
        auto cost = runQuietly(command);
        state.SetIterationTime(cost.wallSeconds);
        total.userSeconds += cost.userSeconds;
        total.systemSeconds += cost.systemSeconds;
    }
    auto runs = static_cast<double>(state.iterations());
    state.counters["user_s"] = total.userSeconds / runs;
    state.counters["sys_s"] = total.systemSeconds / runs;
    state.SetLabel(structured ? "--fields" : "plain");
    std::filesystem::remove(fields);
}
BENCHMARK(BM_QuarnctlChat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
