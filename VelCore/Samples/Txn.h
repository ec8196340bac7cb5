#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One transaction of the clinic's books, from any of the four sources. `id` is unique over all of them:
// the source's letter ("T" terminal, "L" ledger, "B" bank, "O" the director's card) and a running number.
struct Txn {
    std::string id{};
    // "yyyy-MM-dd"; for bank lines the booking day.
    std::string date{};
    // "terminal", "ledger", "bank" or "ownerCard".
    std::string source{};
    // "승인", "수납", "입금", "출금" or "지출".
    std::string kind{};
    // Won, always positive: the direction follows from `kind`.
    int64_t amount = 0;
    std::string counterparty{};
    std::optional<std::string> method{};
    std::optional<std::string> category{};
    std::optional<std::string> memo{};
    // An approval number, or the day whose money a deposit carries.
    std::optional<std::string> ref{};

    // All ten fields in order. Texts compare as Unicode text (a decomposed name equals its composed form);
    // an absent field never equals a present one, not even "". The ledger tools find duplicates with it.
    bool operator==(const Txn& other) const;
    // Consistent with ==: texts are hashed in composed form, each optional behind a presence marker.
    size_t hash() const;
};

// Optional keys are left out when absent; a missing key or null reads as absent. Every other key is
// required and of its JSON type; unknown keys are ignored.
void to_json(nlohmann::json& json, const Txn& txn);
void from_json(const nlohmann::json& json, Txn& txn);

} // namespace vel

template <> struct std::hash<vel::Txn> {
    size_t operator()(const vel::Txn& txn) const { return txn.hash(); }
};
