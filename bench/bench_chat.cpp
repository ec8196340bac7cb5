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
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnAI/Core/VectorMath.h"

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

} // namespace
