/*
 * Checks that a ledger transaction compares and hashes by value, and that a whole ledger survives
 * the trip through JSON text and through a file on disk. The equality cases all start from one
 * fixed cash receipt and change a single thing. The file tests draw a full ledger from a label,
 * write it, read it back and compare both sides field by field. The last test then damages the
 * written file in many ways and expects each load to throw an error that begins with the file's
 * path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Samples/LedgerData.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/SampleJSON.h"

namespace {

using nlohmann::json;
using vel::LedgerData;
using vel::Txn;

// Base row for the equality and null tests. The JSON texts further down spell out the same values,
// so a change here must be made there too.
Txn cashReceipt() {
    return Txn{"L12",    "2026-09-08", "ledger",    "수납",       120000,
               "김민준", "현금",       "충치 치료", std::nullopt, std::nullopt};
}

Txn fromText(const std::string& text) {
    return json::parse(text).get<Txn>();
}

// The label is the only input to the draw, so two calls with one label must give equal ledgers;
// the loader test depends on that.
LedgerData generated(const char* label) {
    vel::SeededRandom rng(label);
    return LedgerData::generate(rng);
}

// What the tools compare on: every list element by element, the tables as values.
void expectSameLedger(const LedgerData& a, const LedgerData& b) {
    EXPECT_EQ(a.org, b.org);
    EXPECT_EQ(a.months, b.months);
    EXPECT_EQ(a.terminal, b.terminal);
    EXPECT_EQ(a.ledger, b.ledger);
    EXPECT_EQ(a.bank, b.bank);
    EXPECT_EQ(a.ownerCard, b.ownerCard);
    EXPECT_EQ(a.feeRates, b.feeRates);
    EXPECT_EQ(a.expensesByYear, b.expensesByYear);
    EXPECT_EQ(a.insurance, b.insurance);
    EXPECT_EQ(a.fixedCosts, b.fixedCosts);
    EXPECT_EQ(a.planted, b.planted);
}

// One change applied to a copy of the cash receipt, with the verdict expected when the copy is
// compared to the original.
struct EqualityCase {
    const char* name;
    std::function<void(Txn&)> change;
    bool equal;
};

TEST(LedgerTxn, EqualityIsCanonicalAndPresenceAware) {
    // "김민준" spelled with conjoining jamo.
    const std::string decomposed = "\u1100\u1175\u11B7\u1106\u1175\u11AB\u110C\u116E\u11AB";
    // Makes sure the two spellings really differ as bytes. Without this the "decomposed" case
    // could pass on a plain byte comparison.
    ASSERT_NE(decomposed, "김민준");
    const EqualityCase cases[] = {
        {"same", [](Txn&) {}, true},
        {"decomposed counterparty", [&](Txn& txn) { txn.counterparty = decomposed; }, true},
        {"decomposed category", [](Txn& txn) { txn.category = "\u110E\u116E\u11BC\u110E\u1175 치료"; }, true},
        {"empty memo", [](Txn& txn) { txn.memo = ""; }, false},
        {"memo alone", [](Txn& txn) { txn.memo = "중복 입력"; }, false},
        {"id alone", [](Txn& txn) { txn.id = "L13"; }, false},
        {"ref present", [](Txn& txn) { txn.ref = "12345678"; }, false},
        {"method absent", [](Txn& txn) { txn.method.reset(); }, false},
        {"amount", [](Txn& txn) { txn.amount += 1; }, false},
        {"source", [](Txn& txn) { txn.source = "bank"; }, false},
    };
    const std::hash<Txn> hash;
    for (const auto& testCase : cases) {
        const Txn original = cashReceipt();
        Txn changed = original;
        testCase.change(changed);
        // Compared in both directions, so an operator that normalizes only one side is caught.
        EXPECT_EQ(original == changed, testCase.equal) << testCase.name;
        EXPECT_EQ(changed == original, testCase.equal) << testCase.name;
        if (testCase.equal) {
            // Equal values must share a hash or unordered containers would miss them. Unequal
            // values may collide, so nothing is asked of them here.
            EXPECT_EQ(hash(original), hash(changed)) << testCase.name;
        }
    }
    // Presence feeds the hash: an empty memo does not hash like an absent one.
    Txn empty = cashReceipt();
    empty.memo = "";
    EXPECT_NE(hash(empty), hash(cashReceipt()));
    const vel::InsuranceDay day{"2026-07-01", 22, 1, 31000};
    vel::InsuranceDay other = day;
    EXPECT_EQ(std::hash<vel::InsuranceDay>()(day), std::hash<vel::InsuranceDay>()(other));
    other.rejectedAmount = 31100;
    EXPECT_NE(day, other);
}

TEST(LedgerTxn, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    const Txn bare{"B7",        "2026-07-10", "bank",       "출금",       22100000,
                   "직원 급여", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const json written = bare;
    // nlohmann's default object keeps its keys sorted, which is why the expected list is
    // alphabetical and not in field order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"amount", "counterparty", "date", "id", "kind", "source"}));
    EXPECT_TRUE(written["amount"].is_number_integer());
    EXPECT_EQ(written.get<Txn>(), bare);

    // Both optionals are explicit nulls here and the unknown key "extra" has to be ignored. The
    // next text leaves ref out altogether and gives memo as an empty string, which must stay a
    // present value.
    const Txn withNull = fromText(R"({"id":"L12","date":"2026-09-08","source":"ledger","kind":"수납",
        "amount":120000,"counterparty":"김민준","method":"현금","category":"충치 치료","memo":null,"ref":null,
        "extra":[1,2]})");
    EXPECT_FALSE(withNull.memo);
    EXPECT_EQ(withNull, cashReceipt());
    const Txn withEmpty = fromText(R"({"id":"L12","date":"2026-09-08","source":"ledger","kind":"수납",
        "amount":120000,"counterparty":"김민준","method":"현금","category":"충치 치료","memo":""})");
    EXPECT_EQ(withEmpty.memo, std::optional<std::string>(""));
    EXPECT_NE(withEmpty, cashReceipt());
    EXPECT_EQ(json(withEmpty)["memo"], "");
}

TEST(LedgerFile, WrittenFormKeepsMapsSortedIntegersWholeAndRatesExact) {
    const LedgerData data = generated("test");
    const std::string text = vel::SampleJSON::dataText(data);
    const auto past = text.find("\"2025\"");
    const auto recent = text.find("\"2026 (1~9월)\"");
    ASSERT_NE(past, std::string::npos);
    ASSERT_NE(recent, std::string::npos);
    EXPECT_LT(past, recent);
    // The rates must appear in their short decimal form, not as a long binary expansion such as
    // 0.018499999999999999.
    for (const char* rate : {"\"현대\": 0.0185", "\"롯데\": 0.019", "\"BC\": 0.018"})
        EXPECT_NE(text.find(rate), std::string::npos) << rate;
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);

    const json file = json::parse(text);
    for (const char* list : {"terminal", "ledger", "bank", "ownerCard"}) {
        for (const auto& txn : file[list])
            EXPECT_TRUE(txn["amount"].is_number_integer()) << list;
    }
    const auto decoded = file.get<LedgerData>();
    // Exact comparison of doubles is intended: the written text has to parse back to the very same
    // value.
    EXPECT_EQ(decoded.feeRates.at("현대"), 0.0185);
    EXPECT_EQ(decoded.feeRates.at("롯데"), 0.019);
    EXPECT_EQ(decoded.feeRates.at("신한"), 0.018);
    expectSameLedger(decoded, data);
    // Writing the decoded ledger again must give the same bytes, so repeated saves do not alter
    // the file.
    EXPECT_EQ(vel::SampleJSON::dataText(decoded), text);
}

TEST(LedgerFile, TheLoaderReadsTheFileAndABrokenOneFailsWhole) {
    samplestest::DataRoot root;
    const auto folder = root.samples() / "ledger-set";
    std::filesystem::create_directories(folder);
    // The second argument also acts as the seed label, since the loaded ledger is expected to
    // equal the one generated from "ledger-set".
    vel::SampleFactory::makeData("ledger", "ledger-set", folder);
    expectSameLedger(vel::loadSample<LedgerData>("ledger-set", "ledger.json"), generated("ledger-set"));

    const json good = json::parse(quarntest::readFile(folder / "ledger.json"));
    // A damaging edit and the path the error must name after the file. For list rows the path
    // stops at the record, so a bad amount in bank[3] gives "bank[3]"; for the tables it runs down
    // to the key, as in "feeRates.BC". An empty path asks only for the file prefix.
    struct Breakage {
        const char* name;
        std::function<void(json&)> apply;
        const char* path;
    };
    const Breakage breakages[] = {
        {"amount as text", [](json& file) { file["bank"][3]["amount"] = "1000"; }, "bank[3]"},
        {"no date", [](json& file) { file["ledger"][0].erase("date"); }, "ledger[0]"},
        {"memo a number", [](json& file) { file["terminal"][1]["memo"] = 7; }, "terminal[1]"},
        {"rate a flag", [](json& file) { file["feeRates"]["BC"] = true; }, "feeRates.BC"},
        {"expense as text", [](json& file) { file["expensesByYear"]["2025"]["재료비"] = "1"; },
         "expensesByYear.2025.재료비"},
        {"claims a fraction", [](json& file) { file["insurance"][4]["claims"] = 22.5; }, "insurance[4]"},
        {"no planted", [](json& file) { file.erase("planted"); }, "planted"},
        {"months not a list", [](json& file) { file["months"] = "2026-07"; }, "months"},
        {"not an object", [](json& file) { file = json::array(); }, ""},
        {"amount past 64 bits", [](json& file) { file["bank"][0]["amount"] = UINT64_MAX; }, "bank[0]"},
        {"amount 1e300", [](json& file) { file["ledger"][2]["amount"] = 1e300; }, "ledger[2]"},
        {"deeply nested memo",
         [](json& file) {
             // Wraps a string in 200 arrays, one inside the other.
             json nested = "x";
             for (int depth = 0; depth < 200; ++depth)
                 nested = json::array({nested});
             file["ownerCard"][0]["memo"] = nested;
         },
         ""},
    };
    for (const auto& breakage : breakages) {
        // Each case starts from the intact document, so damage does not add up from one case to
        // the next.
        json broken = good;
        breakage.apply(broken);
        quarntest::writeFile(folder / "ledger.json", broken.dump());
        try {
            vel::loadSample<LedgerData>("ledger-set", "ledger.json");
            ADD_FAILURE() << breakage.name;
        } catch (const quarn::QuarnError& error) {
            // The file, then the record.
            const std::string named = vel::SampleFiles::location("ledger-set", "ledger.json").string() + ": " +
                                      breakage.path;
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // wording after the path is left free.
            EXPECT_EQ(std::string(error.what()).rfind(named, 0), 0u) << breakage.name << ": " << error.what();
        }
    }
    // The text stops inside the months list, so here the parser fails before any record can be
    // read.
    quarntest::writeFile(folder / "ledger.json", R"({"org": "rarir", "months": [)");
    try {
        vel::loadSample<LedgerData>("ledger-set", "ledger.json");
        ADD_FAILURE();
    } catch (const quarn::QuarnError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with((folder / "ledger.json").string() + ": ")) << error.what();
    }
}

} // namespace
