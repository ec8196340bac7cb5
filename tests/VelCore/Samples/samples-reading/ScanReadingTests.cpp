// The drawn scan pages read back with the machine's own text recognition (Tesseract, Korean and English),
// as the document flows will read them.
#include <gtest/gtest.h>

#include <string>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/TempDir.h"

namespace {

using vel::ScanLevel;
using vel::ScanSet;

// Recognised lines are joined with a line break after each, so a later search finds a phrase just
// when the engine kept it on one line. The tests also print this text when a search fails.
std::string readPage(const std::filesystem::path& file) {
    std::string text;
    for (const auto& line : quarn::OCREngine::recognizeText(quarn::OCREngine::loadImage(file)))
        text += line.text + "\n";
    return text;
}

TEST(ScanReading, TheCleanQuoteGivesItsTotalAndItems) {
    quarntest::TempDir folder;
    ScanSet::build("ocrDocs", std::nullopt, "reading", folder.path());
    const std::string text = readPage(folder / "quote.jpg");
    // 28,472,000 is the sum of the quote's five row amounts, searched for with its commas as
    // printed.
    EXPECT_NE(text.find("28,472,000"), std::string::npos) << text;
    EXPECT_NE(text.find("Mac mini"), std::string::npos) << text;
    EXPECT_NE(text.find("Studio Display"), std::string::npos) << text;
}

TEST(ScanReading, TheMildNoticeGivesItsTelephoneNumber) {
    quarntest::TempDir folder;
    ScanSet::build("ocrDocs", std::nullopt, "reading", folder.path());
    const std::string text = readPage(folder / "notice.jpg");
    // The notice is drawn at the mild level, so this number has to survive some degradation.
    EXPECT_NE(text.find("02-555-0123"), std::string::npos) << text;
}

TEST(ScanReading, CleanInvoicesAndReceiptsGiveTheirTotals) {
    for (const std::string generator : {"taxInvoice", "receipts"}) {
        quarntest::TempDir folder;
        ScanSet::build(generator, quarn::JSONValue::parse(R"({"count": 2})"), "reading", folder.path());
        const ScanSet set = ScanSet::load(folder / "scans.json");
        // The two generators keep the printed sum under different column names, and a wrong name
        // would read as 0.
        const std::string amountColumn = generator == "receipts" ? "amount" : "total";
        int clean = 0;
        for (const auto& page : set.pages) {
            if (page.level != ScanLevel::clean) continue;
            ++clean;
            const std::string text = readPage(folder / page.file);
            // The row holds a plain integer while the page shows grouped digits: 18000 has to be
            // looked up as "18,000".
            const std::string total = quarn::Format::grouped(page.rows[0].intValue(amountColumn));
            EXPECT_NE(text.find(total), std::string::npos) << page.file << "\n" << text;
        }
        // Both pages of this label are clean.
        EXPECT_EQ(clean, 2) << generator;
    }
}

} // namespace
