// A 200 MB release archive from a loopback server through the updater's download. Goals: the peak resident
// memory grows by less than 16 MiB (the archive goes straight to disk), and progress reaches the main queue
// at most five times a second (plus the final report).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/MainQueue.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kArchiveBytes = 200'000'000;
constexpr size_t kChunkBytes = 256 * 1024;

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

class ArchiveServer {
  public:
    ArchiveServer() {
        chunk_.fill('z');
        server_.Get("/Dravik-125.zip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kArchiveBytes, "application/zip",
                                          [this](size_t, size_t length, httplib::DataSink& sink) {
                                              return sink.write(chunk_.data(), std::min(length, kChunkBytes));
                                          });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ArchiveServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/Dravik-125.zip"; }

  private:
    std::array<char, kChunkBytes> chunk_{};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void BM_OTADownload200MB(benchmark::State& state) {
    ArchiveServer server;
    std::string pattern = (fs::temp_directory_path() / "ota-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::path folder = pattern;
    quarn::ThreadMainQueue queue;
    std::atomic<int> posts{0};
    double seconds = 0;
    double peakBefore = peakResidentMiB();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ota::UpdateInstaller::download(
            server.url(), folder / "update.zip", static_cast<int64_t>(kArchiveBytes), "Dravik/bench",
            [&](int64_t, int64_t) { ++posts; }, queue);
        queue.sync([] {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kArchiveBytes));
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - peakBefore;
    // Between the first report (always sent) and the final (size, size) one, reports are spaced by more
    // than 0.2 s.
    state.counters["progress_posts_per_s"] =
        (posts - 2.0 * static_cast<double>(state.iterations())) / seconds;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_OTADownload200MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
