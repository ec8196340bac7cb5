#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Recognition/OCRLine.h"
#include "VelCore/Samples/DocRow.h"

namespace vel {

// What one template parser made of a page: its rows, and what was wrong with the reading.
struct ParsedPage {
    std::vector<DocRow> rows{};
    // Exactly when `problems` is empty.
    bool valid = false;
    // In the order found.
    std::vector<std::string> problems{};

    bool operator==(const ParsedPage&) const = default;
};

// The fixed template parsers of scanned receipts, tax invoices and insurance statements, and the helpers
// the reconciliation and the ledger tools share. Pure: nothing is kept between calls, any thread may call
// at any time, and nothing throws; a page's shortcomings are problem texts. Line boxes are normalised,
// origin top left. Patterns are ICU expressions matched on ASCII digits.
namespace DocParsers {

// A line of `lines` as the recognizer saw it.
using Lines = std::vector<quarn::OCRLine>;

// By template name ("insurance", "taxInvoice", "receipt", exactly); any other gives "모르는 양식".
ParsedPage parse(const Lines& lines, std::string_view templateName);
// At most one row: merchant, date, time, amount, card, approval.
ParsedPage receipt(const Lines& lines);
// At most one row: supplier, bizno, date, item, supply, tax, total.
ParsedPage taxInvoice(const Lines& lines);
// The claim table: name, date, code, claim, paid, reason per row; rows are kept also when the page has
// problems.
ParsedPage insurance(const Lines& lines);
// Lines grouped into visual rows, top to bottom, each left to right. A line joins the last row when its
// mid-Y lies less than `tolerance` from that row's first line's mid-Y.
std::vector<Lines> rows(const Lines& lines, double tolerance);

// The rows of a model's reading that pass the template's test, in their order.
std::vector<DocRow> plausible(const std::vector<DocRow>& rows, std::string_view templateName);

// The text printed after `label` on the occurrence-th line holding it (spaces ignored), else the text of
// the nearest box to the right of that label's box on the same row.
std::optional<std::string> value(std::string_view after, const Lines& lines, int occurrence = 0);
// The numeric characters of the text read as one decimal number ("12,300원" → 12300); absent without any
// or when they do not fit.
std::optional<int64_t> number(std::string_view text);
// The first date of the text as "YYYY-MM-DD" ("2024.3.5" → "2024-03-05"); absent when there is none or the
// month or day is out of range.
std::optional<std::string> normalizeDate(std::string_view text);
// 1 − edit distance ÷ longer length, over user-perceived characters with spaces removed; canonically
// equivalent characters are equal. Two empty texts give 1.
double similarity(std::string_view a, std::string_view b);

} // namespace DocParsers

} // namespace vel
