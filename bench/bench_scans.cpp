// Scan sets: one notice page degraded at each level, the default insurance set drawn and written whole, and
// the default tax-invoice, receipt and business-document sets together.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "VelCore/Samples/InsuranceNotices.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"

namespace {

struct ScanBenchFolder {
    ScanBenchFolder()
        : path(std::filesystem::temp_directory_path() / ("bench-scans-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ScanBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
} scanBenchFolder;

quarn::Image drawnNotice() {
    std::vector<vel::DocRow> rows;
    for (int index = 0; index < 9; ++index) {
        vel::DocRow row;
        row.values = {{"name", quarn::JSONValue("김민준")}, {"date", quarn::JSONValue("2026-09-03")},
                      {"code", quarn::JSONValue("U2233")},  {"claim", quarn::JSONValue(48500)},
                      {"paid", quarn::JSONValue(48500)},    {"reason", quarn::JSONValue("")}};
        rows.push_back(std::move(row));
    }
    vel::PageCanvas canvas(vel::InsuranceNotices::pageWidth, vel::InsuranceNotices::pageHeight);
    vel::InsuranceNotices::draw(canvas, rows, 0, 12);
    return canvas.image();
}

// Target: a blurry 1700 × 1150 page under 1.5 s on one core, under 100 MB at its peak.
void BM_DegradePage(benchmark::State& state) {
    const auto level = static_cast<vel::ScanLevel>(state.range(0));
    state.SetLabel(std::string(vel::rawValue(level)));
    const quarn::Image page = drawnNotice();
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::ScanDegrader::degrade(page, level, 3));
}
BENCHMARK(BM_DegradePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_DrawNotice(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(drawnNotice());
}
BENCHMARK(BM_DrawNotice)->Unit(benchmark::kMillisecond);

// Target: the default set (12 pages) under 20 s.
void BM_InsuranceSet(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vel::ScanSet::build("insurance", std::nullopt, "bench", scanBenchFolder.path));
}
BENCHMARK(BM_InsuranceSet)->Unit(benchmark::kMillisecond)->Iterations(1);

// Target: the default tax-invoice (10 pages), receipt (12) and business-document (2) sets together under
// 30 s on two cores.
void BM_DocumentSets(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* generator : {"taxInvoice", "receipts", "ocrDocs"}) {
            const auto folder = scanBenchFolder.path / generator;
            std::filesystem::create_directories(folder);
            benchmark::DoNotOptimize(vel::ScanSet::build(generator, std::nullopt, "bench", folder));
        }
    }
}
BENCHMARK(BM_DocumentSets)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
