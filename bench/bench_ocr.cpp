// Recognition on pages drawn at 200 dpi: the text of a full A4 page, and a one-page invoice as a document
// (one text pass over the page with its rulings erased, the table found beside it, empty cells read again).
#include <benchmark/benchmark.h>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "TestScans.h"

namespace {

void recognizeTextA4(benchmark::State& state) {
    const quarn::Image page = quarn::TestScans::a4TextPage();
    size_t lines = 0;
    for (auto _ : state)
        lines = quarn::OCREngine::recognizeText(page).size();
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(recognizeTextA4)->Unit(benchmark::kMillisecond)->Iterations(3);

void recognizeDocumentInvoice(benchmark::State& state) {
    const quarn::Image page = quarn::TestScans::invoicePage();
    size_t cells = 0;
    for (auto _ : state) {
        auto document = quarn::OCREngine::recognizeDocument(page);
        cells = 0;
        for (const auto& table : document.tables) {
            for (const auto& row : table.rows)
                cells += row.size();
        }
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(recognizeDocumentInvoice)->Unit(benchmark::kMillisecond)->Iterations(3);

void jpegForVisionModel(benchmark::State& state) {
    const quarn::Image photo = *quarn::Image::filled(4000, 3000, 0x808080ff);
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::OCREngine::jpegData(photo, 1280, 0.85));
}
BENCHMARK(jpegForVisionModel)->Unit(benchmark::kMillisecond);

} // namespace
