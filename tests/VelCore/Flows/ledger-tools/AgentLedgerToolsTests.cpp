/*
 * Checks the ledger tools by calling them by name with JSON arguments and comparing the JSON
 * objects they return. One group of tests pins figures of a ledger generated from a fixed seed;
 * another runs small hand-made books through a table of edge cases, each with one call and its
 * whole expected result. The rest covers the tool specs, arguments of odd shapes, an empty ledger,
 * date reading and calls from several threads. The generated ledger is shared by the tests as a
 * constant, so a test that needs other entries copies it first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QuarnSupport/JSONValue.h"
#include "VelCore/Flows/AgentLedgerTools.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Samples/LedgerData.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

using quarn::JSONValue;
using vel::LedgerData;
using vel::LedgerTools;
using vel::Txn;

// A text that does not parse is reported as a failure, and the test goes on with a JSON null
// instead of reading an empty optional.
JSONValue json(const std::string& text) {
    auto parsed = JSONValue::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(JSONValue());
}

// The demo's ledger, made as the "dental-ledger" sample set makes it.
const LedgerTools& dental() {
    // Generated once on first use and then shared. The seed text fixes the random sequence, so
    // changing it, or the order in which the generator draws, moves the pinned figures in these
    // tests.
    static const LedgerTools tools = [] {
        vel::SeededRandom rng("dental-ledger");
        return LedgerTools(LedgerData::generate(rng));
    }();
    return tools;
}

// A missing key fails the test here. A member that is not a number comes back as -1, which matches
// none of the figures expected through this helper.
double number(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.get(key);
    EXPECT_TRUE(member) << key << " in " << value.compactText();
    return member ? member->numberValue().value_or(-1) : -1;
}

std::string text(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.get(key);
    EXPECT_TRUE(member) << key << " in " << value.compactText();
    return member ? member->stringValue().value_or("<no text>") : "<missing>";
}

// Returns a reference into the given value, so that value has to outlive its use. The static empty
// array gives the failing case something lasting to refer to.
const JSONValue::Array& list(const JSONValue& value, std::string_view key) {
    static const JSONValue::Array none;
    const JSONValue* member = value.get(key);
    EXPECT_TRUE(member && member->arrayPtr()) << key << " in " << value.compactText();
    return member && member->arrayPtr() ? *member->arrayPtr() : none;
}

// The amount and the name come early because every entry needs them, and kind comes last with "수납"
// as its default; Txn itself wants kind before the amount. The fields left as empty texts are not
// used by these tests. For a bank deposit, ref carries the day the cash was taken.
Txn entry(std::string date, int64_t amount, std::string who, std::optional<std::string> method = std::nullopt,
          std::optional<std::string> category = std::nullopt, std::optional<std::string> memo = std::nullopt,
          std::optional<std::string> ref = std::nullopt, std::string kind = "수납") {
    return Txn{"",
               std::move(date),
               "",
               std::move(kind),
               amount,
               std::move(who),
               std::move(method),
               std::move(category),
               std::move(memo),
               std::move(ref)};
}

TEST(LedgerToolsDental, MonthFiguresOfTheDemoLedger) {
    const auto& tools = dental();
    EXPECT_EQ(tools.today, "2026-10-01");

    const auto summary = tools.call("summary", json(R"({"month": "2026-09"})"));
    EXPECT_EQ(number(summary, "card_terminal_approvals"), 81604000);
    EXPECT_EQ(number(summary, "ledger_payments_total"), 99594000);
    EXPECT_EQ(number(summary, "ledger_patients"), 143);
    // Integers stay integers on the wire.
    EXPECT_NE(summary.compactText().find("\"ledger_payments_total\":99594000,"), std::string::npos);

    // A full date is accepted as the month argument and cut to its year and month.
    const auto compared = tools.call("compare_card_sales", json(R"({"month": "2026-09-15"})"));
    EXPECT_EQ(text(compared, "month"), "2026-09");
    // The difference is terminal minus ledger, and the one approval listed below, 300000, accounts
    // for the whole of it.
    EXPECT_EQ(number(compared, "difference"), 300000);
    const auto& onlyTerminal = list(compared, "only_in_terminal");
    ASSERT_EQ(onlyTerminal.size(), 1u);
    EXPECT_EQ(text(onlyTerminal[0], "date"), "2026-09-17");
    EXPECT_EQ(number(onlyTerminal[0], "amount"), 300000);
    EXPECT_EQ(text(onlyTerminal[0], "card"), "삼성");
    EXPECT_EQ(text(onlyTerminal[0], "treatment"), "임플란트 2차");
    EXPECT_EQ(text(onlyTerminal[0], "approval"), "58300172");
    EXPECT_TRUE(list(compared, "only_in_ledger").empty());

    // "September" contains no year and month in digits, so the tool falls back to 2026-09.
    const auto problems = tools.call("find_problems", json(R"({"month": "September"})"));
    EXPECT_EQ(text(problems, "month"), "2026-09");
    const auto& cash = list(problems, "cash_mismatches");
    ASSERT_EQ(cash.size(), 1u);
    EXPECT_EQ(text(cash[0], "date"), "2026-09-08");
    EXPECT_EQ(number(cash[0], "ledger_cash"), 819000);
    EXPECT_EQ(number(cash[0], "bank_deposit"), 715000);
    // 819000 - 715000 = 104000. The duplicate entry below has the same day, amount and payment in
    // cash, so a single double entry shows up under both headings.
    EXPECT_EQ(number(cash[0], "difference"), 104000);
    const auto& duplicates = list(problems, "duplicate_ledger_entries");
    ASSERT_EQ(duplicates.size(), 1u);
    EXPECT_EQ(text(duplicates[0], "date"), "2026-09-08");
    EXPECT_EQ(number(duplicates[0], "amount"), 104000);
    EXPECT_EQ(text(duplicates[0], "method"), "현금");
    const auto& receiptless = list(problems, "owner_card_without_receipt");
    ASSERT_EQ(receiptless.size(), 2u);
    EXPECT_EQ(text(receiptless[0], "date"), "2026-09-09");
    EXPECT_EQ(number(receiptless[0], "amount"), 48000);
    EXPECT_EQ(text(receiptless[1], "date"), "2026-09-18");
    EXPECT_EQ(number(receiptless[1], "amount"), 64900);
}

// Hangul syllables written as their jamo: the same characters, other bytes.
std::string decomposed(const std::string& text) {
    std::u32string points;
    // Reads one UTF-8 character per round; the step forward is in the body because characters
    // differ in length. The input has to be valid UTF-8, since the following bytes are not
    // checked.
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The first byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // otherwise four.
        const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the first byte. For three bytes it is 0xFF >> 4 =
        // 0x0F, leaving four bits; each following byte then adds six.
        char32_t point = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (size_t i = 1; i < length; ++i)
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        at += length;
        // These are the precomposed Hangul syllables; other characters pass through unchanged.
        if (point >= 0xAC00 && point <= 0xD7A3) {
            const char32_t index = point - 0xAC00;
            // Syllables are ordered by initial, vowel and final, with 21 vowels and 28 finals per
            // vowel. For 환, U+D658, the index is 10840: 10840 / 588 = 18, the remainder 256 / 28 =
            // 9, and 4 is left. That gives U+1112, U+116A and U+11AB.
            points.push_back(0x1100 + index / (21 * 28));
            points.push_back(0x1161 + (index % (21 * 28)) / 28);
            // A remainder of 0 means the syllable has no final, so nothing is added. The base lies
            // one below the first final for that reason.
            if (index % 28) points.push_back(0x11A7 + index % 28);
        } else {
            points.push_back(point);
        }
    }
    std::string bytes;
    for (char32_t point : points) {
        // Writes the points back as UTF-8 of one to three bytes. There is no four-byte form, so
        // the input must stay within U+FFFF; jamo and Hangul syllables do.
        if (point < 0x80) {
            bytes += static_cast<char>(point);
        } else if (point < 0x800) {
            bytes += static_cast<char>(0xC0 | (point >> 6));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | (point >> 12));
            bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return bytes;
}

// A second entry whose patient's name was typed in decomposed Hangul is the same patient: a duplicate, and
// no new patient in the month's count; a search in either form finds both.
TEST(LedgerToolsDental, ADecomposedCopyOfAnEntryIsADuplicateOfTheSamePatient) {
    // A copy, because an entry is added below and the shared ledger must stay as generated for the
    // other tests.
    LedgerTools tools = dental();
    Txn copy;
    for (const auto& txn : tools.data.ledger) {
        // A Hangul syllable takes three bytes, so more than three means a name longer than one
        // syllable.
        if (txn.date == "2026-09-21" && txn.counterparty.size() > 3) {
            copy = txn;
            break;
        }
    }
    // If no entry of that day fits, copy is still empty, and the test stops here instead of
    // passing on nothing.
    ASSERT_FALSE(copy.counterparty.empty());
    const std::string name = copy.counterparty;
    copy.counterparty = decomposed(name);
    // Guards the test itself: if the bytes were equal, the checks below would show nothing about
    // the two forms.
    ASSERT_NE(copy.counterparty, name);
    tools.data.ledger.push_back(copy);
    const auto summary = tools.call("summary", json(R"({"month": "2026-09"})"));
    // The same 143 patients as in the unchanged ledger.
    EXPECT_EQ(number(summary, "ledger_patients"), 143);
    const auto problems = tools.call("find_problems", json(R"({"month": "2026-09"})"));
    const auto& duplicates = list(problems, "duplicate_ledger_entries");
    // The demo's own duplicate of 2026-09-08 comes first and the added one second, so the new row
    // is at index 1.
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(text(duplicates[1], "date"), "2026-09-21");
    // The query is in the decomposed form while the original entry has the other one. The count is
    // a lower bound because the patient may have further entries that month.
    const auto found = tools.call("list_transactions",
                                  json(R"({"month": "2026-09", "query": ")" + decomposed(name) + R"("})"));
    EXPECT_GE(number(found, "count"), 2);
}

TEST(LedgerToolsDental, CalculationsOfTheDemoLedger) {
    const auto& tools = dental();
    // With a null in place of an argument object the tool takes its default month.
    const auto fees = tools.call("card_fees", JSONValue());
    std::vector<std::string> companies, over;
    for (const auto& row : list(fees, "by_company")) {
        companies.push_back(text(row, "company"));
        // Collects the companies charged above their contract. BC is the single one, so the two
        // rates inside are its rates.
        if (row.get("over_contract") && *row.get("over_contract") == JSONValue(true)) {
            over.push_back(text(row, "company"));
            EXPECT_EQ(number(row, "effective_rate_percent"), 2.1);
            EXPECT_EQ(number(row, "contract_rate_percent"), 1.8);
        }
    }
    // The rows come sorted by company name, with the Latin names before the Hangul ones.
    EXPECT_EQ(companies, (std::vector<std::string>{"BC", "KB국민", "롯데", "삼성", "신한", "현대"}));
    EXPECT_EQ(over, std::vector<std::string>{"BC"});

    // The break-even revenue is fixed costs / (1 - variable costs / revenue) = 34120000 / (1 -
    // 14758000 / 99594000), about 40055486.8, with the fraction dropped. The ratio goes in
    // unrounded: using the displayed 14.8% would give about 40046948.
    const auto breakeven = tools.call("breakeven", JSONValue::Object{});
    EXPECT_EQ(number(breakeven, "revenue"), 99594000);
    EXPECT_EQ(number(breakeven, "variable_costs"), 14758000);
    EXPECT_EQ(number(breakeven, "variable_rate_percent"), 14.8);
    EXPECT_EQ(number(breakeven, "fixed_costs"), 34120000);
    EXPECT_EQ(number(breakeven, "breakeven_revenue"), 40055486);
    EXPECT_EQ(number(breakeven, "margin_over_breakeven"), 99594000 - 40055486);

    // This tool compares yearly averages and takes no parameters, so the month given here must not
    // change its result.
    const auto trend = tools.call("expense_trend", json(R"({"month": "2025-01"})"));
    // The flags prove that both rows were met; without them a missing category would skip its
    // checks and the test would still pass.
    bool materials = false, marketing = false;
    for (const auto& row : list(trend, "categories")) {
        if (text(row, "category") == "재료비") {
            materials = true;
            EXPECT_EQ(number(row, "monthly_avg_2025"), 6766666);
            EXPECT_EQ(number(row, "monthly_avg_2026"), 7988888);
            EXPECT_EQ(number(row, "change_percent"), 18.1);
        }
        // A category that shrank gives a negative change, rounded to one decimal like the others.
        if (text(row, "category") == "마케팅비") {
            marketing = true;
            EXPECT_EQ(number(row, "change_percent"), -55.6);
        }
    }
    EXPECT_TRUE(materials && marketing) << trend.compactText();

    // Dots are accepted in the date and come back as hyphens. The whole object is compared, so an
    // extra member such as a month would fail.
    const auto day = tools.call("insurance_rejections", json(R"({"date": "2026.09.17"})"));
    EXPECT_EQ(day, json(R"({"date": "2026-09-17", "claims": 29, "rejected": 1, "rejected_amount": 29900})"));
    // An empty date counts as no date, and the answer is then for the whole month.
    const auto month = tools.call("insurance_rejections", json(R"({"date": ""})"));
    EXPECT_EQ(text(month, "month"), "2026-09");
    EXPECT_EQ(number(month, "claims"), 596);
    EXPECT_EQ(number(month, "rejected"), 34);
}

TEST(LedgerToolsDental, DayOverviewOfTheLastDayOfSeptember) {
    // Gives title and value pairs in a fixed order that the checks below rely on by index.
    // Payments are shown in units of ten thousand won.
    const auto overview = dental().dayOverview("2026-09-30");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"오늘 수납", "361만원"}, {"환자", "13명"}, {"보험 거절", "1건"}, {"영수증 없는 카드", "2건"}};
    EXPECT_EQ(overview, expected);

    // On a day without payments the day's figures are zero, but the cards without a receipt stay
    // at 2. They are the entries of 2026-09-09 and 2026-09-18, so that count is not tied to the
    // day asked for.
    const auto closed = dental().dayOverview("2026-09-27");
    EXPECT_EQ(closed[0].second, "0원");
    EXPECT_EQ(closed[1].second, "0명");
    EXPECT_EQ(closed[2].second, "0건");
    EXPECT_EQ(closed[3].second, "2건");
}

TEST(LedgerToolsSpecs, EightToolsInOrderWithTheirArguments) {
    // The order matters in this test too: the checks below pick specs by index, 4 being
    // expense_trend, 6 insurance_rejections and 7 list_transactions.
    const auto specs = LedgerTools::toolSpecs();
    std::vector<std::string> names;
    for (const auto& spec : specs)
        names.push_back(spec.name);
    EXPECT_EQ(names, (std::vector<std::string>{"summary", "compare_card_sales", "find_problems", "card_fees",
                                               "expense_trend", "breakeven", "insurance_rejections",
                                               "list_transactions"}));
    EXPECT_EQ(specs[0].description,
              "한 달의 카드 단말기 승인·장부 수납(결제수단별)·통장 입출금·원장 카드 사용 합계");
    EXPECT_EQ(specs[0].parameters.name(), "SummaryArgs");
    ASSERT_EQ(specs[0].parameters.properties().size(), 1u);
    EXPECT_EQ(specs[0].parameters.properties()[0].description, "YYYY-MM (예: 2026-09)");
    EXPECT_FALSE(specs[0].parameters.properties()[0].optional);
    EXPECT_TRUE(specs[4].parameters.properties().empty());

    // Both arguments may be left out; the description also allows an empty text for the date,
    // which the tool treats the same way.
    const auto& reject = specs[6].parameters.properties();
    ASSERT_EQ(reject.size(), 2u);
    EXPECT_TRUE(reject[0].optional && reject[1].optional);
    EXPECT_EQ(reject[0].description, "YYYY-MM-DD, 없으면 빈 문자열");

    const auto& listArgs = specs[7].parameters.properties();
    ASSERT_EQ(listArgs.size(), 3u);
    EXPECT_EQ(listArgs[1].name, "source");
    // The spec offers four sources, but the tool itself accepts others: the edge case with source
    // "foo" lists the ledger.
    EXPECT_EQ(listArgs[1].schema.values(),
              (std::vector<std::string>{"terminal", "ledger", "bank", "ownerCard"}));
    EXPECT_FALSE(listArgs[1].description.has_value());
    EXPECT_FALSE(listArgs[1].optional);
    EXPECT_TRUE(listArgs[2].optional);
    // Asking twice gives equal specs, so building them leaves no trace from one call to the next.
    EXPECT_EQ(specs, LedgerTools::toolSpecs());
}

// A small ledger for the edges: each case names its books and one call.
struct EdgeCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    LedgerData data;
    std::string tool;
    // JSON text for the call's arguments; it may be something other than an object.
    std::string arguments;
    // The complete result as JSON text. It is parsed before comparing, so line breaks and spaces
    // outside its strings do not matter.
    std::string expected;
};

// The books not given here stay empty, so a case shows the effect of its own entries alone.
LedgerData withLedger(std::vector<Txn> ledger, std::vector<Txn> bank = {}) {
    LedgerData data;
    data.ledger = std::move(ledger);
    data.bank = std::move(bank);
    return data;
}

// Thirty entries fall in September, one a day, with amounts from 1000 to 1029 that tell them
// apart. The zero is added up to index 8, which is day 09; index 9 gives day 10.
LedgerData thirtyCardPayments() {
    std::vector<Txn> ledger;
    for (int index = 0; index < 30; ++index)
        ledger.push_back(entry("2026-09-" + std::string(index < 9 ? "0" : "") + std::to_string(index + 1),
                               1000 + index, "환자" + std::to_string(index), "카드"));
    // An entry of the month before, with a name that lacks "환자", so neither the month nor the
    // query may let it in.
    ledger.push_back(entry("2026-08-31", 5, "지난달"));
    return withLedger(std::move(ledger));
}

// Builds the table for the parameterized test. The books are made in inner blocks and copied into
// the cases, so changing them later, as the trend case does, leaves earlier cases alone.
std::vector<EdgeCase> edgeCases() {
    std::vector<EdgeCase> cases;
    cases.push_back(
        {"UnknownNameIsCaseSensitive", {}, "Summary", "{}", R"({"error": "모르는 도구: Summary"})"});
    // A made-up name is quoted and escaped: it cannot start a line or close a code span where it is shown.
    cases.push_back({"UnknownNameWithALineBreakIsEscaped", {}, "summary\n# 가짜 제목`", "{}",
                     R"({"error": "모르는 도구: \"summary\\n# 가짜 제목\\u0060\""})"});
    // A month the calendar lacks is refused rather than answered with zeros; any tool that takes a month.
    for (const char* tool : {"summary", "compare_card_sales", "find_problems", "card_fees", "breakeven",
                             "insurance_rejections", "list_transactions"}) {
        // The tool's name is part of the case name, which keeps the seven cases apart.
        cases.push_back({std::string("MonthThirteenIsRefusedBy_") + tool, {}, tool, R"({"month": "2026-13"})",
                         R"({"error": "month '2026-13': 1~12월 밖의 달이다"})"});
    }
    // The month is found in front of the trailing "월", and the message quotes just the part that
    // was read. Being found, 00 is refused, while a text with no month in it falls back to the
    // default.
    cases.push_back({"MonthZeroIsRefused", {}, "summary", R"({"month": "2026-00월"})",
                     R"({"error": "month '2026-00': 1~12월 밖의 달이다"})"});
    {
        LedgerData data = withLedger({entry("2026-09-01", 100, "가", "카드", "스케일링", "메모")});
        // An unknown source reads the ledger but is repeated in the answer as given. A query of
        // blanks filters nothing out.
        cases.push_back({"OtherSourceListsTheLedgerAndIsEchoed", data, "list_transactions",
                         R"({"source": "foo", "query": "  "})",
                         R"({"month": "2026-09", "source": "foo", "count": 1, "rows": [{"date": "2026-09-01",
                             "amount": 100, "who": "가", "kind": "수납", "category": "스케일링", "memo": "메모"}]})"});
        // Trimming takes off the tab and the ideographic space U+3000 around the query, and the
        // memo is searched as well.
        cases.push_back(
            {"QueryFoundInTheMemoOnly", data, "list_transactions", R"({"query": "\t메모\u3000"})",
             R"({"month": "2026-09", "source": "ledger", "count": 1, "rows": [{"date": "2026-09-01",
                             "amount": 100, "who": "가", "kind": "수납", "category": "스케일링", "memo": "메모"}]})"});
        // A line break is not trimmed, so the query still holds it and matches no memo.
        cases.push_back({"ALineBreakStaysInTheQuery", data, "list_transactions", R"({"query": "메모\n"})",
                         R"({"month": "2026-09", "source": "ledger", "count": 0, "rows": []})"});
    }
    // A deposit belongs to the day in its ref, not to the day it was made. Day 1 is 10000 short.
    // Day 2 gets nothing, because the deposit of the same 30000 has no ref. Day 3 is settled by a
    // deposit made in October and gives no row.
    cases.push_back(
        {"ShortDepositAndNoDeposit",
         withLedger({entry("2026-09-01", 50000, "가", "현금"), entry("2026-09-02", 30000, "나", "현금"),
                     entry("2026-09-03", 20000, "다", "현금")},
                    {entry("2026-09-02", 40000, "현금 입금", std::nullopt, std::nullopt, std::nullopt,
                           "2026-09-01", "입금"),
                     entry("2026-10-01", 20000, "현금 입금", std::nullopt, std::nullopt, std::nullopt,
                           "2026-09-03", "입금"),
                     entry("2026-09-04", 30000, "현금 입금", std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, "입금")}),
         "find_problems", R"({"month": "2026-09"})",
         R"({"month": "2026-09", "cash_mismatches": [
                          {"date": "2026-09-01", "ledger_cash": 50000, "bank_deposit": 40000, "difference": 10000},
                          {"date": "2026-09-02", "ledger_cash": 30000, "bank_deposit": 0, "difference": 30000}],
                         "duplicate_ledger_entries": [], "owner_card_without_receipt": []})"});
    // Memo and ref do not make entries different, and each repeat after the first gives a row, so
    // three equal card entries give two. The fourth was paid in cash and is no duplicate, but with
    // no deposit for it the day shows a cash mismatch of 7000.
    cases.push_back({"ThreeEqualEntriesDifferingInMemoGiveTwoRows",
                     withLedger({entry("2026-09-05", 7000, "가", "카드", "진료", "첫째", "1"),
                                 entry("2026-09-05", 7000, "가", "카드", "진료", "둘째", "2"),
                                 entry("2026-09-05", 7000, "가", "카드", "진료"),
                                 entry("2026-09-05", 7000, "가", "현금", "진료")}),
                     "find_problems", "{}",
                     R"({"month": "2026-09", "cash_mismatches": [{"date": "2026-09-05", "ledger_cash": 7000,
                          "bank_deposit": 0, "difference": 7000}],
                         "duplicate_ledger_entries": [
                          {"date": "2026-09-05", "amount": 7000, "patient": "가", "method": "카드"},
                          {"date": "2026-09-05", "amount": 7000, "patient": "가", "method": "카드"}],
                         "owner_card_without_receipt": []})"});
    {
        LedgerData data;
        // Three companies have a contract rate, but 롯데 has no sales and gets no row. The order
        // here is not the order of the result.
        data.feeRates = {{"현대", 0.02}, {"BC", 0.018}, {"롯데", 0.019}};
        data.terminal = {
            entry("2026-09-01", 100000, "현대", std::nullopt, std::nullopt, std::nullopt, "1", "승인"),
            entry("2026-09-01", 200000, "BC", std::nullopt, std::nullopt, std::nullopt, "2", "승인")};
        // BC's fee is 200000 - 198200 = 1800, or 0.9%, below its 1.8%. 현대 has no deposit, so its
        // whole sales count as the fee: 100%, over the contract.
        data.bank = {entry("2026-09-03", 198200, "BC카드", std::nullopt, std::nullopt, std::nullopt,
                           "2026-09-01", "입금")};
        cases.push_back({"SalesWithNothingDepositedAndCompaniesInOrder", data, "card_fees", "{}",
                         R"({"month": "2026-09", "by_company": [
                              {"company": "BC", "sales": 200000, "deposited": 198200, "fee": 1800,
                               "effective_rate_percent": 0.9, "contract_rate_percent": 1.8, "over_contract": false},
                              {"company": "현대", "sales": 100000, "deposited": 0, "fee": 100000,
                               "effective_rate_percent": 100.0, "contract_rate_percent": 2.0, "over_contract": true}]})"});
    }
    {
        LedgerData data;
        // The first year is divided by 12 and the second by 9: 1200000 / 12 = 100000 and 990000 /
        // 9 = 110000, a change of 10%. A category that was 0 before shows a change of 0 instead of
        // dividing by zero. "새 항목" is missing from 2025 and gets no row.
        data.expensesByYear = {{"2025", {{"임대료", 1200000}, {"소모품", 0}, {"광고", 120}}},
                               {"2026 (1~9월)", {{"임대료", 990000}, {"소모품", 900}, {"새 항목", 5}}}};
        cases.push_back({"TrendAveragesAndChanges", data, "expense_trend", "{}",
                         R"({"note": "2025년은 12개월, 2026년은 1~9월 월평균", "categories": [
                              {"category": "광고", "monthly_avg_2025": 10, "monthly_avg_2026": 0, "change_percent": -100},
                              {"category": "소모품", "monthly_avg_2025": 0, "monthly_avg_2026": 100, "change_percent": 0},
                              {"category": "임대료", "monthly_avg_2025": 100000, "monthly_avg_2026": 110000,
                               "change_percent": 10}]})"});
        // The rows come from the 2025 categories, so without that year the list is empty.
        data.expensesByYear.erase("2025");
        cases.push_back({"TrendWithoutLastYear", data, "expense_trend", "{}",
                         R"({"note": "2025년은 12개월, 2026년은 1~9월 월평균", "categories": []})"});
    }
    {
        LedgerData data;
        // With no revenue the divisor becomes 1, so the rate is 500000 / 1, which is 50000000
        // percent. The share left over is then held at a minimum of 0.01, and 4000000 / 0.01 gives
        // the 400000000 expected below.
        data.bank = {entry("2026-09-02", 500000, "기공소", std::nullopt, "기공료", std::nullopt, std::nullopt,
                           "출금")};
        data.fixedCosts = {{"임대료", 3000000}, {"인건비", 1000000}};
        cases.push_back({"NoRevenueDividesByOneAndKeepsAMargin", data, "breakeven", "{}",
                         R"({"month": "2026-09", "revenue": 0, "variable_costs": 500000,
                             "variable_rate_percent": 50000000, "fixed_costs": 4000000,
                             "breakeven_revenue": 400000000, "margin_over_breakeven": -400000000})"});
    }
    {
        LedgerData data;
        // Each row holds a day, its claims, its rejections and the rejected amount. February and
        // August are there to show that the fallback adds up September alone: 10 + 20 claims.
        data.insurance = {{"2026-02-27", 3, 1, 100},
                          {"2026-09-01", 10, 2, 500},
                          {"2026-09-02", 20, 0, 0},
                          {"2026-08-03", 5, 5, 5}};
        cases.push_back({"ADayTheCalendarLacksFallsBackToTheMonth", data, "insurance_rejections",
                         R"({"date": "2026-02-31"})",
                         R"({"month": "2026-09", "claims": 30, "rejected": 2, "rejected_amount": 500})"});
        // A real day is used in preference to the month beside it, even if it has no claims. The
        // raw text needs its own delimiter because it contains a closing parenthesis followed by a
        // quote, which would end the plain form.
        cases.push_back({"AValidDayWithoutClaimsIsClosed", data, "insurance_rejections",
                         R"({"date": "2026/09/06", "month": "2026-08"})",
                         R"j({"date": "2026-09-06", "note": "그날은 진료가 없었다(휴진)"})j"});
        // "어제" is not a date, so the month decides, and the "월" behind it does no harm.
        cases.push_back({"AMonthInThePatternsForm", data, "insurance_rejections",
                         R"({"date": "어제", "month": "2026-08월"})",
                         R"({"month": "2026-08", "claims": 5, "rejected": 5, "rejected_amount": 5})"});
        // 2028 is a leap year, so the day exists and is answered as a day instead of falling back
        // to the month.
        cases.push_back({"ADayOfALeapFebruary", data, "insurance_rejections", R"({"date": "2028-02-29"})",
                         R"j({"date": "2028-02-29", "note": "그날은 진료가 없었다(휴진)"})j"});
    }
    {
        LedgerData data;
        // The second approval has no number, so it cannot be matched and is listed. Its missing
        // patient is filled with the card's name, and its missing treatment and approval become
        // empty texts.
        data.terminal = {entry("2026-09-01", 10000, "삼성", std::nullopt, "충치", "김가", "111", "승인"),
                         entry("2026-09-02", 20000, "신한", std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, "승인")};
        // Number 111 matches the terminal although date and amount differ. 222 has no approval
        // behind it and is listed; 333 was paid in cash and stays out. The ledger's card total is
        // 99999 + 30000 = 129999, so the difference is 30000 - 129999 = -99999.
        data.ledger = {entry("2026-09-03", 99999, "김가", "카드", std::nullopt, std::nullopt, "111"),
                       entry("2026-09-03", 30000, "이가", "카드", std::nullopt, std::nullopt, "222"),
                       entry("2026-09-03", 40000, "박가", "현금", std::nullopt, std::nullopt, "333")};
        cases.push_back({"CardSalesMatchedByApprovalAlone", data, "compare_card_sales",
                         R"({"month": 202609})",
                         R"({"month": "2026-09", "terminal_total": 30000, "ledger_card_total": 129999,
                             "difference": -99999,
                             "only_in_terminal": [{"date": "2026-09-02", "amount": 20000, "card": "신한",
                               "treatment": "", "patient": "신한", "approval": ""}],
                             "only_in_ledger": [{"date": "2026-09-03", "amount": 30000, "card": "이가",
                               "treatment": "", "patient": "이가", "approval": "222"}]})"});
        // The argument is a bare text, not an object, so its month is ignored and September is
        // used, which leaves out the October entry. The payment without a method is counted under
        // "기타", and two payments by one name make one patient.
        cases.push_back({"SummaryCountsAbsentMethodsAsOther",
                         withLedger({entry("2026-09-01", 10, "가"), entry("2026-09-01", 5, "가", "카드"),
                                     entry("2026-10-01", 7, "나")}),
                         "summary", R"("2026-10")",
                         R"({"month": "2026-09", "card_terminal_approvals": 0, "ledger_payments_total": 15,
                             "ledger_payments_by_method": {"기타": 10, "카드": 5}, "ledger_patients": 1,
                             "bank_deposits": 0, "bank_withdrawals": 0, "owner_card_spending": 0})"});
    }
    return cases;
}

// Test names say which case ran; the books are too long to print.
void PrintTo(const EdgeCase& edge, std::ostream* out) {
    *out << edge.name;
}

class LedgerToolsEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(LedgerToolsEdges, GiveTheDefinedObject) {
    const auto& edge = GetParam();
    const LedgerTools tools(edge.data);
    const JSONValue arguments = json(edge.arguments);
    // The call is repeated for the message alone; the streamed text is built just when the
    // comparison fails.
    EXPECT_EQ(tools.call(edge.tool, arguments), json(edge.expected))
        << tools.call(edge.tool, arguments).compactText();
}

INSTANTIATE_TEST_SUITE_P(Cases, LedgerToolsEdges, testing::ValuesIn(edgeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LedgerToolsList, ThirtyMatchesGiveTheCountAndTheFirstTwelve) {
    // The count covers all the matches while the rows stop at twelve.
    const LedgerTools tools(thirtyCardPayments());
    const auto listed = tools.call("list_transactions", json(R"({"month": "2026-09", "query": "환자"})"));
    EXPECT_EQ(number(listed, "count"), 30);
    const auto& rows = list(listed, "rows");
    ASSERT_EQ(rows.size(), 12u);
    // The rows keep the ledger's order, so the amounts run from 1000 to 1011.
    for (size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ(number(rows[index], "amount"), 1000 + static_cast<double>(index));
    // The source was left out of the call, and the ledger is the default.
    EXPECT_EQ(text(listed, "source"), "ledger");
}

// Whatever a model sends, every tool answers with its object and the fallback month.
TEST(LedgerToolsBadInput, ArgumentsOfAnyShapeFallBack) {
    // None of these holds a usable month: some are not objects, and the others have full-width
    // digits, a month's name, a dot, a single-digit month, a null, or such a text behind a
    // mebibyte of filler.
    const std::vector<JSONValue> shapes{
        JSONValue("2026-08"),
        JSONValue(202608),
        json(R"(["2026-08"])"),
        JSONValue(),
        json(R"({"month": "２０２６-０８"})"),
        json(R"({"month": "2026-０８"})"),
        json(R"({"month": "August 2026"})"),
        json(R"({"month": "2026.08"})"),
        json(R"({"month": "2026-8"})"),
        json(R"({"month": null})"),
        JSONValue::object({{"month", std::string(1 << 20, 'x') + "2026-8"}}),
    };
    const auto& tools = dental();
    for (const auto& arguments : shapes) {
        // The shape is cut to 40 bytes in the message, since one of them is over a megabyte long.
        EXPECT_EQ(LedgerTools::monthArgument(arguments), "2026-09") << arguments.compactText().substr(0, 40);
        for (const auto& spec : LedgerTools::toolSpecs()) {
            const auto result = tools.call(spec.name, arguments);
            ASSERT_TRUE(result.objectPtr()) << spec.name;
            EXPECT_FALSE(result.get("error")) << spec.name;
            // The trend covers whole years and has no month in its result.
            if (spec.name != "expense_trend") {
                EXPECT_EQ(text(result, "month"), "2026-09") << spec.name;
            }
        }
    }
    // The first month in the text wins, and the day behind it is dropped.
    EXPECT_EQ(LedgerTools::monthArgument(json(R"({"month": "xx 2026-08-15 and 2026-07"})")), "2026-08");
    // The month is found even after a mebibyte of blanks, so the search must not stop at some
    // length.
    const auto longText = JSONValue::object({{"month", std::string(1 << 20, ' ') + "2026-08"}});
    EXPECT_EQ(text(tools.call("summary", longText), "month"), "2026-08");
}

TEST(LedgerToolsBadInput, AnEmptyLedgerGivesZerosAndEmptyLists) {
    // With no revenue and no costs the divisions must give plain zeros, and lists must be empty
    // instead of missing. The expected objects are complete, so a member left out would fail as
    // well.
    const LedgerTools tools{LedgerData{}};
    EXPECT_EQ(tools.call("summary", JSONValue()),
              json(R"({"month": "2026-09", "card_terminal_approvals": 0, "ledger_payments_total": 0,
                       "ledger_payments_by_method": {}, "ledger_patients": 0, "bank_deposits": 0,
                       "bank_withdrawals": 0, "owner_card_spending": 0})"));
    EXPECT_EQ(tools.call("list_transactions", JSONValue()),
              json(R"({"month": "2026-09", "source": "ledger", "count": 0, "rows": []})"));
    EXPECT_EQ(tools.call("card_fees", JSONValue()), json(R"({"month": "2026-09", "by_company": []})"));
    EXPECT_EQ(tools.call("breakeven", JSONValue()),
              json(R"({"month": "2026-09", "revenue": 0, "variable_costs": 0, "variable_rate_percent": 0,
                       "fixed_costs": 0, "breakeven_revenue": 0, "margin_over_breakeven": 0})"));
    EXPECT_EQ(tools.call("insurance_rejections", JSONValue()),
              json(R"({"month": "2026-09", "claims": 0, "rejected": 0, "rejected_amount": 0})"));
    // The overview keeps its four rows even with no books behind it, so reading by index is fine.
    const auto overview = tools.dayOverview("2026-09-30");
    EXPECT_EQ(overview[0].second, "0원");
    EXPECT_EQ(overview[3].second, "0건");
}

TEST(LedgerToolsDates, DatesAreReadFromCommonWritings) {
    // One-digit months and days are padded, and hyphens, dots, spaces or no separator are
    // accepted. The day is not checked against the calendar here: 2026-02-31 passes, and the
    // insurance tool turns it down itself. A month of 13, the year 1999, a date written with
    // Korean units and an empty text give nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"2024-3-5", "2024-03-05"},       {"2024.3.5", "2024-03-05"},   {"20240305", "2024-03-05"},
        {"2024 12 31", "2024-12-31"},     {"2026-02-31", "2026-02-31"}, {"2024-13-01", std::nullopt},
        {"2024년 3월 5일", std::nullopt}, {"1999-01-01", std::nullopt}, {"", std::nullopt}};
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(vel::DocParsers::normalizeDate(input), expected) << input;
}

// Calls share nothing but the books, which they only read.
TEST(LedgerToolsThreads, CallsAtTheSameTimeAgree) {
    // Fetched before the threads start, so they all use one ledger that is already built.
    const auto& tools = dental();
    const auto expected = tools.call("find_problems", JSONValue());
    std::vector<std::jthread> threads;
    // One counter per thread, so the increments need no lock.
    std::vector<int> agreed(4, 0);
    for (int index = 0; index < 4; ++index) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference and has to outlive the threads.
        threads.emplace_back([&, index] {
            for (int round = 0; round < 20; ++round) {
                // A different tool on another month runs in between, so the threads mix two kinds
                // of reads over the same books.
                tools.call("list_transactions", json(R"({"month": "2026-08", "query": "스케일링"})"));
                if (tools.call("find_problems", JSONValue()) == expected) ++agreed[index];
            }
        });
    }
    // Destroying the threads joins them, so the counters are read after the last increment.
    threads.clear();
    EXPECT_EQ(agreed, std::vector<int>(4, 20));
}

} // namespace
