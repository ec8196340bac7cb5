/*
 * Hashes a verification record and converts it to and from a JSON object in which only the purpose
 * must be present.
 */
#include "QuarnAI/Catalog/ModelVerification.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

size_t ModelVerification::hash() const {
    // A field added to the struct belongs here and in both JSON functions.
    return hashFields(purpose, text, date, mac, firstAnswerSeconds);
}

void to_json(nlohmann::json& json, const ModelVerification& verification) {
    json = nlohmann::json::object();
    json["purpose"] = verification.purpose;
    // Each unset optional leaves its key out, so a record with only a purpose encodes as a single
    // member.
    if (verification.text) json["text"] = *verification.text;
    if (verification.date) json["date"] = *verification.date;
    if (verification.mac) json["mac"] = *verification.mac;
    if (verification.firstAnswerSeconds) json["firstAnswerSeconds"] = *verification.firstAnswerSeconds;
}

void from_json(const nlohmann::json& json, ModelVerification& verification) {
    using namespace JSONFields;
    requireObject(json);
    verification.purpose = requiredString(json, "purpose");
    verification.text = optionalString(json, "text");
    verification.date = optionalString(json, "date");
    verification.mac = optionalString(json, "mac");
    // Missing or null gives nullopt; 2.0 is read as 2, while 2.5 is refused.
    verification.firstAnswerSeconds = optionalInt64(json, "firstAnswerSeconds");
}

} // namespace quarn
