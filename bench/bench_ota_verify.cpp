// The signature check of a 500 MB bundle (five 100 MB files among small ones). Goals: at least 300 MB/s
// (files are hashed as they are read), and the peak resident memory grows by less than 16 MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateVerifier.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/CodeSignature.h"

namespace {

namespace fs = std::filesystem;

// Only the large files count toward the throughput, 5 × 100,000,000 bytes. The small ones add
// per-file work but only a dozen or so bytes each.
constexpr int kLargeFiles = 5;
constexpr size_t kLargeFileBytes = 100'000'000;
constexpr int kSmallFiles = 200;

// Linux gives ru_maxrss in KiB, so the division yields MiB. The value is a high-water mark for the
// whole process and never falls.
double peakResidentMiBOfVerify() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_OTAVerify500MB(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "ota-verify-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern becomes the folder's real path, the one
    // removed at the end.
    if (!mkdtemp(pattern.data())) std::abort();
    fs::path app = fs::path(pattern) / "Dravik.app";
    fs::create_directories(app / "Contents/Resources");
    {
        std::string block(1 << 20, 'v');
        for (int i = 0; i < kLargeFiles; ++i) {
            std::ofstream out(app / "Contents/Resources" / ("large-" + std::to_string(i)), std::ios::binary);
            // The last write is cut short so that each file has its exact size: 95 full blocks
            // make 99,614,720 bytes, and the 96th adds the remaining 385,280.
            for (size_t written = 0; written < kLargeFileBytes; written += block.size())
                out.write(block.data(),
                          static_cast<std::streamsize>(std::min(block.size(), kLargeFileBytes - written)));
        }
        for (int i = 0; i < kSmallFiles; ++i)
            std::ofstream(app / "Contents/Resources" / ("small-" + std::to_string(i))) << "resource " << i;
    }
    // The configuration gets the public half of the pair and the same team and bundle IDs that go
    // into the signature, so the check compares matching values. Signing follows the writing of
    // the files, because later changes would not match what was signed.
    auto maker = quarn::CodeSignature::generateKeyPair();
    auto configuration = ota::UpdateConfiguration::dravik();
    configuration.teamID = "QUARN0TEAM";
    configuration.bundleID = "com.quarn.dravik";
    configuration.makerPublicKey = maker.publicKey;
    quarn::CodeSignature::signBundle(app, configuration.bundleID, configuration.teamID, maker.privateKey,
                                     std::nullopt);

    // Taken after writing and signing, so their memory is already in the baseline. A check that
    // stays below that earlier peak shows a growth of 0.
    double peakBefore = peakResidentMiBOfVerify();
    for (auto _ : state)
        ota::UpdateVerifier::checkSignature(app, configuration);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeFiles * kLargeFileBytes));
    state.counters["peak_rss_growth_MiB"] = peakResidentMiBOfVerify() - peakBefore;
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}
BENCHMARK(BM_OTAVerify500MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
