/*
 * Draws a small quotation page in memory and has a recognizer read it once, timing the whole. The
 * public entry without arguments passes the real OCR engine to the overload that takes any
 * recognizer.
 */
#include "VelCore/Voice/DocumentWarmUp.h"

#include <chrono>
#include <string>

#include "QuarnAI/Recognition/OCREngine.h"
#include "VelCore/Samples/PageCanvas.h"

namespace vel {

namespace {

constexpr double warmUpInk = 0.05;

} // namespace

quarn::Image documentWarmUpPage() {
    using Align = PageCanvas::Align;
    static const std::string cells[3][3] = {
        {"품목", "수량", "금액"}, {"Mac mini", "5", "7,450,000"}, {"설치", "1", "450,000"}};
    PageCanvas canvas(800, 600);
    canvas.text("견적서", 40, 40, 30, true, Align::left, false, warmUpInk);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Columns start at 40, 280 and 520 and rows at 120, 200 and 280, so the table ends at
            // 760 by 360, within the 800 by 600 canvas.
            const double left = 40 + 240 * column;
            const double top = 120 + 80 * row;
            canvas.box(left, top, 240, 80, std::nullopt, 2);
            canvas.text(cells[row][column], left + 16, top + 24, 26, false, Align::left, false, warmUpInk);
        }
    }
    return canvas.image();
}

double warmDocuments(const std::function<void(const quarn::Image&)>& recognize) {
    const auto start = std::chrono::steady_clock::now();
    try {
        const quarn::Image page = documentWarmUpPage();
        // An empty function leaves only the drawing to be timed.
        if (recognize) recognize(page);
    } catch (...) {
        // The warm-up only pays a cost ahead; what the recognition found or why it failed does not matter.
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double warmDocuments() {
    return warmDocuments([](const quarn::Image& page) { (void)quarn::OCREngine::recognizeDocument(page); });
}

} // namespace vel
