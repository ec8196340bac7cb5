/*
 * Checks the row of named cells that the scan sets use for pages and records, and the text keys
 * built from such rows. Numbers are read leniently, because a cell may hold a number or text as
 * printed, and whatever cannot be read counts as 0. The keys rely on this: the same payment gives
 * the same key whether its amount is 88000 or "88,000". Sorting and equality are covered as well,
 * with missing cells as the recurring edge case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/ScanSet.h"

namespace {

using quarn::JSONValue;
using vel::DocRow;
using vel::ScanSet;

// Takes the cells by value so that they can be moved into the row.
DocRow rowOf(std::vector<std::pair<std::string, JSONValue>> cells) {
    DocRow row;
    for (auto& [key, value] : cells)
        row.values.emplace(key, std::move(value));
    return row;
}

TEST(DocRow, ReadsIntegersLeniently) {
    struct Case {
        const char* what;
        // Empty means the row gets no such cell at all, which is the "absent" case.
        std::optional<JSONValue> amount;
        int64_t expected;
    };
    // Commas are dropped and spaces and tabs trimmed, so "12,000 " gives 12000. A line break is
    // not trimmed and spoils the whole number. 1e30 is beyond the 64-bit range, about 9.2e18, and
    // gives 0 instead of a clamped value.
    const Case cases[] = {
        {"grouped digits with a trailing space", JSONValue("12,000 "), 12000},
        {"a half rounds away from zero", JSONValue(2.5), 3},
        {"a negative half too", JSONValue(-2.5), -3},
        {"letters", JSONValue("abc"), 0},
        {"absent", std::nullopt, 0},
        {"a line break is not trimmed", JSONValue("12\n"), 0},
        {"a tab is", JSONValue("\t7"), 7},
        {"beyond 64 bits", JSONValue(1e30), 0},
        {"a boolean", JSONValue(true), 0},
    };
    for (const auto& test : cases) {
        DocRow row;
        if (test.amount) row.values.emplace("amount", *test.amount);
        EXPECT_EQ(row.intValue("amount"), test.expected) << test.what;
    }
}

// Unlike intValue(), text() does not trim. A missing cell gives an empty text, the same as an
// empty cell, so value() is the way to tell the two apart.
TEST(DocRow, TextIsThePlainRendering) {
    const DocRow row =
        rowOf({{"claim", JSONValue(48500)}, {"name", JSONValue(" 김 ")}, {"rate", JSONValue(0.5)}});
    EXPECT_EQ(row.text("claim"), "48500");
    EXPECT_EQ(row.text("name"), " 김 ");
    EXPECT_EQ(row.text("rate"), "0.5");
    EXPECT_EQ(row.text("date"), "");
    EXPECT_FALSE(row.value("date"));
    EXPECT_EQ(row.value("claim"), JSONValue(48500));
}

TEST(DocRow, LinesMakeOneRowPerText) {
    EXPECT_TRUE(DocRow::lines({}).empty());
    const auto rows = DocRow::lines({"첫 줄", ""});
    // The empty text still gets its row, so row numbers match line numbers.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rowOf({{"line", JSONValue("첫 줄")}}));
    EXPECT_EQ(rows[1], rowOf({{"line", JSONValue("")}}));
}

// "n" records the original position. The undated row 4 comes first, then 2 and 5 of 2 September,
// then 1 and 3 of the 10th, both pairs in their original order. Dates written as year-month-day
// sort the same as text and as dates.
TEST(DocRow, SortByDateIsStableAndPutsUndatedFirst) {
    std::vector<DocRow> rows{rowOf({{"date", JSONValue("2026-09-10")}, {"n", JSONValue(1)}}),
                             rowOf({{"date", JSONValue("2026-09-02")}, {"n", JSONValue(2)}}),
                             rowOf({{"date", JSONValue("2026-09-10")}, {"n", JSONValue(3)}}),
                             rowOf({{"n", JSONValue(4)}}),
                             rowOf({{"date", JSONValue("2026-09-02")}, {"n", JSONValue(5)}})};
    DocRow::sortByDate(rows);
    std::vector<int64_t> order;
    for (const auto& row : rows)
        order.push_back(row.intValue("n"));
    EXPECT_EQ(order, (std::vector<int64_t>{4, 2, 5, 1, 3}));
}

TEST(DocRow, EqualityAndHashIgnoreOrder) {
    const DocRow first = rowOf({{"a", JSONValue(1)}, {"b", JSONValue("x")}});
    // 1 and 1.0 count as the same value, so their hashes must agree too; otherwise equal rows
    // could be missed in a hashed container.
    const DocRow second = rowOf({{"b", JSONValue("x")}, {"a", JSONValue(1.0)}});
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.hash(), second.hash());
    EXPECT_NE(first, rowOf({{"a", JSONValue(1)}}));
}

TEST(RowKeys, NameDateAmountAndClaimKeys) {
    const DocRow empty;
    // A missing name or date leaves its place empty, but a missing amount reads as 0. The
    // separators stay, so the parts keep their positions.
    EXPECT_EQ(ScanSet::rowKey(empty, "supplier", "total"), "||0");
    EXPECT_EQ(ScanSet::claimKey(empty), "||0|");
    const DocRow invoice = rowOf({{"supplier", JSONValue("우리렌탈")},
                                  {"date", JSONValue("2026-09-28")},
                                  {"total", JSONValue(330000)}});
    EXPECT_EQ(ScanSet::taxInvoiceKey(invoice), "우리렌탈|2026-09-28|330000");
    const DocRow receipt = rowOf({{"merchant", JSONValue("골프존 강남점")},
                                  {"date", JSONValue("2026-09-19")},
                                  {"amount", JSONValue("88,000")}});
    // The amount goes through the lenient reading: "88,000" becomes 88000 in the key. A refund
    // keeps its minus sign.
    EXPECT_EQ(ScanSet::receiptKey(receipt), "골프존 강남점|2026-09-19|88000");
    const DocRow refund = rowOf({{"merchant", JSONValue("가게")}, {"amount", JSONValue(-1200)}});
    EXPECT_EQ(ScanSet::receiptKey(refund), "가게||-1200");
    const DocRow claim =
        rowOf({{"date", JSONValue("2026-09-03")}, {"code", JSONValue("U2233")}, {"claim", JSONValue(48500)}});
    // The claim key ends in a fourth part, empty here because the row has no cell for it.
    EXPECT_EQ(ScanSet::claimKey(claim), "2026-09-03|U2233|48500|");
}

} // namespace
