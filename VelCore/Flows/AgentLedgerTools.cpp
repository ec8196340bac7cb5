/*
 * Answers bookkeeping questions over the ledger, terminal, bank, card and insurance lists held in
 * the struct's data, each answer being one JSON object. A request enters through call, which
 * checks the tool name against toolSpecs, checks the month, and passes the arguments to one
 * computing method. Those methods only read the shared data and keep their totals in local
 * variables, so no call depends on an earlier one. Amounts stay in whole 64-bit numbers while they
 * are summed, and become floating point only for rates and averages. The helpers at the top select
 * by month, normalize Hangul and round percentages for the methods below.
 */
#include "VelCore/Flows/AgentLedgerTools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Format.h"
#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Flows/DocParsers.h"

namespace vel {
namespace {

using quarn::JSONValue;
using quarn::OutputSchema;
using Property = quarn::OutputSchema::Property;

// Used by insuranceRejections when no month can be read. The default argument of monthArgument in
// the header spells the same month separately, so both must change together or the tools will
// disagree about their default.
constexpr std::string_view ledgerDefaultMonth = "2026-09";

// The month is a plain text prefix of the date: "2026-09" selects "2026-09-14". An empty month
// would therefore select every entry, which is why callers pass a found month or a default.
bool ledgerInMonth(const Txn& txn, std::string_view month) {
    return std::string_view(txn.date).starts_with(month);
}

// The result is a view into the optional's own string and is valid only while the Txn lives. An
// absent value reads as empty text, so callers can compare or print without testing first.
std::string_view ledgerText(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

// Accepts only the exact form "YYYY-MM-DD" and then checks the day against the length of its
// month, so "2028-02-29" passes while "2026-02-29" does not.
bool ledgerIsCalendarDay(std::string_view day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
    // Gives -1 as soon as a character is not a digit. The range tests below reject that value for
    // year, month and day alike, so no separate error path is needed.
    auto digits = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t index = from; index < from + count; ++index) {
            if (day[index] < '0' || day[index] > '9') return -1;
            value = value * 10 + (day[index] - '0');
        }
        return value;
    };
    const int year = digits(0, 4), month = digits(5, 2), dayOfMonth = digits(8, 2);
    // This must come before the table lookup: month - 1 is an index into lengths, and only 1 to 12
    // stays inside the array.
    if (year < 0 || month < 1 || month > 12 || dayOfMonth < 1) return false;
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2028 is a leap year, 1900 is not because it is a century, and 2000 is
    // because 400 divides it.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : lengths[month - 1];
    return dayOfMonth <= length;
}

// Unicode space separators (general category Zs) and the tab; line breaks are no blanks here.
bool ledgerQueryBlank(char32_t point) {
    return point == U'\t' || point == U' ' || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x202F || point == 0x205F || point == 0x3000;
}

// The code point of a well-formed UTF-8 sequence; anything else is no blank.
char32_t ledgerCodePoint(std::string_view bytes) {
    // The text must not be empty, since its first byte is read unconditionally. Both loops in
    // ledgerTrimmedQuery test for that before they call.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return lead;
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // U+FFFD is not among the blanks, so a stray continuation byte or a cut sequence stops the
    // trimming instead of being removed.
    if (length == 0 || bytes.size() != length) return 0xFFFD;
    // The shift leaves just the payload bits of the lead byte. For the ideographic space E3 80 80,
    // the length is 3, the mask is 0x0F and the lead gives 3; two rounds of six bits then make
    // 0x3000.
    char32_t point = lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index)
        point = (point << 6) | (static_cast<unsigned char>(bytes[index]) & 0x3F);
    return point;
}

// A byte that cannot start a longer sequence counts as one. The result is capped at the remaining
// size, so a sequence cut off at the end of the text never makes the caller step past it.
size_t ledgerLeadingLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size());
}

// Removes blanks from both ends a whole code point at a time and returns a view into the caller's
// text. A text of blanks alone comes back empty, which listTransactions takes as no filter.
std::string_view ledgerTrimmedQuery(std::string_view text) {
    while (!text.empty()) {
        const size_t length = ledgerLeadingLength(text);
        if (!ledgerQueryBlank(ledgerCodePoint(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Walks back over continuation bytes to the lead byte, at most three steps because a UTF-8
        // sequence has at most four bytes. For a trailing U+3000 it passes 80 and 80 and stops at
        // E3, so all three bytes go together.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!ledgerQueryBlank(ledgerCodePoint(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// The text of a member of an object; absent for a missing key or arguments that are no object.
std::optional<std::string> ledgerArgumentText(const JSONValue& arguments, std::string_view key) {
    // Tested before get, so that arguments which are not an object count as having no members and
    // the caller uses its default.
    if (!arguments.objectPtr()) return std::nullopt;
    const JSONValue* value = arguments.get(key);
    if (!value) return std::nullopt;
    return value->text();
}

int64_t ledgerSum(const std::vector<Txn>& list, std::string_view month) {
    int64_t sum = 0;
    for (const auto& txn : list) {
        if (ledgerInMonth(txn, month)) sum += txn.amount;
    }
    return sum;
}

// A fraction as a percent with `decimals` decimals: x × 10^(decimals + 2) rounded half away from zero,
// then divided by 10^decimals.
double ledgerPercent(double fraction, int decimals) {
    // Rounding happens while the wanted decimals are still in the integer part: 0.023456 with 2
    // decimals becomes 234.56, then 235, then 2.35. The input is a fraction, not a percentage, so
    // 0.1 means 10 percent.
    return std::round(fraction * std::pow(10.0, decimals + 2)) / std::pow(10.0, decimals);
}

JSONValue ledgerRows(std::vector<JSONValue> entries) {
    return JSONValue::array(std::move(entries));
}

Property ledgerMonthProperty() {
    return Property("month", OutputSchema::text(OutputSchema::Empty::allowed), "YYYY-MM (예: 2026-09)");
}

quarn::ToolSpec ledgerMonthTool(std::string name, std::string description, std::string object) {
    return {std::move(name), std::move(description),
            OutputSchema::object(std::move(object), {ledgerMonthProperty()})};
}

// Names and keys from the files compare as characters, not bytes: a name typed in decomposed Hangul is
// the same name.
std::string ledgerSame(std::string_view text) {
    return quarn::Unicode::nfc(text);
}

// The wanted text must already have gone through ledgerSame, as only the searched text is
// normalized here. An empty wanted text would match everything, so the caller tests for that
// itself.
bool ledgerHolds(std::string_view text, const std::string& wanted) {
    return ledgerSame(text).find(wanted) != std::string::npos;
}

} // namespace

// Each name here needs a branch in call, since isTool accepts exactly the names in this list. The
// descriptions also state limits that the code holds elsewhere, such as the 12 rows of
// listTransactions and the two periods of expenseTrend, and must be kept in step with them.
std::vector<quarn::ToolSpec> LedgerTools::toolSpecs() {
    return {
        ledgerMonthTool("summary",
                        "한 달의 카드 단말기 승인·장부 수납(결제수단별)·통장 입출금·원장 카드 사용 합계",
                        "SummaryArgs"),
        ledgerMonthTool(
            "compare_card_sales",
            "카드 단말기 승인 합계와 장부의 카드 수납 합계를 비교하고, 한쪽에만 있는 거래를 찾는다",
            "CompareArgs"),
        ledgerMonthTool("find_problems",
                        "현금 수납과 통장 입금 불일치, 장부 중복 입력, 영수증 없는 원장 카드 사용을 찾는다",
                        "ProblemArgs"),
        ledgerMonthTool("card_fees", "카드사별 매출, 정산 입금액, 실제 수수료율과 계약 수수료율을 비교한다",
                        "FeeArgs"),
        {"expense_trend", "작년(2025년)과 올해(2026년 1~9월)의 비용 항목별 월평균을 비교한다",
         OutputSchema::object("TrendArgs", {})},
        ledgerMonthTool("breakeven",
                        "한 달의 매출(장부 수납), 변동비(재료비·기공료), 고정비로 손익분기 매출을 계산한다",
                        "BreakevenArgs"),
        {"insurance_rejections", "날짜(YYYY-MM-DD)나 달의 보험 청구 건수와 거절 건수·금액",
         OutputSchema::object("RejectArgs",
                              {Property("date", OutputSchema::text(OutputSchema::Empty::allowed),
                                        "YYYY-MM-DD, 없으면 빈 문자열", true),
                               Property("month", OutputSchema::text(OutputSchema::Empty::allowed),
                                        "YYYY-MM, 없으면 빈 문자열", true)})},
        {"list_transactions",
         "한 달의 거래 목록(최대 12건). source: terminal·ledger·bank·ownerCard, query: 거래처·항목·메모에 "
         "들어간 말",
         OutputSchema::object("ListArgs", {ledgerMonthProperty(),
                                           Property("source", OutputSchema::choice({"terminal", "ledger",
                                                                                    "bank", "ownerCard"})),
                                           Property("query", OutputSchema::text(OutputSchema::Empty::allowed),
                                                    "찾을 말, 없으면 빈 문자열", true)})},
    };
}

// The pattern may match inside longer text, so "2026-09-14" gives "2026-09". It does not check the
// month's range: "2026-13" is found as well, and call is what turns it away.
std::optional<std::string> LedgerTools::firstMonth(std::string_view text) {
    // Compiled once; a compiled expression may be searched by several threads. A search cut short by the
    // time limit finds nothing, and the caller falls back.
    static const quarn::Regex pattern("20[0-9][0-9]-[0-9][0-9]");
    const auto search = pattern.findAll(text, 1);
    if (search.matches.empty()) return std::nullopt;
    // The match is copied into a string of its own, so the result does not depend on the lifetime
    // of the searched text.
    return std::string(search.matches.front().range().in(text));
}

std::string LedgerTools::monthArgument(const JSONValue& arguments, std::string_view fallback) {
    const auto text = ledgerArgumentText(arguments, "month");
    if (text) {
        if (auto month = firstMonth(*text)) return *month;
    }
    return std::string(fallback);
}

bool LedgerTools::isTool(std::string_view name) {
    // Built once from toolSpecs on the first call, so the accepted names cannot drift from the
    // offered ones. Later calls only read the vector.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& spec : toolSpecs())
            all.push_back(spec.name);
        return all;
    }();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string LedgerTools::shownName(std::string_view name) {
    // An empty name is not plain. Without that test all_of would be true for it and it would be
    // shown as nothing, whereas now it appears as a pair of quotes.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
               (character >= '0' && character <= '9') || character == '_' || character == '-' || character == '.';
    });
    if (plain) return std::string(name);
    // An indent of -1 keeps the output on one line, and the false leaves Hangul readable instead
    // of escaping it. The replace handler matters because the default one throws on invalid UTF-8,
    // while a tool name may hold any bytes.
    const std::string quoted =
        nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string shown;
    for (const char character : quoted) {
        if (character == '`') {
            shown += "\\u0060";
        } else {
            shown += character;
        }
    }
    return shown;
}

JSONValue LedgerTools::call(std::string_view name, const JSONValue& arguments) const {
    // Unknown names are answered before the arguments are looked at, so the month error below can
    // only concern a real tool.
    if (!isTool(name)) return JSONValue::object({{"error", "모르는 도구: " + shownName(name)}});
    // A month the calendar lacks would answer all zeros as if the books of that month were empty.
    if (const auto text = ledgerArgumentText(arguments, "month")) {
        if (const auto month = firstMonth(*text)) {
            // firstMonth guarantees the shape "20dd-dd", so positions 5 and 6 are the month's
            // digits. "2026-13" gives 1 × 10 + 3 = 13 and is refused, and so is "2026-00".
            const int number = ((*month)[5] - '0') * 10 + ((*month)[6] - '0');
            if (number < 1 || number > 12)
                return JSONValue::object({{"error", "month '" + *month + "': 1~12월 밖의 달이다"}});
        }
    }
    if (name == "summary") return monthSummary(monthArgument(arguments));
    if (name == "compare_card_sales") return compareCardSales(monthArgument(arguments));
    if (name == "find_problems") return findProblems(monthArgument(arguments));
    if (name == "card_fees") return cardFees(monthArgument(arguments));
    if (name == "expense_trend") return expenseTrend();
    if (name == "breakeven") return breakeven(monthArgument(arguments));
    if (name == "insurance_rejections") {
        // Date and month are passed on as raw text, because insuranceRejections has to try the day
        // first and picks its own default month.
        return insuranceRejections(ledgerArgumentText(arguments, "date").value_or(""),
                                   ledgerArgumentText(arguments, "month").value_or(""));
    }
    if (name == "list_transactions") {
        return listTransactions(monthArgument(arguments),
                                ledgerArgumentText(arguments, "source").value_or("ledger"),
                                ledgerArgumentText(arguments, "query").value_or(""));
    }
    // Reached only if toolSpecs offers a name that has no branch above.
    return JSONValue::object({{"error", "모르는 도구: " + shownName(name)}});
}

// Both sides of compareCardSales use this row. The memo, where there is one, is shown as the
// patient, and otherwise the counterparty stands in for it.
JSONValue LedgerTools::cardSaleRow(const Txn& txn) {
    return JSONValue::object({
        {"date", txn.date},
        {"amount", txn.amount},
        {"card", txn.counterparty},
        {"treatment", ledgerText(txn.category)},
        {"patient", txn.memo ? *txn.memo : txn.counterparty},
        {"approval", ledgerText(txn.ref)},
    });
}

// Absent category and memo become empty text, so each row carries the same six keys whatever the
// entry lacks.
JSONValue LedgerTools::transactionRow(const Txn& txn) {
    return JSONValue::object({
        {"date", txn.date},
        {"amount", txn.amount},
        {"who", txn.counterparty},
        {"kind", txn.kind},
        {"category", ledgerText(txn.category)},
        {"memo", ledgerText(txn.memo)},
    });
}

// The day is compared with the whole date, so a month prefix would select nothing here.
std::vector<std::pair<std::string, std::string>> LedgerTools::dayOverview(std::string_view day) const {
    int64_t payments = 0;
    std::set<std::string> patients;
    for (const auto& txn : data.ledger) {
        if (txn.date != day) continue;
        payments += txn.amount;
        // The set counts people, not payments: a patient who pays twice on the day counts once,
        // and so does a name stored in composed form once and decomposed form another time.
        patients.insert(ledgerSame(txn.counterparty));
    }
    int64_t rejected = 0;
    // The first insurance entry for the day decides, and a day without an entry shows 0
    // rejections.
    for (const auto& insurance : data.insurance) {
        if (insurance.date == day) {
            rejected = insurance.rejected;
            break;
        }
    }
    int64_t receiptless = 0;
    for (const auto& txn : data.ownerCard) {
        if (quarn::Unicode::canonicallyEqual(ledgerText(txn.memo), "영수증 없음")) ++receiptless;
    }
    return {
        {"오늘 수납", quarn::Format::manwon(payments)},
        {"환자", std::to_string(patients.size()) + "명"},
        {"보험 거절", std::to_string(rejected) + "건"},
        {"영수증 없는 카드", std::to_string(receiptless) + "건"},
    };
}

JSONValue LedgerTools::monthSummary(std::string_view month) const {
    std::map<std::string, int64_t> byMethod;
    std::set<std::string> patients;
    for (const auto& txn : data.ledger) {
        if (!ledgerInMonth(txn, month)) continue;
        // Payments with no method are gathered under "기타" so that the parts still add up to
        // ledger_payments_total. Normalizing the key keeps two spellings of one method from
        // splitting its sum.
        byMethod[ledgerSame(txn.method.value_or("기타"))] += txn.amount;
        patients.insert(ledgerSame(txn.counterparty));
    }
    JSONValue::Object methods;
    for (const auto& [method, sum] : byMethod)
        methods.emplace(method, sum);
    int64_t deposits = 0, withdrawals = 0;
    for (const auto& txn : data.bank) {
        if (!ledgerInMonth(txn, month)) continue;
        // Only these two kinds are counted, so a bank line of another kind enters neither total.
        if (quarn::Unicode::canonicallyEqual(txn.kind, "입금")) deposits += txn.amount;
        if (quarn::Unicode::canonicallyEqual(txn.kind, "출금")) withdrawals += txn.amount;
    }
    return JSONValue::object({
        {"month", month},
        {"card_terminal_approvals", ledgerSum(data.terminal, month)},
        {"ledger_payments_total", ledgerSum(data.ledger, month)},
        {"ledger_payments_by_method", JSONValue(std::move(methods))},
        {"ledger_patients", patients.size()},
        {"bank_deposits", deposits},
        {"bank_withdrawals", withdrawals},
        {"owner_card_spending", ledgerSum(data.ownerCard, month)},
    });
}

JSONValue LedgerTools::compareCardSales(std::string_view month) const {
    std::vector<const Txn*> terminal, ledgerCards;
    // The sets hold views into the strings of data, which outlives this call and is not changed by
    // it, so nothing is copied.
    std::unordered_set<std::string_view> terminalRefs, ledgerRefs;
    int64_t terminalTotal = 0, ledgerTotal = 0;
    // Both sides must be collected completely before the matching below, since each list is
    // checked against the reference set of the other.
    for (const auto& txn : data.terminal) {
        if (!ledgerInMonth(txn, month)) continue;
        terminal.push_back(&txn);
        terminalTotal += txn.amount;
        if (txn.ref) terminalRefs.insert(*txn.ref);
    }
    for (const auto& txn : data.ledger) {
        if (!ledgerInMonth(txn, month) || txn.method != "카드") continue;
        ledgerCards.push_back(&txn);
        ledgerTotal += txn.amount;
        if (txn.ref) ledgerRefs.insert(*txn.ref);
    }
    // Matched by approval number alone: an approval entered on another day or for another amount still
    // pairs with its payment.
    std::vector<JSONValue> onlyTerminal, onlyLedger;
    for (const Txn* txn : terminal) {
        // The lists show the entries behind a gap, but do not have to add up to difference: a pair
        // with equal approval numbers and amounts of 50,000 and 45,000 is in neither list, yet
        // adds 5,000 to difference.
        if (!ledgerRefs.contains(ledgerText(txn->ref))) onlyTerminal.push_back(cardSaleRow(*txn));
    }
    for (const Txn* txn : ledgerCards) {
        if (!terminalRefs.contains(ledgerText(txn->ref))) onlyLedger.push_back(cardSaleRow(*txn));
    }
    return JSONValue::object({
        {"month", month},
        {"terminal_total", terminalTotal},
        {"ledger_card_total", ledgerTotal},
        {"difference", terminalTotal - ledgerTotal},
        {"only_in_terminal", ledgerRows(std::move(onlyTerminal))},
        {"only_in_ledger", ledgerRows(std::move(onlyLedger))},
    });
}

JSONValue LedgerTools::listTransactions(std::string_view month, std::string_view source,
                                        std::string_view query) const {
    // The ledger is the starting choice and stays selected for any source text other than the
    // three tested below.
    const std::vector<Txn>* list = &data.ledger;
    if (source == "terminal") list = &data.terminal;
    if (source == "bank") list = &data.bank;
    if (source == "ownerCard") list = &data.ownerCard;
    // The query is trimmed first and normalized second, once for the whole list. Trimming matters
    // because a single trailing space would otherwise have to occur in the entry too.
    const std::string wanted = ledgerSame(ledgerTrimmedQuery(query));
    constexpr size_t maxRows = 12;
    int64_t count = 0;
    std::vector<JSONValue> listed;
    for (const auto& txn : *list) {
        if (!ledgerInMonth(txn, month)) continue;
        // An entry is kept when the wanted text occurs in any one of counterparty, category or
        // memo. The search is for a substring and respects letter case.
        if (!wanted.empty() && !ledgerHolds(txn.counterparty, wanted) &&
            !ledgerHolds(ledgerText(txn.category), wanted) && !ledgerHolds(ledgerText(txn.memo), wanted))
            continue;
        // Counted before the row limit applies, so 30 matches give a count of 30 with the first 12
        // rows in stored order, and the reader can tell that the list was cut.
        ++count;
        if (listed.size() < maxRows) listed.push_back(transactionRow(txn));
    }
    return JSONValue::object({
        {"month", month},
        {"source", source},
        {"count", count},
        {"rows", ledgerRows(std::move(listed))},
    });
}

JSONValue LedgerTools::findProblems(std::string_view month) const {
    // Cash taken at the desk per day against the deposits that name that day in their ref; the bank
    // line's own date does not matter, since cash is often banked a day or two later.
    std::map<std::string, int64_t> cashByDay;
    for (const auto& txn : data.ledger) {
        if (ledgerInMonth(txn, month) && quarn::Unicode::canonicallyEqual(ledgerText(txn.method), "현금"))
            cashByDay[txn.date] += txn.amount;
    }
    std::map<std::string, int64_t> depositByDay;
    for (const auto& txn : data.bank) {
        const std::string_view ref = ledgerText(txn.ref);
        // The whole ref is the key, so it must equal the ledger date exactly to be found below.
        // Several deposits naming the same day are added up before the comparison.
        if (quarn::Unicode::canonicallyEqual(txn.counterparty, "현금 입금") && ref.starts_with(month))
            depositByDay[std::string(ref)] += txn.amount;
    }
    std::vector<JSONValue> cash;
    for (const auto& [day, sum] : cashByDay) {
        const auto deposit = depositByDay.find(day);
        // Only an exact match of the sums passes. Cash of 300,000 against deposits of 250,000
        // gives a row with a difference of 50,000, and a day with no deposit at all counts as 0
        // deposited.
        if (deposit != depositByDay.end() && deposit->second == sum) continue;
        const int64_t deposited = deposit == depositByDay.end() ? 0 : deposit->second;
        cash.push_back(JSONValue::object({
            {"date", day},
            {"ledger_cash", sum},
            {"bank_deposit", deposited},
            {"difference", sum - deposited},
        }));
    }

    // Memo and ref are left out of the key: a second entry of the same payment often differs only there.
    std::unordered_set<std::string> seen;
    std::vector<JSONValue> duplicates;
    for (const auto& txn : data.ledger) {
        if (!ledgerInMonth(txn, month)) continue;
        std::string key = txn.date + "|" + std::to_string(txn.amount) + "|" + ledgerSame(txn.counterparty) +
                          "|" + ledgerSame(ledgerText(txn.method)) + "|" +
                          ledgerSame(ledgerText(txn.category));
        // insert reports true for the first entry with a key, which is skipped. Each further one
        // is listed, so three equal payments give two rows.
        if (seen.insert(std::move(key)).second) continue;
        duplicates.push_back(JSONValue::object({
            {"date", txn.date},
            {"amount", txn.amount},
            {"patient", txn.counterparty},
            {"method", ledgerText(txn.method)},
        }));
    }

    std::vector<JSONValue> receiptless;
    for (const auto& txn : data.ownerCard) {
        // A missing memo compares unequal to the text, so entries without any memo are passed over
        // rather than reported.
        if (!ledgerInMonth(txn, month) || txn.memo != "영수증 없음") continue;
        receiptless.push_back(JSONValue::object({
            {"date", txn.date},
            {"amount", txn.amount},
            {"merchant", txn.counterparty},
            {"category", ledgerText(txn.category)},
        }));
    }
    return JSONValue::object({
        {"month", month},
        {"cash_mismatches", ledgerRows(std::move(cash))},
        {"duplicate_ledger_entries", ledgerRows(std::move(duplicates))},
        {"owner_card_without_receipt", ledgerRows(std::move(receiptless))},
    });
}

JSONValue LedgerTools::cardFees(std::string_view month) const {
    // std::map keeps the companies in byte order of their UTF-8 names, which is code-point order.
    std::vector<JSONValue> companies;
    for (const auto& [company, rate] : data.feeRates) {
        int64_t sales = 0;
        for (const auto& txn : data.terminal) {
            if (ledgerInMonth(txn, month) && quarn::Unicode::canonicallyEqual(txn.counterparty, company))
                sales += txn.amount;
        }
        // Leaves out companies without sales in the month and also protects the division by sales
        // below.
        if (sales <= 0) continue;
        const std::string settlement = company + "카드";
        int64_t deposited = 0;
        for (const auto& txn : data.bank) {
            // Settlements are chosen by the month in their ref, not by the date of the bank line,
            // so a payout banked in October whose ref begins "2026-09" still counts for September.
            if (quarn::Unicode::canonicallyEqual(txn.counterparty, settlement) &&
                ledgerText(txn.ref).starts_with(month))
                deposited += txn.amount;
        }
        // The share of the sales that did not arrive: 1,000,000 sold and 978,000 deposited gives
        // 0.022, shown as 2.2 percent. The contract rate is a fraction as well, so the two can be
        // subtracted directly.
        const double effective = 1.0 - static_cast<double>(deposited) / static_cast<double>(sales);
        companies.push_back(JSONValue::object({
            {"company", company},
            {"sales", sales},
            {"deposited", deposited},
            {"fee", sales - deposited},
            {"effective_rate_percent", ledgerPercent(effective, 2)},
            {"contract_rate_percent", ledgerPercent(rate, 2)},
            // More than a tenth of a point over the contract: rounding of single settlements stays below.
            {"over_contract", effective - rate > 0.001},
        }));
    }
    return JSONValue::object({{"month", month}, {"by_company", ledgerRows(std::move(companies))}});
}

JSONValue LedgerTools::expenseTrend() const {
    // Static because the lambda below returns a reference, which must stay valid after the lambda
    // ends. Its explicit return type matters for the same reason, as deduction would copy the map.
    static const std::map<std::string, int64_t> none;
    const auto find = [&](const char* label) -> const std::map<std::string, int64_t>& {
        const auto found = data.expensesByYear.find(label);
        return found == data.expensesByYear.end() ? none : found->second;
    };
    const auto& lastYear = find("2025");
    // The label must equal the key in expensesByYear character for character. Another spelling
    // finds nothing and makes every category look as if it had fallen to zero.
    const auto& thisYear = find("2026 (1~9월)");
    std::vector<JSONValue> categories;
    // The rows follow the categories of 2025. One that has no entry in 2026 counts as 0 there and
    // shows a change of -100 percent.
    for (const auto& [category, total] : lastYear) {
        const auto current = thisYear.find(category);
        const double before = static_cast<double>(total) / 12.0;
        // Nine, because this total covers January to September only. Totals of 12,000,000 and
        // 9,900,000 become averages of 1,000,000 and 1,100,000, a change of 10.0 percent.
        const double now = static_cast<double>(current == thisYear.end() ? 0 : current->second) / 9.0;
        // A category with nothing spent in 2025 has no base to compare with, so its change is
        // reported as 0 instead of dividing by zero.
        const double change = before == 0.0 ? 0.0 : ledgerPercent((now - before) / before, 1);
        categories.push_back(JSONValue::object({
            {"category", category},
            {"monthly_avg_2025", static_cast<int64_t>(before)},
            {"monthly_avg_2026", static_cast<int64_t>(now)},
            {"change_percent", change},
        }));
    }
    return JSONValue::object({
        {"note", "2025년은 12개월, 2026년은 1~9월 월평균"},
        {"categories", ledgerRows(std::move(categories))},
    });
}

JSONValue LedgerTools::breakeven(std::string_view month) const {
    const int64_t revenue = ledgerSum(data.ledger, month);
    int64_t variable = 0;
    for (const auto& txn : data.bank) {
        if (ledgerInMonth(txn, month) &&
            (quarn::Unicode::canonicallyEqual(ledgerText(txn.category), "재료비") ||
             quarn::Unicode::canonicallyEqual(ledgerText(txn.category), "기공료")))
            variable += txn.amount;
    }
    // Fixed costs carry no month, so the same sum applies whichever month is asked for.
    int64_t fixed = 0;
    for (const auto& [item, cost] : data.fixedCosts)
        fixed += cost;
    // The divisor is at least 1, which keeps a month without revenue from dividing by zero.
    const double rate = static_cast<double>(variable) / static_cast<double>(revenue > 1 ? revenue : 1);
    // A month whose variable costs eat (almost) all revenue has no breakeven; 1 % keeps the figure finite.
    const double margin = 1.0 - rate > 0.01 ? 1.0 - rate : 0.01;
    // With revenue of 40,000,000, variable costs of 10,000,000 and fixed costs of 24,000,000, the
    // rate is 0.25, the margin 0.75 and the breakeven 32,000,000, leaving 8,000,000 above it. The
    // cast drops any fraction.
    const auto point = static_cast<int64_t>(static_cast<double>(fixed) / margin);
    return JSONValue::object({
        {"month", month},
        {"revenue", revenue},
        {"variable_costs", variable},
        {"variable_rate_percent", ledgerPercent(rate, 1)},
        {"fixed_costs", fixed},
        {"breakeven_revenue", point},
        {"margin_over_breakeven", revenue - point},
    });
}

JSONValue LedgerTools::insuranceRejections(std::string_view date, std::string_view month) const {
    // A day that the calendar lacks ("2026-02-31") is no day: answering that the clinic was closed then
    // would be false, so such a text falls back to the month like any other unreadable date.
    auto day = DocParsers::normalizeDate(date);
    if (day && ledgerIsCalendarDay(*day)) {
        // The first entry with the date is the answer. Running through the list without a hit
        // leads to the note below, so a missing entry is read as a closed day, not as zero claims.
        for (const auto& insurance : data.insurance) {
            if (insurance.date != *day) continue;
            return JSONValue::object({
                {"date", *day},
                {"claims", insurance.claims},
                {"rejected", insurance.rejected},
                {"rejected_amount", insurance.rejectedAmount},
            });
        }
        return JSONValue::object({{"date", *day}, {"note", "그날은 진료가 없었다(휴진)"}});
    }
    // The month may still be raw text here, so it is searched again. A month without entries gives
    // zeros in all three sums.
    const std::string chosen = firstMonth(month).value_or(std::string(ledgerDefaultMonth));
    int64_t claims = 0, rejected = 0, rejectedAmount = 0;
    for (const auto& insurance : data.insurance) {
        if (!std::string_view(insurance.date).starts_with(chosen)) continue;
        claims += insurance.claims;
        rejected += insurance.rejected;
        rejectedAmount += insurance.rejectedAmount;
    }
    return JSONValue::object({
        {"month", chosen},
        {"claims", claims},
        {"rejected", rejected},
        {"rejected_amount", rejectedAmount},
    });
}

} // namespace vel
