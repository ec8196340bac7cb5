// The JSON coding of the ledger file; the generator is in LedgerGenerator.cpp.
#include "VelCore/Samples/LedgerData.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/FieldHasher.h"
#include "VelCore/Samples/SampleJSON.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// nlohmann reads a boolean as a number too; a fee rate must be a JSON number.
std::map<std::string, double> requiredRateMap(const nlohmann::json& object, const char* key) {
    // Reads an object of name → rate. The lookup and the checks run inside the callback given to
    // fields::at, so a failure is raised under this key.
    return fields::at(key, [&] {
        const auto& members = object.at(key);
        fields::requireObject(members);
        std::map<std::string, double> rates;
        for (const auto& [name, value] : members.items()) {
            // Integers pass as well as fractions, so a rate written as 0 is read as 0.0, while
            // true or "0.018" is refused with the entry's name added to the error.
            if (!value.is_number()) throw fields::wrongType("number", value).within(name);
            rates[name] = value.get<double>();
        }
        return rates;
    });
}

// Reads two levels, period → category → won. The outer level is only checked to be an object; the
// integer reader handles each period's amounts.
std::map<std::string, std::map<std::string, int64_t>> requiredPeriodMap(const nlohmann::json& object,
                                                                        const char* key) {
    return fields::at(key, [&] {
        const auto& members = object.at(key);
        fields::requireObject(members);
        std::map<std::string, std::map<std::string, int64_t>> periods;
        for (const auto& [name, value] : members.items()) {
            // The inner reader names the period: "expensesByYear.2025.재료비".
            periods[name] = SampleJSON::requiredIntegerMap(members, name.c_str());
        }
        return periods;
    });
}

} // namespace

// Feeds the same four fields that equality compares, in a fixed order, so equal days hash alike. A
// new field left out here would keep that rule but make collisions likelier.
size_t InsuranceDay::hash() const {
    FieldHasher hasher;
    hasher.text(date);
    hasher.integer(static_cast<uint64_t>(claims));
    hasher.integer(static_cast<uint64_t>(rejected));
    hasher.integer(static_cast<uint64_t>(rejectedAmount));
    return hasher.value();
}

// The key names are repeated by hand in from_json below; a key renamed on one side only makes
// written files unreadable.
void to_json(nlohmann::json& json, const InsuranceDay& day) {
    json = {{"date", day.date},
            {"claims", day.claims},
            {"rejected", day.rejected},
            {"rejectedAmount", day.rejectedAmount}};
}

// Fields are assigned one after another, so when a later key throws, the earlier ones are already
// overwritten and `day` should be discarded.
void from_json(const nlohmann::json& json, InsuranceDay& day) {
    fields::requireObject(json);
    day.date = fields::requiredString(json, "date");
    day.claims = fields::requiredInt64(json, "claims");
    day.rejected = fields::requiredInt64(json, "rejected");
    day.rejectedAmount = fields::requiredInt64(json, "rejectedAmount");
}

// The nested lists and maps are converted by their own element types, InsuranceDay through the
// function above.
void to_json(nlohmann::json& json, const LedgerData& data) {
    json = {{"org", data.org},
            {"months", data.months},
            {"terminal", data.terminal},
            {"ledger", data.ledger},
            {"bank", data.bank},
            {"ownerCard", data.ownerCard},
            {"feeRates", data.feeRates},
            {"expensesByYear", data.expensesByYear},
            {"insurance", data.insurance},
            {"fixedCosts", data.fixedCosts},
            {"planted", data.planted}};
}

// Fills the fields in place like the reader above, so a throw leaves `data` partly replaced.
void from_json(const nlohmann::json& json, LedgerData& data) {
    fields::requireObject(json);
    data.org = fields::requiredString(json, "org");
    data.months = fields::required<std::vector<std::string>>(json, "months");
    data.terminal = fields::requiredList<Txn>(json, "terminal", "id");
    data.ledger = fields::requiredList<Txn>(json, "ledger", "id");
    data.bank = fields::requiredList<Txn>(json, "bank", "id");
    data.ownerCard = fields::requiredList<Txn>(json, "ownerCard", "id");
    // The two maps need the readers of this file: rates may be fractions, and the expenses have
    // one level more than the fixed costs, which the shared integer reader takes directly.
    data.feeRates = requiredRateMap(json, "feeRates");
    data.expensesByYear = requiredPeriodMap(json, "expensesByYear");
    data.insurance = fields::requiredList<InsuranceDay>(json, "insurance", "date");
    data.fixedCosts = SampleJSON::requiredIntegerMap(json, "fixedCosts");
    data.planted = fields::required<std::vector<std::string>>(json, "planted");
}

} // namespace vel
