/*
 * Checks that warming up document recognition runs one page through a recognizer, survives its
 * failure and leaves an engine that later calls reuse, and that Tesseract can read the warm-up
 * page.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Recognition/TesseractReader.h"
#include "VelCore/Voice/DocumentWarmUp.h"

namespace {

TEST(DocumentWarmUp, AFailingRecognizerStillGivesSeconds) {
    int calls = 0;
    quarn::Image seen;
    const double seconds = vel::warmDocuments([&](const quarn::Image& page) {
        ++calls;
        seen = page;
        throw std::runtime_error("recognizer down");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(seen.width, 800);
    EXPECT_EQ(seen.height, 600);
    // An int is not a std::exception, so the warm-up has to catch everything, not just the
    // standard types.
    EXPECT_EQ(vel::warmDocuments([](const quarn::Image&) { throw 42; }) >= 0, true);
}

TEST(DocumentWarmUp, TesseractReadsTheQuotationPage) {
    const auto document = quarn::OCREngine::recognizeDocument(vel::documentWarmUpPage());
    // Recognized words may end up in the plain text or in table cells, so both are searched
    // together.
    std::string all = document.text();
    for (const auto& table : document.tables) {
        for (const auto& row : table.rows) {
            for (const auto& cell : row)
                all += "\n" + cell;
        }
    }
    EXPECT_NE(all.find("견적서"), std::string::npos) << all;
    EXPECT_NE(all.find("7,450,000"), std::string::npos) << all;
    EXPECT_FALSE(document.tables.empty());
}

TEST(DocumentWarmUp, LaterRecognitionsUseTheWarmedEngine) {
    // Joining before the count matters: the engine must be idle again before another thread asks
    // for one.
    std::thread([] { EXPECT_GT(vel::warmDocuments(), 0); }).join();
    EXPECT_EQ(quarn::idleTextEngines(), 1u);
    // Another thread's page takes the engine the warm-up started instead of starting its own.
    std::thread([] { quarn::OCREngine::recognizeText(vel::documentWarmUpPage()); }).join();
    EXPECT_EQ(quarn::idleTextEngines(), 1u);
}

} // namespace
