// The data generators of one sample set label, each made and written as its file would be.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "VelCore/Samples/SampleFactory.h"

namespace {

// "ledger" alone has a target of its own: under 50 ms.
const char* const dataGenerators[] = {"clinic", "schedule", "attendance", "ledger",
                                      "shop",   "academy",  "weekly"};

// Made when the program starts and removed when it ends.
struct BenchFolder {
    BenchFolder()
        : path(std::filesystem::temp_directory_path() / ("bench-samples-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
} benchSamplesFolder;

const std::filesystem::path& benchFolder() {
    return benchSamplesFolder.path;
}

void BM_MakeData(benchmark::State& state) {
    const std::string generator = dataGenerators[state.range(0)];
    state.SetLabel(generator);
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::SampleFactory::makeData(generator, "clinic-2026", benchFolder()));
}
BENCHMARK(BM_MakeData)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// All of them for one label: the target is under a second together.
void BM_MakeAllData(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* generator : dataGenerators)
            benchmark::DoNotOptimize(vel::SampleFactory::makeData(generator, "clinic-2026", benchFolder()));
    }
}
BENCHMARK(BM_MakeAllData)->Unit(benchmark::kMillisecond);

} // namespace
