/*
 * Times the writing of a thirty-page PDF report and, separately, the drawing of the tooth diagram.
 * The report benchmark draws the diagram once before its loop and hands it to the document
 * builder, so its time covers placing the picture but not drawing it. Every round builds the
 * document with a new writer and keeps the result in memory as a string.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Drawing/ToothDiagram.h"

namespace {

const std::string benchParagraph =
    "치료 후 이틀 동안은 딱딱한 음식을 피하고, 통증이 심하면 병원에 연락해 주세요. 처방된 약은 "
    "식후에 드시고, 다음 예약 날짜를 꼭 확인해 주세요. ";

// A report-sized document: each page has a heading, key/value lines, two paragraphs, a table and a chart.
std::string thirtyPageDocument(const quarn::Image& chart) {
    vel::PDFWriter writer("월간 보고서", "Dravik · 벤치마크");
    for (int page = 0; page < 30; ++page) {
        // Thirty sections make twenty-nine calls, since the first one is written without asking
        // for a new page.
        if (page > 0) writer.newPage();
        writer.heading(std::to_string(page + 1) + "쪽 요약", 1);
        writer.keyValues({{"매출", "1,040만원"}, {"방문", "312명"}, {"재방문율", "52.0%"}});
        writer.paragraph(benchParagraph + benchParagraph);
        writer.table({"항목", "이번 달", "지난달"}, {{"매출", "1,040", "870"}, {"방문", "312", "298"}},
                     std::vector<double>{2, 1, 1}, 9);
        writer.barChart("월별 매출", {"9월", "10월", "11월", "12월"}, {820, 910, 870, 1040}, true,
                        vel::PDFWriter::wholeNumberText);
        // Sections 0, 10 and 20 carry the picture, so it is placed three times per document.
        if (page % 10 == 0) writer.image(chart, 120);
        writer.paragraph(benchParagraph);
    }
    return writer.finish();
}

void pdfThirtyPages(benchmark::State& state) {
    const auto chart = vel::ToothDiagram::render(0.5);
    // Fontconfig reads its caches on the first document; that is start-up, not writing.
    benchmark::DoNotOptimize(vel::PDFWriter("준비", "준비").finish());
    // Holds the size of the last document built, reported after the loop.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string document = thirtyPageDocument(chart);
        bytes = document.size();
        benchmark::DoNotOptimize(document.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(pdfThirtyPages)->Unit(benchmark::kMillisecond);

void toothChart(benchmark::State& state) {
    for (auto _ : state) {
        auto picture = vel::ToothDiagram::render(1.40625);
        benchmark::DoNotOptimize(picture.rgba.data());
    }
}
BENCHMARK(toothChart)->Unit(benchmark::kMillisecond);

} // namespace
