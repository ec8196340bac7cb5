/*
 * Hashes a table over its cell texts and box, the fields equality compares, and maps it to and
 * from a JSON object. The keys written must stay the keys read.
 */
#include "QuarnAI/Recognition/OCRTable.h"

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

size_t OCRTable::hash() const {
    return hashFields(rows, box);
}

void to_json(nlohmann::json& json, const OCRTable& table) {
    json = nlohmann::json{{"rows", table.rows}, {"box", table.box}};
}

void from_json(const nlohmann::json& json, OCRTable& table) {
    JSONFields::requireObject(json);
    table.rows = JSONFields::requiredList<std::vector<std::string>>(json, "rows");
    table.box = JSONFields::required<NormalizedRect>(json, "box");
}

} // namespace quarn
