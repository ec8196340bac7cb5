// Download throughput over loopback and SHA-256 throughput of fileDigest.
// A 1 GiB body is generated on the fly by a local server; the peak-memory counter shows that neither side
// holds it in memory. Goal for fileDigest: at least 500 MB/s.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "QuarnSupport/Downloader.h"

namespace {

namespace fs = std::filesystem;

// 1,073,741,824 bytes. The cast comes before the shift so that the arithmetic is done in 64 bits.
constexpr int64_t kBodyBytes = int64_t(1) << 30;
// The body is 4096 of these pieces.
constexpr size_t kPieceBytes = 256 * 1024;

// Peak resident memory of this process in bytes.
double peakResidentBytes() {
    // This is a high-water mark that never falls, so only the difference between two readings says
    // anything about the work between them. The factor of 1024 takes ru_maxrss as kilobytes, the
    // unit Linux uses.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

// Serves the whole body out of one small buffer that is sent again and again, with the listening
// loop on its own thread.
class BodyServer {
public:
    BodyServer() {
        for (size_t i = 0; i < kPieceBytes; ++i)
            piece_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/big", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(static_cast<size_t>(kBodyBytes), "application/octet-stream",
                                          [this](size_t, size_t length, httplib::DataSink& sink) {
                                              // The offset is ignored, so the letters start again
                                              // at each piece: a full piece ends in 'l' (262,143 %
                                              // 26 is 11) and the next begins with 'a'. The min
                                              // keeps the last write within the bytes still owed.
                                              return sink.write(piece_.data(), std::min(length, kPieceBytes));
                                          });
        });
        // Binding first makes the port known before the thread starts. The wait below keeps the
        // constructor from returning until the server is running, so url() can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop makes the listening call return; without it the join would wait forever.
    ~BodyServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

private:
    // Held inside the object, so a BodyServer on the stack takes 256 KiB there.
    std::array<char, kPieceBytes> piece_{};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct ScratchDir {
    ScratchDir() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, and the path
        // is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "quarn-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void BM_Download1GiB(benchmark::State& state) {
    BodyServer server;
    ScratchDir scratch;
    quarn::Downloader::Item item{server.url(), scratch.path / "big.bin", kBodyBytes, std::nullopt};
    // Read once the server is up, so its buffer is not counted as growth caused by the download.
    double peakBefore = peakResidentBytes();
    for (auto _ : state) {
        // Makes each pass start without the file from the pass before. On the first pass there is
        // nothing to remove, which is not an error.
        fs::remove(item.destination);
        quarn::Downloader::download(item);
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
    state.counters["peak_rss_growth_MiB"] = (peakResidentBytes() - peakBefore) / (1024 * 1024);
}
// Wall time is used because part of the work happens on the server's thread, which the CPU time of
// this thread would miss.
BENCHMARK(BM_Download1GiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileDigest(benchmark::State& state) {
    ScratchDir scratch;
    auto file = scratch.path / "digest.bin";
    {
        std::string block(8 * 1024 * 1024, 'x');
        std::FILE* out = std::fopen(file.c_str(), "wb");
        // Writes whole 8 MiB blocks, so 512 MiB takes 64 of them. A size that is not a multiple
        // would be rounded up, which is why the throughput below uses the real file size.
        for (int64_t written = 0; written < state.range(0); written += static_cast<int64_t>(block.size()))
            std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::Downloader::fileDigest(file));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(file)));
}
BENCHMARK(BM_FileDigest)->Arg(512 << 20)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
