/*
 * Converts the holder record to and from its JSON entry and asks the process table whether the
 * recorded process still runs. Reading stops with an exception at the first field that does not
 * fit, so a caller gets a complete holder or none.
 */
#include "QuarnAI/Lease/LeaseHolder.h"

#include <cstdint>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/ProcessTable.h"

namespace quarn {

bool LeaseHolder::isAlive() const {
    return ProcessTable::isAlive(pid);
}

void to_json(nlohmann::json& json, const LeaseHolder& holder) {
    json = nlohmann::json{{"app", holder.app},
                          {"name", holder.name},
                          {"pid", holder.pid},
                          {"models", holder.models},
                          {"since", JSONFields::isoDate(holder.since)}};
}

void from_json(const nlohmann::json& json, LeaseHolder& holder) {
    JSONFields::requireObject(json);
    holder.app = JSONFields::requiredString(json, "app");
    holder.name = JSONFields::requiredString(json, "name");
    int64_t pid = JSONFields::requiredInt64(json, "pid");
    // Checked before the cast: 2147483648 does not fit in int32_t, and the converted number could
    // name a different process.
    if (pid < INT32_MIN || pid > INT32_MAX)
        throw JSONFields::FieldError("pid", "32비트 정수 범위를 벗어난다");
    holder.pid = static_cast<int32_t>(pid);
    holder.models = JSONFields::requiredList<std::string>(json, "models");
    holder.since = JSONFields::at("since", [&] { return JSONFields::parseISODate(json.at("since")); });
}

} // namespace quarn
