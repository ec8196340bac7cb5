#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/ToolSpec.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Run/StoredDefaults.h"
#include "VelCore/Samples/LedgerData.h"
#include "VelCore/Samples/Txn.h"

namespace vel {

// The accounting assistant's bookkeeping tools over the clinic's sample ledger. A tool reads the books,
// computes every figure itself and answers with a JSON object; the model only interprets those figures.
// A month M selects the entries whose date begins with M. Sums are 64-bit integers written as JSON
// numbers. A plain read-only value: any thread may call it, several at once.
struct LedgerTools {
    LedgerData data{};
    // The day the demonstration treats as today; only the assistant's instructions name it.
    std::string today{StoredDefaults::ledgerToday};

    LedgerTools() = default;
    explicit LedgerTools(LedgerData data) : data(std::move(data)) {}

    // The eight tools offered to the model, in a fixed order; made anew on each call.
    static std::vector<quarn::ToolSpec> toolSpecs();

    // Runs one tool call. Never throws: an unknown name gives {"error": "모르는 도구: " + shownName(name)},
    // a "month" whose "20dd-dd" is no month of the year {"error": "month '2026-13': …"}; arguments that are
    // missing, malformed or not an object fall back to the defaults.
    quarn::JSONValue call(std::string_view name, const quarn::JSONValue& arguments) const;

    // Whether `name` is one of the tools.
    static bool isTool(std::string_view name);
    // A tool's name as files and screens show it: a name of ASCII letters, digits, "_", "-" and "." as it
    // is, any other as a JSON string (quoted, line breaks and controls escaped, backticks as \u0060), so
    // that a made-up name can neither break a line nor end a code span.
    static std::string shownName(std::string_view name);

    // The first "20dd-dd" in the "month" argument's text, else `fallback`.
    static std::string monthArgument(const quarn::JSONValue& arguments,
                                     std::string_view fallback = "2026-09");
    // The first "20dd-dd" in `text` (ASCII digits).
    static std::optional<std::string> firstMonth(std::string_view text);

    static quarn::JSONValue cardSaleRow(const Txn& txn);
    static quarn::JSONValue transactionRow(const Txn& txn);

    // Four (label, value) pairs for the day "yyyy-MM-dd": payments, patients, insurance rejections and
    // receiptless uses of the director's card (the last over every month).
    std::vector<std::pair<std::string, std::string>> dayOverview(std::string_view day) const;

    quarn::JSONValue monthSummary(std::string_view month) const;
    quarn::JSONValue compareCardSales(std::string_view month) const;
    quarn::JSONValue listTransactions(std::string_view month, std::string_view source,
                                      std::string_view query) const;
    quarn::JSONValue findProblems(std::string_view month) const;
    quarn::JSONValue cardFees(std::string_view month) const;
    quarn::JSONValue expenseTrend() const;
    quarn::JSONValue breakeven(std::string_view month) const;
    // A real calendar day read from `date` wins; otherwise the totals of the month in `month` ("2026-09"
    // without one).
    quarn::JSONValue insuranceRejections(std::string_view date, std::string_view month) const;
};

} // namespace vel
