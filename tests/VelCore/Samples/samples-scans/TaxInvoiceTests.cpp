/*
 * Pins down the tax invoice scan set by replaying its seeded random draws and comparing pages,
 * ledger records and planted mismatches with exact values. Some tests call the generator directly
 * with a chosen count and a temporary folder. The fixture tests share one set that is built on
 * disk, read back from scans.json and then only read. Results depend on the seed and on the order
 * of draws, so a draw added, dropped or moved in the generator shows up here as changed values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../SamplesTestSupport.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/ScanSet.h"
#include "VelCore/Samples/TaxInvoices.h"
#include "common/TempDir.h"

namespace {

using quarn::JSONValue;
using vel::DocRow;
using vel::ScanLevel;
using vel::ScanSet;

// Keeps the order of the mismatches, so a comparison with an expected list fails on a wrong order
// as well as on a wrong kind.
std::vector<std::string> invoiceMismatchKinds(const ScanSet& set) {
    std::vector<std::string> kinds;
    for (const auto& mismatch : set.mismatches)
        kinds.push_back(mismatch.kind);
    return kinds;
}

// A directory iterator gives its entries in no fixed order; the set makes the result independent
// of it.
std::set<std::string> invoiceFolderFiles(const std::filesystem::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    return files;
}

TEST(TaxInvoices, CountDecidesPagesRecordsAndMismatches) {
    struct Case {
        int64_t count;
        size_t records;
        std::vector<std::string> kinds;
    };
    // The ledger-only entry adds one record, so 2 invoices give 3 records. The third invoice is
    // booked with another amount, so "amount" starts at count 3. The seventh is not booked, so 7
    // invoices give 7 - 1 + 1 = 7 records and "missingRecord" appears.
    const Case cases[] = {
        {0, 1, {"missingDocument"}},           {1, 2, {"missingDocument"}},
        {2, 3, {"missingDocument"}},           {3, 4, {"amount", "missingDocument"}},
        {6, 7, {"amount", "missingDocument"}}, {7, 7, {"amount", "missingRecord", "missingDocument"}},
    };
    for (const auto& test : cases) {
        quarntest::TempDir folder;
        vel::SeededRandom rng("invoices-by-count");
        const vel::SeededRandom before = rng;
        const ScanSet set = ScanSet::taxInvoices(rng, test.count, folder.path());
        EXPECT_EQ(set.pages.size(), static_cast<size_t>(test.count));
        EXPECT_EQ(invoiceFolderFiles(folder.path()).size(), static_cast<size_t>(test.count)) << test.count;
        EXPECT_EQ(set.records.size(), test.records) << test.count;
        EXPECT_EQ(invoiceMismatchKinds(set), test.kinds) << test.count;
        // Without invoices nothing may be drawn, or a generator used further on would continue
        // from another state.
        if (test.count == 0) {
            EXPECT_EQ(rng.state, before.state);
        }
        // The ledger-only entry closes the records whatever the count.
        const DocRow& last = set.records.back();
        EXPECT_EQ(last, (DocRow{{{"supplier", JSONValue("우리렌탈")},
                                 {"date", JSONValue("2026-09-28")},
                                 {"total", JSONValue(330000)},
                                 {"account", JSONValue("리스료")}}}));
        EXPECT_EQ(set.mismatches.back().key, "우리렌탈|2026-09-28|330000");
        EXPECT_EQ(set.mismatches.back().note, "장부에는 있는데 계산서가 없음");
    }
    vel::SeededRandom rng("negative");
    EXPECT_THROW(ScanSet::taxInvoices(rng, -1, "/nonexistent"), quarn::QuarnError);
}

TEST(TaxInvoices, ApprovalNumbers) {
    // The day part is 10 plus the index: 0 gives 10, 9 gives 19, and 90 gives 100, which makes the
    // date a digit longer instead of wrapping. The suffix follows a fixed 7, so 1000 becomes
    // 71000.
    EXPECT_EQ(vel::TaxInvoices::approvalNumber(0, 1000), "승인번호 20260910-41000099-71000");
    EXPECT_EQ(vel::TaxInvoices::approvalNumber(9, 9999), "승인번호 20260919-41000099-79999");
    EXPECT_EQ(vel::TaxInvoices::approvalNumber(90, 4321), "승인번호 202609100-41000099-74321");
}

TEST(TaxInvoices, DrawingThePageDrawsTheSuffixAndTheRepresentative) {
    vel::SeededRandom rng("invoice-page");
    // Copied before drawing, so both generators start from the same state and the replay below has
    // to end where draw ended.
    vel::SeededRandom expected = rng;
    vel::PageCanvas canvas(vel::TaxInvoices::pageWidth, vel::TaxInvoices::pageHeight);
    vel::TaxInvoices::draw(canvas, DocRow{}, 0, rng);
    expected.next(9000);
    vel::Fakes::name(expected);
    EXPECT_EQ(rng.state, expected.state);
}

// The default set, built once for the tests below.
class TaxInvoiceSet : public ::testing::Test {
  protected:
    // The folder must exist before build writes into it, and load comes last because it reads the
    // scans.json found there. No count is given, so the default of ten pages applies.
    static void SetUpTestSuite() {
        folder_ = new quarntest::TempDir;
        ScanSet::build("taxInvoice", std::nullopt, "invoice-test", folder_->path());
        set_ = new ScanSet(ScanSet::load(*folder_ / "scans.json"));
    }
    static void TearDownTestSuite() {
        delete set_;
        delete folder_;
    }

    static const DocRow& invoice(size_t index) { return set_->pages.at(index).rows.front(); }

    // GoogleTest creates a new fixture object for each test, so the shared set has to live in
    // static members. A test that changed it would make the others depend on the running order.
    static inline quarntest::TempDir* folder_ = nullptr;
    static inline ScanSet* set_ = nullptr;
};

TEST_F(TaxInvoiceSet, TenPagesWithEveryThirdBlurry) {
    ASSERT_EQ(set_->pages.size(), 10u);
    EXPECT_EQ(set_->templateName, "taxInvoice");
    EXPECT_EQ(set_->columns, ScanSet::taxInvoiceColumns());
    EXPECT_EQ(set_->keyFields, (std::vector<std::string>{"supplier", "date", "total"}));
    const auto files = invoiceFolderFiles(folder_->path());
    // Ten images plus scans.json.
    EXPECT_EQ(files.size(), 11u);
    const auto& suppliers = vel::Fakes::suppliers();
    for (size_t index = 0; index < set_->pages.size(); ++index) {
        const auto& page = set_->pages[index];
        // Numbers start at 1 and are padded to two digits: index 0 gives invoice-01.jpg, index 9
        // gives invoice-10.jpg.
        EXPECT_EQ(page.file,
                  "invoice-" + std::string(index < 9 ? "0" : "") + std::to_string(index + 1) + ".jpg");
        EXPECT_TRUE(files.contains(page.file));
        EXPECT_EQ(page.level == ScanLevel::blurry, index % 3 == 2) << index;
        EXPECT_EQ(page.title,
                  suppliers[index].vendor + " · " + std::string(vel::ScanLevels::label(page.level)));
        ASSERT_EQ(page.rows.size(), 1u);
        const auto image = quarn::OCREngine::loadImage(*folder_ / page.file);
        EXPECT_EQ(image.width, 1240);
        EXPECT_EQ(image.height, 900);
    }
    // A literal title, because the loop builds its expectation with the same label helper and
    // would not notice a changed label.
    EXPECT_EQ(set_->pages[2].title, "새봄오피스 · 흐림");
}

TEST_F(TaxInvoiceSet, InvoicesFollowTheirRules) {
    std::set<std::string> september;
    for (const auto day : vel::KoreanCalendar::days("2026-09-01", "2026-09-30"))
        september.insert(vel::KoreanCalendar::string(day));
    const auto& suppliers = vel::Fakes::suppliers();
    for (size_t index = 0; index < set_->pages.size(); ++index) {
        const DocRow& row = invoice(index);
        EXPECT_EQ(row.values.size(), 8u);
        EXPECT_EQ(row.text("supplier"), suppliers[index].vendor);
        EXPECT_EQ(row.text("item"), suppliers[index].item);
        // Carried for the books, never printed nor a column.
        EXPECT_EQ(row.text("account"), suppliers[index].category);
        const int64_t supply = row.intValue("supply");
        // A supply in whole thousands keeps the ten percent tax a multiple of 100: 610000 gives a
        // tax of 61000 and a total of 671000.
        EXPECT_EQ(supply % 1000, 0);
        EXPECT_GE(supply, 60000);
        EXPECT_EQ(row.intValue("tax") * 10, supply);
        EXPECT_EQ(row.intValue("tax") % 100, 0);
        EXPECT_EQ(row.intValue("total"), supply + supply / 10);
        EXPECT_EQ(row.value("total")->kind(), JSONValue::Kind::number);
        EXPECT_TRUE(september.contains(row.text("date"))) << row.text("date");
        const std::string bizno = row.text("bizno");
        // Three, two and five digits with two separators make 12 characters. This is asserted
        // first because the substr and stoi calls below can throw on shorter text.
        ASSERT_EQ(bizno.size(), 12u);
        const int first = std::stoi(bizno.substr(0, 3));
        const int second = std::stoi(bizno.substr(4, 2));
        const int third = std::stoi(bizno.substr(7));
        EXPECT_TRUE(first >= 101 && first <= 899 && second >= 10 && second <= 99 && third >= 10000 &&
                    third <= 99999)
            << bizno;
    }
    for (const auto& column : set_->columns)
        EXPECT_NE(column.name, "account");
}

TEST_F(TaxInvoiceSet, TheLedgerHoldsThreePlantedDifferences) {
    ASSERT_EQ(set_->records.size(), 10u);
    ASSERT_EQ(set_->mismatches.size(), 3u);
    const DocRow& raised = invoice(2);
    const DocRow& unbooked = invoice(6);
    EXPECT_EQ(raised.text("supplier"), "새봄오피스");
    EXPECT_EQ(unbooked.text("supplier"), "하나네트웍스");
    const int64_t total = raised.intValue("total");
    EXPECT_EQ(set_->mismatches[0].kind, "amount");
    // The key carries the invoice's total, not the raised one. With an invoice of 671000 the
    // ledger says 761000, and the key still ends in 671000.
    EXPECT_EQ(set_->mismatches[0].key, "새봄오피스|" + raised.text("date") + "|" + std::to_string(total));
    EXPECT_EQ(set_->mismatches[0].note, "장부 " + quarn::Format::grouped(total + 90000) + "원 · 계산서 " +
                                            quarn::Format::grouped(total) + "원");
    EXPECT_EQ(set_->mismatches[1].kind, "missingRecord");
    EXPECT_EQ(set_->mismatches[1].key, ScanSet::taxInvoiceKey(unbooked));
    EXPECT_EQ(set_->mismatches[1].note, "계산서는 있는데 장부에 없음");
    EXPECT_EQ(set_->mismatches[2].kind, "missingDocument");

    // The records follow the invoices, without the seventh, then the ledger-only entry.
    size_t record = 0;
    // `record` counts separately because the skipped invoice shifts the later ones: invoice index
    // 7 is compared with record 6.
    for (size_t index = 0; index < set_->pages.size(); ++index) {
        if (index == 6) continue;
        const DocRow& row = invoice(index);
        const DocRow expected{{{"supplier", JSONValue(row.text("supplier"))},
                               {"date", JSONValue(row.text("date"))},
                               {"total", JSONValue(row.intValue("total") + (index == 2 ? 90000 : 0))},
                               {"account", JSONValue(row.text("account"))}}};
        EXPECT_EQ(set_->records.at(record++), expected) << index;
    }
    EXPECT_EQ(set_->records.back().text("supplier"), "우리렌탈");
}

TEST_F(TaxInvoiceSet, DrawsComeInTheirOrder) {
    // Levels first, then per invoice: supply, business number, date, and on the page the approval suffix
    // and the supplier's representative.
    vel::SeededRandom rng("invoice-test");
    // The seed has to equal the one given to build in SetUpTestSuite. The levels of the ten pages
    // are drawn before the first invoice, so this call cannot move into the loop.
    const auto levels = ScanSet::levels(10, rng);
    const auto days = vel::KoreanCalendar::days("2026-09-01", "2026-09-30");
    for (size_t index = 0; index < 10; ++index) {
        EXPECT_EQ(set_->pages[index].level, levels[index]);
        const DocRow& row = invoice(index);
        EXPECT_EQ(row.intValue("supply"), rng.amount(820000, 520000, 60000, 1000));
        EXPECT_EQ(row.text("bizno"), vel::Fakes::businessNumber(rng));
        EXPECT_EQ(row.text("date"), vel::KoreanCalendar::string(rng.pick(days)));
        // The results are not needed but the draws are: without them the next invoice's supply
        // would be compared with a value from the wrong place in the sequence.
        rng.next(9000);
        vel::Fakes::name(rng);
    }
}

TEST(TaxInvoices, TheEleventhInvoiceIsTheFirstSupplierAgainWithNewDraws) {
    quarntest::TempDir folder;
    vel::SeededRandom rng("invoice-eleven");
    const ScanSet set = ScanSet::taxInvoices(rng, 11, folder.path());
    ASSERT_EQ(set.pages.size(), 11u);
    EXPECT_EQ(set.pages[10].file, "invoice-11.jpg");
    // The suppliers repeat after ten, so index 10 is the first one again. The business number is
    // drawn per invoice rather than kept with the supplier, and so differs.
    EXPECT_EQ(set.pages[10].rows[0].text("supplier"), "한결덴탈상사");
    EXPECT_NE(set.pages[10].rows[0], set.pages[0].rows[0]);
    EXPECT_NE(set.pages[10].rows[0].text("bizno"), set.pages[0].rows[0].text("bizno"));
    EXPECT_EQ(set.records.size(), 11u);
}

} // namespace
