// Reading a drop of the presenter's documents: a folder of 200 small files and one 10 MB PDF, together
// meant to stay under 2 s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dravik/Model/App/DocumentReader.h"

namespace {

namespace fs = std::filesystem;

// A PDF of text pages in the base font, about `bytes` long.
std::string benchPdf(size_t bytes) {
    // Every copy of this line is drawn at the same position, which does not matter here because
    // the pages are read for their text and not looked at.
    const std::string line = "BT /F1 10 Tf 40 760 Td (Refund policy: a full refund before the first class, "
                             "two thirds before a third of the month.) Tj ET\n";
    std::string content;
    while (content.size() < 4000)
        content += line;
    // The 200 bytes allow for each page's dictionary, object wrappers and cross-reference rows, so
    // the total is approximate. A small request still gets one page.
    const size_t pages = std::max<size_t>(1, bytes / (content.size() + 200));
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // An object's number is its place in the list plus one, so the pushes must follow this
    // numbering: page p is 3 + 2p, its content 4 + 2p, and the font comes after them all. Two
    // pages give pages 3 and 5, contents 4 and 6, and font 7.
    for (size_t page = 0; page < pages; ++page)
        kids += std::to_string(3 + 2 * page) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const size_t font = 3 + 2 * pages;
    for (size_t page = 0; page < pages; ++page) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                          std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * page) +
                          " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t index = 0; index < objects.size(); ++index) {
        // Recorded before the object is appended, since the cross-reference table needs the byte
        // where the object begins.
        offsets.push_back(out.size());
        out += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The count is one more than the objects because entry 0 is the head of the free list.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char row[32];
        // The format requires entries of exactly 20 bytes, so the padding and the space before the
        // newline must stay.
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        out += row;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The files are written once before the loop, so only the reading is timed. Each round reads the
// folder and the PDF in two separate calls.
void BM_ReadDrop(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("bench-read-documents-" + std::to_string(::getpid()));
    fs::create_directories(root / "folder");
    for (int index = 0; index < 200; ++index) {
        std::ofstream(root / "folder" / ("안내문-" + std::to_string(index) + ".md"))
            << "# 안내 " << index << "\n\n수강료는 매월 1일부터 5일까지 냅니다. 보강은 토요일 오전입니다.\n";
    }
    // Asks for 10,485,760 bytes. Binary mode keeps the bytes as built, which the offsets inside
    // the PDF depend on.
    std::ofstream(root / "big.pdf", std::ios::binary) << benchPdf(10U << 20);
    size_t read = 0;
    for (auto _ : state) {
        const auto docs = dravik::readDocuments({root / "folder"});
        const auto pdf = dravik::readDocuments({root / "big.pdf"});
        read = docs.docs.size() + pdf.docs.size();
        benchmark::DoNotOptimize(read);
    }
    // The count from the last round; it is 201 when every file yields one document, so a lower
    // figure shows that some were not read.
    state.counters["documents"] = static_cast<double>(read);
    fs::remove_all(root);
}
BENCHMARK(BM_ReadDrop)->Unit(benchmark::kMillisecond);

} // namespace
