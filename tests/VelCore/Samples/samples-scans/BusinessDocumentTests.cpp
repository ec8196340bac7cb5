/*
 * Checks the two office pages of the ocrDocs set, a quote and a notice, which serve for reading
 * text and have no statement to be compared with. Their content is constant: the generator's state
 * stays untouched, and neither label nor count changes the result. The rows stored with a page
 * must repeat what is drawn on it, since they are the expected answer when the page is read back.
 * Some tests go through ScanSet and its files, while the quote is also drawn straight onto a
 * canvas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../SamplesTestSupport.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "VelCore/Samples/BusinessDocuments.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/TempDir.h"

namespace {

using vel::DocRow;
using vel::ScanLevel;
using vel::ScanSet;

TEST(BusinessDocuments, TwoFixedPagesThatLeaveTheGeneratorAlone) {
    quarntest::TempDir folder;
    vel::SeededRandom rng("documents");
    // A copy of the generator from before the call, to show that no draw was taken.
    const vel::SeededRandom before = rng;
    const ScanSet set = ScanSet::ocrDocs(rng, folder.path());
    EXPECT_EQ(rng.state, before.state);
    EXPECT_EQ(set.templateName, "ocr");
    // With no columns, keys, records or mismatches, there is nothing to reconcile for these pages.
    EXPECT_TRUE(set.columns.empty());
    EXPECT_TRUE(set.keyFields.empty());
    EXPECT_TRUE(set.records.empty());
    EXPECT_TRUE(set.mismatches.empty());
    ASSERT_EQ(set.pages.size(), 2u);
    EXPECT_EQ(set.pages[0].file, "quote.jpg");
    EXPECT_EQ(set.pages[0].level, ScanLevel::clean);
    EXPECT_EQ(set.pages[0].title, "견적서 (표)");
    EXPECT_EQ(set.pages[1].file, "notice.jpg");
    EXPECT_EQ(set.pages[1].level, ScanLevel::mild);
    EXPECT_EQ(set.pages[1].title, "공문 (글)");
    // ocrDocs() itself writes just the two images.
    EXPECT_EQ(samplestest::tree(folder.path()).size(), 2u);
    for (const auto& page : set.pages) {
        const auto image = quarn::OCREngine::loadImage(folder / page.file);
        EXPECT_EQ(image.width, 1240);
        EXPECT_EQ(image.height, 1600);
    }
}

TEST(BusinessDocuments, QuoteRowsAddUpToThePrintedTotal) {
    vel::PageCanvas canvas(vel::BusinessDocuments::pageWidth, vel::BusinessDocuments::pageHeight);
    const std::vector<DocRow> rows = vel::BusinessDocuments::drawQuote(canvas);
    ASSERT_EQ(rows.size(), 5u);
    int64_t total = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(row.values.size(), 4u);
        // A changed quantity or price needs its amount changed too, and then the total below,
        // which the reading test also looks for on the page.
        EXPECT_EQ(row.intValue("amount"), row.intValue("qty") * row.intValue("price")) << row.text("item");
        total += row.intValue("amount");
    }
    EXPECT_EQ(total, 28'472'000);
    EXPECT_EQ(rows[1].text("item"), "Mac mini (M5, 32GB)");
    EXPECT_EQ(rows[3].text("item"), "AppleCare+ (3년)");
    EXPECT_EQ(rows[4].intValue("amount"), 450'000);
}

TEST(BusinessDocuments, NoticeRowsAreItsLinesAsDrawn) {
    quarntest::TempDir folder;
    const ScanSet set = ScanSet::ocrDocs(vel::SeededRandom("notice"), folder.path());
    const auto& rows = set.pages.at(1).rows;
    const auto& lines = vel::BusinessDocuments::noticeLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(rows, DocRow::lines(lines));
    // Leading spaces of a continued line are part of the row and must not be trimmed.
    EXPECT_EQ(rows[2].text("line"), "   보내 주시기 바랍니다.");
    EXPECT_EQ(rows[7].text("line"), "   주민등록번호 뒷자리를 가린 뒤 보내 주십시오.");
    const std::string accountant(vel::Cast::taxAccountant);
    EXPECT_EQ(rows[8].text("line"), "4. 문의: 담당 세무사 " + accountant + " (02-555-0123)");
    // The signature spells the accountant's name with spaces between the syllables, so changing
    // the name in Cast means updating these expectations too.
    EXPECT_EQ(vel::BusinessDocuments::signature(), "한빛세무회계 대표세무사  남 기 훈");
    EXPECT_EQ(accountant, "남기훈");
}

TEST(BusinessDocuments, EveryLabelGivesTheSameSet) {
    quarntest::TempDir first;
    quarntest::TempDir second;
    ScanSet::build("ocrDocs", std::nullopt, "one-label", first.path());
    // The count is accepted but has no effect: this set stays at two pages.
    ScanSet::build("ocrDocs", quarn::JSONValue::parse(R"({"count": 5})"), "another-label", second.path());
    EXPECT_EQ(samplestest::tree(first.path()), samplestest::tree(second.path()));
}

} // namespace
