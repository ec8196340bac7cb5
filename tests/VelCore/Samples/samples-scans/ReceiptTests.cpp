/*
 * Checks the card receipts and the card statement they are compared with. Small sets, the split
 * into items and the page layout are tested directly, with positions measured in pixels on
 * undegraded pages. The ReceiptSet tests then share one default set, built once, written to a
 * folder and loaded back. Its statement departs from the receipts in two planned places: one
 * amount is raised, and one payment has no receipt. The last test repeats the random draws in
 * order, since a label gives the same set only as long as that order holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "../SamplesTestSupport.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/CardReceipts.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/TempDir.h"

namespace {

using quarn::JSONValue;
using vel::DocRow;
using vel::ScanLevel;
using vel::ScanSet;

// Numbers start at 1 and are padded to at least two digits. Past 99, sorting the names as text no
// longer follows the page order: receipt-100 comes before receipt-12.
TEST(CardReceipts, PageFileNamesGrowPastTwoDigits) {
    EXPECT_EQ(ScanSet::pageFileName("receipt", 1), "receipt-01.jpg");
    EXPECT_EQ(ScanSet::pageFileName("receipt", 12), "receipt-12.jpg");
    EXPECT_EQ(ScanSet::pageFileName("receipt", 100), "receipt-100.jpg");
    EXPECT_EQ(ScanSet::pageFileName("invoice", 9), "invoice-09.jpg");
}

TEST(CardReceipts, SmallCounts) {
    struct Case {
        int64_t count;
        size_t records;
        std::vector<std::string> kinds;
    };
    // The raised amount belongs to the fifth receipt, so sets of 0 and 4 have just the payment
    // without a receipt. That payment is added even when there are no pages.
    for (const auto& test : {Case{0, 1, {"missingDocument"}}, Case{4, 5, {"missingDocument"}}}) {
        quarntest::TempDir folder;
        vel::SeededRandom rng("receipts-small");
        // Kept so that the draws made by receipts() can be counted afterwards.
        const vel::SeededRandom before = rng;
        const ScanSet set = ScanSet::receipts(rng, test.count, folder.path());
        EXPECT_EQ(set.pages.size(), static_cast<size_t>(test.count));
        EXPECT_EQ(samplestest::tree(folder.path()).size(), static_cast<size_t>(test.count));
        EXPECT_EQ(set.records.size(), test.records);
        std::vector<std::string> kinds;
        for (const auto& mismatch : set.mismatches)
            kinds.push_back(mismatch.kind);
        EXPECT_EQ(kinds, test.kinds);
        // Levels, then eleven draws a receipt (a rejected draw below n would add one).
        const int64_t draws = samplestest::rawDrawsBetween(before, rng);
        // Every third page is blurry without a draw, so the levels take count - count / 3 draws.
        // For 4 receipts that is 3, plus 11 * 4 = 44, together 47; for none it is 0.
        const int64_t planned = test.count - test.count / 3 + 11 * test.count;
        EXPECT_GE(draws, planned);
        EXPECT_LE(draws, planned + 1);
        // The extra payment is constant and comes last in the statement, whatever the label or
        // count.
        EXPECT_EQ(set.records.back(), (DocRow{{{"merchant", JSONValue("골프존 강남점")},
                                               {"date", JSONValue("2026-09-19")},
                                               {"amount", JSONValue(88000)},
                                               {"card", JSONValue("4821")},
                                               {"approval", JSONValue("73100245")}}}));
        EXPECT_EQ(set.mismatches.back().key, "골프존 강남점|2026-09-19|88000");
        EXPECT_EQ(set.mismatches.back().note, "카드 사용은 있는데 영수증이 없음 — 업무 관련성 확인");
    }
    vel::SeededRandom rng("negative");
    EXPECT_THROW(ScanSet::receipts(rng, -1, "/nonexistent"), quarn::QuarnError);
}

// The even share is rounded down to a full hundred and the last item takes the rest. 18100 over 2
// is 9050 each, so 9000 and then 9100; 10000 over 3 gives 3300, 3300 and 3400.
TEST(CardReceipts, ItemsAddUpToTheAmount) {
    struct Case {
        int64_t amount;
        int64_t count;
        std::vector<int64_t> costs;
    };
    const Case cases[] = {
        {18000, 1, {18000}},           {18000, 2, {9000, 9000}},
        {18100, 2, {9000, 9100}},      {10000, 3, {3300, 3300, 3400}},
        {3000, 3, {1000, 1000, 1000}},
    };
    for (const auto& test : cases) {
        const auto items = vel::CardReceipts::items("회의 음료", test.amount, test.count);
        ASSERT_EQ(items.size(), test.costs.size());
        for (size_t index = 0; index < items.size(); ++index) {
            EXPECT_EQ(items[index].amount, test.costs[index]) << test.amount << "/" << test.count;
            EXPECT_EQ(items[index].label, "회의 음료 " + std::to_string(index + 1));
        }
    }
}

// The rows between `from` and `to` that hold ink anywhere in the columns x0 ..< x1, on a page drawn without
// degradation; a half-covered row of a thin rule counts.
std::vector<int> inkedRows(const quarn::Image& image, int x0, int x1, int from, int to) {
    std::vector<int> rows;
    for (int y = from; y < to; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Looks at the first colour channel alone. One dark pixel is enough, and the break
            // keeps a row from being listed twice.
            if (image.pixel(x, y)[0] < 200) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// Everything but the number of items is constant, so two such images differ only through that
// number. The amount stays 18000 and is merely split differently.
quarn::Image drawnReceipt(int64_t itemCount) {
    const DocRow row{{{"merchant", JSONValue("커피온도 역삼점")},
                      {"date", JSONValue("2026-09-03")},
                      {"time", JSONValue("09:41")},
                      {"amount", JSONValue(18000)},
                      {"card", JSONValue("4821")},
                      {"approval", JSONValue("12345678")},
                      {"kind", JSONValue("회의 음료")}}};
    vel::PageCanvas canvas(vel::CardReceipts::pageWidth, vel::CardReceipts::pageHeight);
    vel::CardReceipts::draw(canvas, row,
                            {"123-45-67890", 231, vel::CardReceipts::items("회의 음료", 18000, itemCount)});
    return canvas.image();
}

TEST(CardReceipts, TheTotalsMoveDownFortyPerItem) {
    const quarn::Image one = drawnReceipt(1);
    const quarn::Image three = drawnReceipt(3);
    // Left of every text only the rules are inked: under one item the lower rule (width 2) ends at y 362.
    const std::vector<int> upperRules{231, 232, 295, 296};
    // A rule of width 2 covers two pixel rows: 361 and 362 for one item.
    auto withLower = [&](int lower) {
        std::vector<int> rows = upperRules;
        rows.push_back(lower - 1);
        rows.push_back(lower);
        return rows;
    };
    EXPECT_EQ(inkedRows(one, 35, 36, 200, 1080), withLower(362));
    // Two more items at 40 pixels each move the rule from 362 to 442.
    EXPECT_EQ(inkedRows(three, 35, 36, 200, 1080), withLower(442));
    // "합계" stands at 382 (its ink starts below the line's top and within its size).
    const auto total = inkedRows(one, 40, 110, 365, 440);
    // Stops here if nothing is inked, because front() and back() need at least one row.
    ASSERT_FALSE(total.empty());
    EXPECT_GE(total.front(), 382);
    EXPECT_LT(total.back(), 382 + 40);
    // Everything from the lower rule to the approval line is the same, 80 pixels further down.
    for (int y = 355; y < 355 + 160; ++y) {
        // Compares whole rows, all four bytes of a pixel, from y 355 to 514 with y 435 to 594 of
        // the longer receipt. The range starts just above the lower rule, so the rule itself is
        // included.
        for (int x = 0; x < one.width; ++x) {
            ASSERT_EQ(std::memcmp(one.pixel(x, y), three.pixel(x, y + 80), 4), 0) << x << "," << y;
        }
    }
    // The card line (y 446) and the approval line (y 482) hold ink in their bands.
    EXPECT_FALSE(inkedRows(one, 40, 400, 446, 446 + 20).empty());
    EXPECT_FALSE(inkedRows(one, 40, 400, 482, 482 + 20).empty());
    // The gap above the card line is blank, so the ink found from 446 on belongs to that line and
    // not to the total above it.
    EXPECT_TRUE(inkedRows(one, 40, 400, 430, 446).empty());
}

// The default set, built once for the tests below.
class ReceiptSet : public ::testing::Test {
  protected:
    // Runs once before the tests of this class, which share the result and must not change it.
    static void SetUpTestSuite() {
        folder_ = new quarntest::TempDir;
        items_ = new std::vector<vel::SampleManifest::Item>(
            ScanSet::build("receipts", std::nullopt, "receipt-test", folder_->path()));
        // Loads the set from its file, so the tests see what was written to disk and not the
        // objects the generator had in memory.
        set_ = new ScanSet(ScanSet::load(*folder_ / "scans.json"));
    }
    // Pointers let the shared objects be released here, the temporary folder last. If the set-up
    // stopped early, the rest are still null, and deleting null does nothing.
    static void TearDownTestSuite() {
        delete set_;
        delete items_;
        delete folder_;
    }

    // A receipt page holds one row. at() throws for an index beyond the pages, while front()
    // relies on the row being there.
    static const DocRow& receipt(size_t index) { return set_->pages.at(index).rows.front(); }

    static inline quarntest::TempDir* folder_ = nullptr;
    static inline std::vector<vel::SampleManifest::Item>* items_ = nullptr;
    static inline ScanSet* set_ = nullptr;
};

TEST_F(ReceiptSet, TwelveReceiptsOfNineMerchants) {
    ASSERT_EQ(set_->pages.size(), 12u);
    EXPECT_EQ(items_->size(), 12u);
    EXPECT_EQ(set_->templateName, "receipt");
    EXPECT_EQ(set_->columns, ScanSet::receiptColumns());
    EXPECT_EQ(set_->keyFields, (std::vector<std::string>{"date", "amount", "merchant"}));
    // Twelve images and scans.json.
    EXPECT_EQ(samplestest::tree(folder_->path()).size(), 13u);
    const auto& merchants = vel::Fakes::merchants();
    for (size_t index = 0; index < set_->pages.size(); ++index) {
        const auto& page = set_->pages[index];
        EXPECT_EQ(page.file, ScanSet::pageFileName("receipt", static_cast<int64_t>(index + 1)));
        // Pages 3, 6, 9 and 12 are blurry, whatever the label; draws decide just the levels of the
        // others.
        EXPECT_EQ(page.level == ScanLevel::blurry, index % 3 == 2) << index;
        // Nine merchants are used in turn, so the tenth receipt returns to the first merchant, as
        // checked after the loop.
        const auto& merchant = merchants[index % 9];
        EXPECT_EQ(page.title, merchant.merchant + " · " + std::string(vel::ScanLevels::label(page.level)));
        ASSERT_EQ(page.rows.size(), 1u);
        EXPECT_EQ(page.rows[0].text("merchant"), merchant.merchant);
        EXPECT_EQ(page.rows[0].text("kind"), merchant.purpose);
        const auto image = quarn::OCREngine::loadImage(*folder_ / page.file);
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 1080);
    }
    EXPECT_EQ(set_->pages[11].file, "receipt-12.jpg");
    EXPECT_EQ(set_->pages[11].level, ScanLevel::blurry);
    EXPECT_EQ(receipt(9).text("merchant"), "커피온도 역삼점");
}

TEST_F(ReceiptSet, ReceiptsFollowTheirRules) {
    std::set<std::string> weekdays;
    for (const auto day : vel::KoreanCalendar::days("2026-09-01", "2026-09-30")) {
        const int weekday = vel::KoreanCalendar::weekday(day);
        // Days with weekday numbers 2 to 6 are allowed, 22 of the 30 days of September 2026.
        if (weekday >= 2 && weekday <= 6) weekdays.insert(vel::KoreanCalendar::string(day));
    }
    ASSERT_EQ(weekdays.size(), 22u);
    for (const auto& page : set_->pages) {
        const DocRow& row = page.rows[0];
        EXPECT_EQ(row.values.size(), 7u);
        EXPECT_GE(row.intValue("amount"), 3000);
        EXPECT_EQ(row.intValue("amount") % 100, 0);
        EXPECT_TRUE(weekdays.contains(row.text("date"))) << row.text("date");
        const std::string time = row.text("time");
        ASSERT_EQ(time.size(), 5u);
        // Comparing as text works because the time is zero-padded to five characters. The length
        // is asserted first, as "9:05" would sort after "20:59".
        EXPECT_GE(time, "08:00");
        EXPECT_LE(time, "20:59");
        EXPECT_EQ(row.text("card"), "4821");
        ASSERT_EQ(row.text("approval").size(), 8u);
        // With eight digits asserted, text order equals number order, so this rules out a leading
        // zero.
        EXPECT_GE(row.text("approval"), "10000000");
    }
}

TEST_F(ReceiptSet, TheStatementHasARaisedFifthLineAndAnExtraPayment) {
    ASSERT_EQ(set_->records.size(), 13u);
    ASSERT_EQ(set_->mismatches.size(), 2u);
    for (size_t index = 0; index < 12; ++index) {
        const DocRow& row = receipt(index);
        // A statement line repeats its receipt without time and kind. Only index 4, the fifth, is
        // 10000 higher.
        const DocRow expected{{{"merchant", JSONValue(row.text("merchant"))},
                               {"date", JSONValue(row.text("date"))},
                               {"amount", JSONValue(row.intValue("amount") + (index == 4 ? 10000 : 0))},
                               {"card", JSONValue("4821")},
                               {"approval", JSONValue(row.text("approval"))}}};
        EXPECT_EQ(set_->records[index], expected) << index;
    }
    const DocRow& fifth = receipt(4);
    const int64_t amount = fifth.intValue("amount");
    EXPECT_EQ(set_->mismatches[0].kind, "amount");
    // The key is built from the receipt's own amount, not the raised one, so it finds the page.
    // The note then gives both: a receipt of 20,000 would stand against 30,000 on the card.
    EXPECT_EQ(set_->mismatches[0].key,
              fifth.text("merchant") + "|" + fifth.text("date") + "|" + std::to_string(amount));
    EXPECT_EQ(set_->mismatches[0].note, "카드 내역 " + quarn::Format::grouped(amount + 10000) +
                                            "원 · 영수증 " + quarn::Format::grouped(amount) + "원");
    EXPECT_EQ(set_->mismatches[1].kind, "missingDocument");
}

// Starts from the same label and repeats the draws in step with the generator. Adding, dropping or
// moving one shifts those after it and changes the sets of existing labels, so a change here has
// to be deliberate.
TEST_F(ReceiptSet, DrawsComeInTheirOrder) {
    vel::SeededRandom rng("receipt-test");
    // The levels of all pages are drawn before the first receipt.
    const auto levels = ScanSet::levels(12, rng);
    std::vector<vel::KoreanCalendar::Day> days;
    for (const auto day : vel::KoreanCalendar::days("2026-09-01", "2026-09-30")) {
        const int weekday = vel::KoreanCalendar::weekday(day);
        if (weekday >= 2 && weekday <= 6) days.push_back(day);
    }
    const auto& merchants = vel::Fakes::merchants();
    for (size_t index = 0; index < 12; ++index) {
        EXPECT_EQ(set_->pages[index].level, levels[index]);
        const DocRow& row = receipt(index);
        const double base = merchants[index % 9].baseAmount;
        // Drawn around the merchant's base amount with a quarter of it as spread, at least 3000
        // and in steps of 100.
        EXPECT_EQ(row.intValue("amount"), rng.amount(base, base / 4, 3000, 100));
        EXPECT_EQ(row.text("date"), vel::KoreanCalendar::string(rng.pick(days)));
        char time[8];
        // Hour and minute are drawn in separate statements. C++ leaves the order of evaluating
        // function arguments open, so drawing them inside the snprintf call could swap them.
        // next(13) gives 0 to 12, so the hours run from 8 to 20.
        const auto hour = 8 + rng.next(13);
        const auto minute = rng.next(60);
        std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(hour), static_cast<int>(minute));
        EXPECT_EQ(row.text("time"), time);
        // next() gives 0 to 89,999,999, so the sum has eight digits throughout.
        EXPECT_EQ(row.text("approval"), std::to_string(10'000'000 + rng.next(90'000'000)));
        // These last three results are not in the row and are thrown away here, but the draws must
        // be made, or the next receipt would start at the wrong place in the sequence.
        vel::Fakes::businessNumber(rng);
        rng.next(421);
        rng.next(3);
    }
}

} // namespace
