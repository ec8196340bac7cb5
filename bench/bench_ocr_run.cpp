// Document recognition as the scenario's step 1 does it: the generated quote page, read as the JPEG the
// sample set holds, its table measured against the page's truth rows. The label carries the recognition's own
// seconds, which the step logs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Flows/OCRFlow.h"
#include "VelCore/Samples/ScanSet.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

void recognizeQuotePage(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("bench_ocr_run-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const vel::ScanSet set = vel::ScanSet::ocrDocs(vel::SeededRandom("bench"), folder);
    const quarn::Image page = quarn::OCREngine::loadImage(folder / set.pages.at(0).file);
    quarn::OCRDocument document;
    for (auto _ : state) {
        document = quarn::OCREngine::recognizeDocument(page);
        benchmark::DoNotOptimize(document);
    }
    const auto accuracy = vel::OCRRun::tableAccuracyOf(document.tables, set.pages.at(0).rows);
    state.counters["tables"] = static_cast<double>(document.tables.size());
    state.SetLabel(quarn::Format::duration(document.seconds) + " · 표 칸 정답 일치 " +
                   (accuracy ? quarn::Format::percent(*accuracy, 1) : std::string("—")));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(recognizeQuotePage)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
