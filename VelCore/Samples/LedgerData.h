#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"
#include "VelCore/Samples/Txn.h"

namespace vel {

// The insurance claims of one working day of the clinic.
struct InsuranceDay {
    std::string date{};
    int64_t claims = 0;
    int64_t rejected = 0;
    // Won: `rejected` times the day's amount per rejected claim.
    int64_t rejectedAmount = 0;

    bool operator==(const InsuranceDay&) const = default;
    size_t hash() const;
};

// Three months (2026-07 … 2026-09) of the clinic "rarir" as four books that should agree (card terminal,
// front-desk ledger, bank account, the director's card), the tables a bookkeeper has at hand, and five
// planted anomalies described in `planted`. No equality of its own: the tools compare transactions.
struct LedgerData {
    static constexpr std::string_view fileName = "ledger.json";

    std::string org{};
    // "yyyy-MM", ascending.
    std::vector<std::string> months{};
    // terminal, ledger and bank by date; entries of one date in the order they were made.
    std::vector<Txn> terminal{};
    std::vector<Txn> ledger{};
    std::vector<Txn> bank{};
    std::vector<Txn> ownerCard{};
    // Contract fee per card company as a fraction (0.018 is 1.8 %).
    std::map<std::string, double> feeRates{};
    // Period label → account category → won.
    std::map<std::string, std::map<std::string, int64_t>> expensesByYear{};
    // One per working day, by date.
    std::vector<InsuranceDay> insurance{};
    // Account category → won per month.
    std::map<std::string, int64_t> fixedCosts{};
    std::vector<std::string> planted{};

    // Draws from `rng` in a fixed order and nothing else; reads nothing. Cannot fail.
    static LedgerData generate(SeededRandom& rng);
};

// What the bank receives for a day's card sales at `rate`: (1 − rate) × sales in double precision, cut
// toward zero (the card company keeps the fraction).
int64_t cardSettlementAmount(int64_t sales, double rate);

// Every key is required and of its JSON type, so a file with one wrong value fails whole; keys that are no
// field are ignored.
void to_json(nlohmann::json& json, const InsuranceDay& day);
void from_json(const nlohmann::json& json, InsuranceDay& day);
void to_json(nlohmann::json& json, const LedgerData& data);
void from_json(const nlohmann::json& json, LedgerData& data);

} // namespace vel

template <> struct std::hash<vel::InsuranceDay> {
    size_t operator()(const vel::InsuranceDay& day) const { return day.hash(); }
};
