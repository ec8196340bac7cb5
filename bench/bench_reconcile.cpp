// Reconciliation: one generated insurance page degraded at each level, recognised by Tesseract and parsed,
// and the statement parser alone on a long page of lines.
#include <benchmark/benchmark.h>

#include <string>

#include "QuarnAI/Recognition/OCREngine.h"
#include "VelCore/Catalog/RawValue.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Samples/InsuranceNotices.h"
#include "VelCore/Samples/ScanDegrader.h"

namespace {

quarn::Image reconcileNotice(vel::ScanLevel level) {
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
    return vel::ScanDegrader::degrade(canvas.image(), level, 3);
}

// Reports how long Tesseract and the parser take on a page of each level, and whether it parsed.
void BM_ReadAndParsePage(benchmark::State& state) {
    const auto level = static_cast<vel::ScanLevel>(state.range(0));
    const quarn::Image page = reconcileNotice(level);
    bool valid = false;
    for (auto _ : state) {
        const auto lines = quarn::OCREngine::recognizeText(page);
        valid = vel::DocParsers::insurance(lines).valid;
        benchmark::DoNotOptimize(valid);
    }
    state.SetLabel(std::string(vel::rawValue(level)) + (valid ? " parsed" : " not parsed"));
}
BENCHMARK(BM_ReadAndParsePage)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Target: 2,000 lines (a header, 332 claim rows of six cells, a totals row) under 20 ms.
void BM_InsuranceParser(benchmark::State& state) {
    std::vector<quarn::OCRLine> lines;
    const char* header[] = {"수진자", "진료일", "청구코드", "청구금액", "지급금액", "조정사유"};
    auto add = [&lines](const std::string& text, int column, int row) {
        lines.push_back({text, {0.02 + 0.16 * column, 0.01 + 0.02 * row, 0.1, 0.01}, 0.9f});
    };
    for (int column = 0; column < 6; ++column)
        add(header[column], column, 0);
    int64_t total = 0;
    for (int row = 1; row <= 332; ++row) {
        add("김민준", 0, row);
        add("2026-09-03", 1, row);
        add("U2233", 2, row);
        add("48,500", 3, row);
        add("48,500", 4, row);
        add("-", 5, row);
        total += 48500;
    }
    add("합계", 0, 333);
    add(std::to_string(total), 3, 333);
    add(std::to_string(total), 4, 333);
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::DocParsers::insurance(lines));
    state.SetLabel(std::to_string(lines.size()) + " lines");
}
BENCHMARK(BM_InsuranceParser)->Unit(benchmark::kMillisecond);

} // namespace
