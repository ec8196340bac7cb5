/*
 * Hashes a recognised line over the same three fields its equality compares, and writes and reads
 * it as a JSON object. Reading assigns field by field, so an exception midway leaves the earlier
 * fields already replaced.
 */
#include "QuarnAI/Recognition/OCRLine.h"

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

size_t OCRLine::hash() const {
    return hashFields(text, box, confidence);
}

void to_json(nlohmann::json& json, const OCRLine& line) {
    json = nlohmann::json{{"text", line.text}, {"box", line.box}, {"confidence", line.confidence}};
}

void from_json(const nlohmann::json& json, OCRLine& line) {
    JSONFields::requireObject(json);
    line.text = JSONFields::requiredString(json, "text");
    line.box = JSONFields::required<NormalizedRect>(json, "box");
    line.confidence = JSONFields::required<float>(json, "confidence");
}

} // namespace quarn
