/*
 * Defines when two transactions count as equal, a hash that agrees with it, and their JSON form.
 * Texts are compared by canonical equivalence and hashed in composed form, so the same Korean text
 * stored composed or decomposed gives equal objects with equal hashes. Equality and hash cover the
 * same ten fields, and a new field belongs in both as well as in the two JSON functions.
 */
#include "VelCore/Samples/Txn.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Samples/FieldHasher.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// The syllable "가" may be one code point or two separate letters; comparing bytes would call these
// different.
bool sameText(const std::string& a, const std::string& b) {
    return quarn::Unicode::canonicallyEqual(a, b);
}

// A missing text differs from an empty one; two missing texts are equal.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

// Texts in composed form, so that canonically equivalent texts hash alike.
void hashText(FieldHasher& hasher, std::string_view raw) {
    hasher.text(quarn::Unicode::nfc(raw));
}

void hashOptionalText(FieldHasher& hasher, const std::optional<std::string>& raw) {
    // The marker records whether a text follows. Without it, a lone method "x" and a lone category
    // "x" would feed the hasher the same texts.
    hasher.marker(raw.has_value());
    if (raw) hashText(hasher, *raw);
}

} // namespace

bool Txn::operator==(const Txn& other) const {
    return sameText(id, other.id) && sameText(date, other.date) && sameText(source, other.source) &&
           sameText(kind, other.kind) && amount == other.amount &&
           sameText(counterparty, other.counterparty) && sameOptionalText(method, other.method) &&
           sameOptionalText(category, other.category) && sameOptionalText(memo, other.memo) &&
           sameOptionalText(ref, other.ref);
}

size_t Txn::hash() const {
    FieldHasher hasher;
    hashText(hasher, id);
    hashText(hasher, date);
    hashText(hasher, source);
    hashText(hasher, kind);
    // The conversion to unsigned is defined for negative amounts too and keeps different amounts
    // different: -1 becomes 2^64 - 1.
    hasher.integer(static_cast<uint64_t>(amount));
    hashText(hasher, counterparty);
    hashOptionalText(hasher, method);
    hashOptionalText(hasher, category);
    hashOptionalText(hasher, memo);
    hashOptionalText(hasher, ref);
    return hasher.value();
}

void to_json(nlohmann::json& json, const Txn& txn) {
    json = {{"id", txn.id},     {"date", txn.date},     {"source", txn.source},
            {"kind", txn.kind}, {"amount", txn.amount}, {"counterparty", txn.counterparty}};
    // An unset field leaves its key out rather than writing null, while a set but empty text is
    // written.
    if (txn.method) json["method"] = *txn.method;
    if (txn.category) json["category"] = *txn.category;
    if (txn.memo) json["memo"] = *txn.memo;
    if (txn.ref) json["ref"] = *txn.ref;
}

void from_json(const nlohmann::json& json, Txn& txn) {
    fields::requireObject(json);
    txn.id = fields::requiredString(json, "id");
    txn.date = fields::requiredString(json, "date");
    txn.source = fields::requiredString(json, "source");
    txn.kind = fields::requiredString(json, "kind");
    txn.amount = fields::requiredInt64(json, "amount");
    txn.counterparty = fields::requiredString(json, "counterparty");
    // From here on the fields may be missing, matching the keys that to_json leaves out.
    txn.method = fields::optionalString(json, "method");
    txn.category = fields::optionalString(json, "category");
    txn.memo = fields::optionalString(json, "memo");
    txn.ref = fields::optionalString(json, "ref");
}

} // namespace vel
